/*
 * Keeps the rename sheet's field, error and saving state in step with the persons list, and runs
 * one rename at a time. Setting app or personID copies the person's name into the field and
 * remembers it as the original. submit checks the trimmed name and passes runRename to detached.
 * saving stays true until that coroutine ends, which blocks a second submit and keeps canSubmit
 * false.
 */
#include "ui/people/rename_form.h"

#include "app/jobs/detached.h"
#include "app/state/app_state.h"

namespace tavik {

RenameForm::RenameForm(QObject* parent)
    : QObject(parent)
{
}

void RenameForm::setApp(AppState* app)
{
    if (m_app == app)
        return;
    m_app = app;
    Q_EMIT appChanged();
    takeCurrentName();
}

void RenameForm::setPersonID(qint64 id)
{
    if (m_personID == id)
        return;
    m_personID = id;
    Q_EMIT personChanged();
    takeCurrentName();
}

void RenameForm::takeCurrentName()
{
    if (!m_app)
        return;
    // If no person has this id, nothing changes, so the field keeps its last name and original.
    for (const Person& p : m_app->persons()) {
        if (p.id != m_personID)
            continue;
        m_original = p.name;
        setName(p.name);
        // Needed even when setName returned early for an equal name, because m_original changed
        // and canSubmit depends on it.
        Q_EMIT canSubmitChanged();
        return;
    }
}

void RenameForm::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    Q_EMIT canSubmitChanged();
}

bool RenameForm::canSubmit() const
{
    const QString trimmed = m_name.trimmed();
    return !m_saving && !trimmed.isEmpty() && trimmed != m_original;
}

void RenameForm::setError(const QString& error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void RenameForm::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    Q_EMIT savingChanged();
    Q_EMIT canSubmitChanged();
}

void RenameForm::submit()
{
    if (m_saving)
        return;
    const QString trimmed = m_name.trimmed();
    if (trimmed.isEmpty()) {
        setError(emptyNameError());
        return;
    }
    // An unchanged name closes without a call to the store: "Ann " trims to "Ann", which equals an
    // original "Ann".
    if (trimmed == m_original || !m_app) {
        Q_EMIT closeRequested();
        return;
    }
    setSaving(true);
    setError(QString());
    detached(runRename(trimmed), QStringLiteral("renamePerson"));
}

QCoro::Task<> RenameForm::runRename(QString name)
{
    QPointer<RenameForm> self(this);
    QPointer<AppState> app = m_app;
    // Falls back to the id and the name as taken, in case the person has left the list; a match in
    // the loop replaces it.
    Person person { m_personID, m_original, QString(), 0 };
    for (const Person& p : app->persons())
        if (p.id == m_personID)
            person = p;
    QString error;
    try {
        co_await app->renamePerson(person, name);
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    // The form may be destroyed while the rename is awaited; if so, none of its members are
    // touched.
    if (!self)
        co_return;
    setSaving(false);
    if (error.isEmpty())
        Q_EMIT closeRequested();
    else
        setError(error);
}

} // namespace tavik
