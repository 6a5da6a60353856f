/*
 * Backs one person card. The name, face count and the other persons are looked up by id in the
 * state's persons list on each read, so they follow personsChanged without a stored copy. The
 * cover is one store read per person id, guarded by m_coverRequested and started again when the id
 * changes. Merge and removal go through runBusy, which raises busy for the task's duration and so
 * refuses a second action meanwhile.
 */
#include "ui/people/person_card.h"

#include "app/jobs/detached.h"
#include "app/state/app_state.h"
#include "ui/people/people_texts.h"

namespace tavik {

PersonCard::PersonCard(QObject* parent)
    : QObject(parent)
{
}

void PersonCard::setApp(AppState* app)
{
    if (m_app == app)
        return;
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = app;
    if (app)
        connect(app, &AppState::personsChanged, this, &PersonCard::personChanged);
    Q_EMIT appChanged();
    Q_EMIT personChanged();
    // A state change may make a cover read possible that could not start without a state.
    maybeLoadCover();
}

void PersonCard::setPersonID(qint64 id)
{
    if (m_personID == id)
        return;
    m_personID = id;
    // A new person drops the old cover and clears the request flag, so the new person's cover gets
    // read.
    m_coverRequested = false;
    if (m_cover) {
        m_cover.reset();
        Q_EMIT coverChanged();
    }
    Q_EMIT personChanged();
    maybeLoadCover();
}

// Returns a copy, so callers keep a valid value even if the persons list changes later.
std::optional<Person> PersonCard::find(qint64 id) const
{
    if (m_app)
        for (const Person& p : m_app->persons())
            if (p.id == id)
                return p;
    return std::nullopt;
}

QString PersonCard::name() const
{
    const auto p = find(m_personID);
    return p ? p->name : QString();
}

QString PersonCard::faceCountText() const
{
    const auto p = find(m_personID);
    return PeopleTexts::faces(p ? p->faceCount : 0);
}

QVariantList PersonCard::otherPersons() const
{
    QVariantList list;
    if (m_app)
        for (const Person& p : m_app->persons())
            if (p.id != m_personID)
                list.append(QVariantMap { { QStringLiteral("personID"), p.id }, { QStringLiteral("name"), p.name } });
    return list;
}

QString PersonCard::mergeTitle(qint64 targetID) const
{
    const auto target = find(targetID);
    return PeopleTexts::mergeTitle(name(), target ? target->name : QString());
}

QString PersonCard::mergeMessage(qint64 targetID) const
{
    const auto self = find(m_personID);
    const auto target = find(targetID);
    return PeopleTexts::mergeMessage(
        self ? self->name : QString(), self ? self->faceCount : 0, target ? target->name : QString());
}

void PersonCard::merge(qint64 targetID)
{
    const auto source = find(m_personID);
    const auto target = find(targetID);
    // Refused while busy, when either person is missing from the list, or when a person would be
    // merged into itself.
    if (!m_app || m_busy || !source || !target || source->id == target->id)
        return;
    detached(runBusy(m_app->mergePerson(*source, *target)), QStringLiteral("mergePerson"));
}

void PersonCard::remove()
{
    if (!m_app || m_busy)
        return;
    detached(runBusy(m_app->deletePerson(m_personID)), QStringLiteral("deletePerson"));
}

QCoro::Task<> PersonCard::runBusy(QCoro::Task<> task)
{
    // The card may be destroyed while the task awaits; the QPointer check keeps the coroutine from
    // touching busy then.
    QPointer<PersonCard> self(this);
    m_busy = true;
    Q_EMIT busyChanged();
    co_await task;
    if (!self)
        co_return;
    m_busy = false;
    Q_EMIT busyChanged();
}

void PersonCard::maybeLoadCover()
{
    // An id of 0 or less means no person is set, so no read starts.
    if (m_coverRequested || !m_app || m_personID <= 0)
        return;
    m_coverRequested = true;
    detached(loadCover(), QStringLiteral("loadCover"));
}

QCoro::Task<> PersonCard::loadCover()
{
    auto db = m_app ? m_app->database() : nullptr;
    if (!db)
        co_return;
    QPointer<PersonCard> self(this);
    const qint64 person = m_personID;
    QList<qint64> files;
    try {
        files = co_await db->fileIDs(person);
    } catch (const std::exception&) {
        // No cover: the placeholder stays.
    }
    // The person id was captured before the await; if the card switched person meanwhile, the
    // stale answer is dropped. An empty list leaves the cover undefined.
    if (!self || person != m_personID || files.isEmpty())
        co_return;
    m_cover = files.first();
    Q_EMIT coverChanged();
}

} // namespace tavik
