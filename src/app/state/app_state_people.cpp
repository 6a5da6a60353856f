// People actions, the per-file face cache and the face suggestions staged after a naming.

#include "app/jobs/detached.h"
#include "app/state/app_state.h"
#include "app/state/face_suggestions.h"
#include "util/logger.h"

#include <QPointer>

namespace tavik {

QCoro::Task<> AppState::loadFaces(qint64 fileID)
{
    if (m_faceCache.contains(fileID))
        co_return;
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    QList<FaceObservation> faces;
    try {
        faces = co_await db->faceObservations(fileID);
    } catch (const std::exception& e) {
        Logger::shared().warn(QStringLiteral("loadFaces failed: ") + errorText(e));
    }
    if (!self)
        co_return;
    // The hash is copied, changed and handed to setFaceCache whole, so the cache changes only
    // through that setter.
    QHash<qint64, QList<FaceObservation>> cache = m_faceCache;
    cache.insert(fileID, std::move(faces));
    setFaceCache(std::move(cache));
}

// Names a face by hand: the person is found or created by name and the face is assigned with
// confidence 1.0. Then the persons list, this file's cached faces and the staged suggestions are
// refreshed in that order.
QCoro::Task<> AppState::assignFace(FaceObservation face, QString name)
{
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    qint64 personID = 0;
    try {
        personID = co_await db->upsertPerson(name);
        co_await db->assignFace(face.id, personID, 1.0, AssignmentSource::Manual);
        Logger::shared().info(QStringLiteral("face %1 tagged as person %2").arg(face.id).arg(personID));
        if (!self)
            co_return;
        // The persons reload sits inside the try, so if it fails, the cache refresh and the
        // suggestions are skipped too.
        co_await reloadPersons();
    } catch (const std::exception& e) {
        Logger::shared().error(QStringLiteral("assignFace failed: ") + errorText(e));
        co_return;
    }
    if (!self)
        co_return;
    QHash<qint64, QList<FaceObservation>> cache = m_faceCache;
    // The entry is removed first because loadFaces returns without a query while the file is still
    // cached.
    cache.remove(face.fileID);
    setFaceCache(std::move(cache));
    co_await loadFaces(face.fileID);
    if (!self)
        co_return;
    // The name is trimmed for the staged suggestions, while upsertPerson received it as typed.
    co_await stageSuggestions(std::move(face), personID, name.trimmed());
}

// Reads every face observation and lets FaceSuggestions::nearest pick up to kMaxSuggestions within
// m_faceThreshold of the reference. Those are staged under the person, and finding no candidates
// clears any earlier staging.
QCoro::Task<> AppState::stageSuggestions(FaceObservation reference, qint64 personID, QString personName)
{
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    QList<FaceObservation> all;
    try {
        all = co_await db->allFaceObservations(true);
    } catch (const std::exception& e) {
        Logger::shared().error(QStringLiteral("stageSuggestions failed: ") + errorText(e));
        co_return;
    }
    if (!self)
        co_return;
    auto candidates = FaceSuggestions::nearest(reference, all, m_faceThreshold, kMaxSuggestions);
    if (candidates.isEmpty())
        setPendingFaceSuggestions(std::nullopt);
    else
        setPendingFaceSuggestions(PendingFaceSuggestions { personID, personName, std::move(candidates) });
}

// Only requested ids that are among the staged candidates are assigned; others are skipped
// silently. Each write gets a confidence derived from that candidate's distance.
QCoro::Task<> AppState::acceptFaceSuggestions(QList<qint64> faceIDs)
{
    auto db = m_database;
    if (!db || !m_pendingFaceSuggestions)
        co_return;
    QPointer<AppState> self(this);
    // The loop works on a copy, so it uses the staging that stood when it began even if the
    // suggestions are replaced during an await.
    const PendingFaceSuggestions staged = *m_pendingFaceSuggestions;
    try {
        for (qint64 id : faceIDs) {
            auto it = staged.candidates.begin();
            while (it != staged.candidates.end() && it->id != id)
                ++it;
            if (it == staged.candidates.end())
                continue;
            const double confidence = FaceSuggestions::confidence(it->distance, self ? self->m_faceThreshold : 0.3);
            co_await db->assignFace(id, staged.personID, confidence, AssignmentSource::Confirmed);
            if (!self)
                co_return;
            QHash<qint64, QList<FaceObservation>> cache = m_faceCache;
            // Only a file whose faces were cached is touched; removing its entry makes the next
            // loadFaces read the new assignment.
            if (cache.remove(it->fileID))
                setFaceCache(std::move(cache));
        }
    } catch (const std::exception& e) {
        Logger::shared().error(QStringLiteral("acceptFaceSuggestions failed: ") + errorText(e));
        co_return;
    }
    // This is a separate try: once the assignments are written, a failed persons reload is only
    // logged.
    try {
        co_await reloadPersons();
    } catch (const std::exception& e) {
        Logger::shared().error(QStringLiteral("acceptFaceSuggestions failed: ") + errorText(e));
    }
}

// Works like assignFace without suggestions: the face is unassigned, then persons are reloaded and
// that file's faces are read again.
QCoro::Task<> AppState::unassignFace(qint64 faceID, qint64 fileID)
{
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    try {
        co_await db->unassignFace(faceID);
        if (!self)
            co_return;
        co_await reloadPersons();
    } catch (const std::exception& e) {
        Logger::shared().error(QStringLiteral("unassignFace failed: ") + errorText(e));
        co_return;
    }
    if (!self)
        co_return;
    QHash<qint64, QList<FaceObservation>> cache = m_faceCache;
    cache.remove(fileID);
    setFaceCache(std::move(cache));
    co_await loadFaces(fileID);
}

// Clears the whole face cache, since any cached file may hold faces of the deleted person. A
// person filter set to that person is dropped.
QCoro::Task<> AppState::deletePerson(qint64 personID)
{
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    try {
        co_await db->deletePerson(personID);
        if (!self)
            co_return;
        co_await reloadPersons();
    } catch (const std::exception& e) {
        Logger::shared().error(QStringLiteral("deletePerson failed: ") + errorText(e));
        co_return;
    }
    if (!self)
        co_return;
    setFaceCache({});
    // clearPersonFilter also starts a library reload without awaiting it.
    if (m_filter.personID == personID)
        clearPersonFilter();
}

// Changes only the person fields of the current filter, keeps the rest, and applies the result
// through setFilter.
void AppState::setFilterPerson(std::optional<qint64> personID, std::optional<QString> personName)
{
    Filter f = m_filter;
    f.personID = personID;
    f.personName = std::move(personName);
    setFilter(std::move(f));
}

void AppState::clearPersonFilter()
{
    setFilterPerson(std::nullopt, std::nullopt);
    detached(reloadLibrary(), QStringLiteral("reloadLibrary"));
}

// There is no try here, so a failed rename or reload propagates to the awaiting caller;
// renameAndReport turns it into an error text.
QCoro::Task<> AppState::renamePerson(Person person, QString newName)
{
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    co_await db->renamePerson(person.id, newName);
    if (!self)
        co_return;
    co_await reloadPersons();
    if (!self)
        co_return;
    // An active filter on this person keeps the id and takes the trimmed new name, so the filter's
    // label follows the rename.
    if (m_filter.personID == person.id)
        setFilterPerson(person.id, newName.trimmed());
}

// Merges the source person into the destination and clears every cached face list. A filter on the
// source moves to the destination, and the list is reloaded under it.
QCoro::Task<> AppState::mergePerson(Person source, Person destination)
{
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    try {
        co_await db->mergePersons(source.id, destination.id);
        if (!self)
            co_return;
        co_await reloadPersons();
    } catch (const std::exception& e) {
        Logger::shared().error(QStringLiteral("mergePerson failed: ") + errorText(e));
        co_return;
    }
    if (!self)
        co_return;
    setFaceCache({});
    if (m_filter.personID == source.id) {
        setFilterPerson(destination.id, destination.name);
        // A failed reload is swallowed here, because the merge itself is already written.
        try {
            co_await reloadLibrary();
        } catch (const std::exception&) {
        }
    }
}

// Does a linear search over persons(); an unknown id gives nullopt.
std::optional<Person> AppState::findPerson(qint64 personID) const
{
    for (const Person& p : persons())
        if (p.id == personID)
            return p;
    return std::nullopt;
}

void AppState::startAssignFace(const QmlFaceObservation& face, const QString& name)
{
    detached(assignFace(face.value, name), QStringLiteral("assignFace"));
}

// After the rename, emits renamePersonFinished with the person's id if the object still exists.
// The error text is empty on success.
QCoro::Task<> AppState::renameAndReport(Person person, QString newName)
{
    QPointer<AppState> self(this);
    QString error;
    try {
        co_await renamePerson(person, newName);
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (self)
        Q_EMIT self->renamePersonFinished(person.id, error);
}

void AppState::startRenamePerson(qint64 personID, const QString& newName)
{
    // An id missing from the loaded persons list still goes ahead, as a Person with that id, empty
    // text fields and 0.
    const Person person = findPerson(personID).value_or(Person { personID, QString(), QString(), 0 });
    detached(renameAndReport(person, newName), QStringLiteral("renamePerson"));
}

void AppState::startMergePerson(qint64 sourceID, qint64 destinationID)
{
    const auto source = findPerson(sourceID);
    const auto destination = findPerson(destinationID);
    // Both people must be in the loaded persons list; otherwise nothing starts and only a log line
    // records the failure.
    if (!source || !destination) {
        Logger::shared().error(QStringLiteral("mergePerson failed: unknown person"));
        return;
    }
    detached(mergePerson(*source, *destination), QStringLiteral("mergePerson"));
}

} // namespace tavik
