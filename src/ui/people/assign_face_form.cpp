/*
 * Holds a face id and a typed name against a people sheet, derives the suggestions and the submit
 * state from them, and hands the naming to the sheet. Each setter emits the signals of the derived
 * properties it affects. The sheet's own signals are forwarded, so QML re-reads them when the
 * sheet changes.
 */
#include "ui/people/assign_face_form.h"

#include "app/state/app_state.h"
#include "ui/people/people_sheet.h"

namespace tavik {

namespace {

// Only spaces and tabs are trimmed, not other whitespace. For example, "\t Ann \n" gives "Ann \n",
// and an all-blank string gives "".
QString trimSpacesAndTabs(const QString& s)
{
    qsizetype begin = 0, end = s.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(s[begin]))
        ++begin;
    while (end > begin && blank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

} // namespace

AssignFaceForm::AssignFaceForm(QObject* parent)
    : QObject(parent)
{
}

void AssignFaceForm::setSheet(PeopleSheet* sheet)
{
    if (m_sheet == sheet)
        return;
    // A replaced sheet must no longer drive this form's signals.
    if (m_sheet)
        disconnect(m_sheet, nullptr, this, nullptr);
    m_sheet = sheet;
    if (sheet) {
        connect(sheet, &PeopleSheet::namingChanged, this, &AssignFaceForm::canSubmitChanged);
        connect(sheet, &PeopleSheet::stateChanged, this, &AssignFaceForm::suggestionsChanged);
    }
    Q_EMIT sheetChanged();
    // Every derived property depends on the sheet.
    Q_EMIT suggestionsChanged();
    Q_EMIT canSubmitChanged();
}

void AssignFaceForm::setFaceID(qint64 id)
{
    if (m_faceID == id)
        return;
    m_faceID = id;
    Q_EMIT faceChanged();
    Q_EMIT canSubmitChanged();
}

void AssignFaceForm::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    Q_EMIT suggestionsChanged();
    Q_EMIT canSubmitChanged();
}

QString AssignFaceForm::trimmedName() const
{
    return trimSpacesAndTabs(m_name);
}

QVariantList AssignFaceForm::suggestions() const
{
    QVariantList list;
    if (!m_sheet || !m_sheet->app())
        return list;
    const QString query = trimmedName().toLower();
    for (const Person& p : m_sheet->app()->persons()) {
        // Checked before each person, so the list never grows past five.
        if (list.size() == kMaxSuggestions)
            break;
        // A blank query lets through the first persons in list order.
        if (!query.isEmpty() && !p.name.toLower().contains(query))
            continue;
        list.append(QVariantMap { { QStringLiteral("personID"), p.id }, { QStringLiteral("name"), p.name },
            { QStringLiteral("faceCount"), p.faceCount } });
    }
    return list;
}

bool AssignFaceForm::canSubmit() const
{
    // Refused while the sheet is still naming this face, which stops a second submission.
    return !trimmedName().isEmpty() && m_sheet && !m_sheet->isNaming(m_faceID);
}

void AssignFaceForm::submit()
{
    if (!canSubmit())
        return;
    // The form stays open when the sheet refuses the naming.
    if (m_sheet->nameFace(m_faceID, trimmedName()))
        Q_EMIT closeRequested();
}

void AssignFaceForm::choose(const QString& personName)
{
    setName(personName);
    submit();
}

} // namespace tavik
