// Face index and people queries of AppDatabase.

#include "store/app_database.h"
#include "store/failed_future.h"
#include "store/statements.h"
#include "store/timestamp.h"

namespace tavik {

namespace {

// Every error here is under "Faces", with these codes: 1 for an empty name, 2 for a name already
// taken, 3 for merging a person into themselves and 4 for a person not found.
AppError facesError(int code, const QString& message)
{
    return AppError(QStringLiteral("Faces"), code, message);
}

const char* const kNameEmpty = "Name is empty";

// Shared by the two face reads. `fileID` stands in when the statement does not select it.
std::optional<FaceObservation> faceFromRow(const Row& row, bool includeUnassigned, std::optional<qint64> fileID)
{
    // A row gives no face unless it has a positive element count and a non-NULL embedding. The
    // count is what decode is told the blob holds.
    const qint64 count = row.optionalInt64(u"element_count").value_or(0);
    if (count <= 0)
        return std::nullopt;
    const auto blob = row.optionalBlob(u"embedding");
    if (!blob)
        return std::nullopt;
    FaceObservation face;
    face.embedding = FaceEmbeddingCodec::decode(*blob, count);
    face.bbox = { row.real(u"bbox_x"), row.real(u"bbox_y"), row.real(u"bbox_w"), row.real(u"bbox_h") };
    face.assignedPersonID = row.optionalInt64(u"person_id");
    // The person id is read before this check, so unassigned faces are dropped only when the
    // caller asks for that. faceObservations never drops them.
    if (!includeUnassigned && !face.assignedPersonID)
        return std::nullopt;
    if (const auto source = row.optionalText(u"source"))
        face.assignmentSource = assignmentSourceFromText(*source);
    face.id = row.int64(u"id");
    // When a file id is passed in, it is used instead of the row's file_id column.
    face.fileID = fileID ? *fileID : row.int64(u"file_id");
    face.detectQuality = row.optionalReal(u"detect_quality");
    face.assignmentConfidence = row.optionalReal(u"confidence");
    return face;
}

} // namespace

QFuture<QList<FileToProcess>> AppDatabase::filesNeedingFaceIndex()
{
    return read([](Connection& c) {
        QList<FileToProcess> files;
        c.forEachRow(QLatin1String(Statements::kFilesNeedingFaceIndex), {}, [&](const Row& row) {
            // The third field is always left empty here.
            files.append({ row.int64(u"id"), row.text(u"source_path"), std::nullopt });
            return true;
        });
        return files;
    });
}

QFuture<void> AppDatabase::insertFaceSentinel(qint64 fileID)
{
    // The timestamp is taken when the call is made, not when the queued write runs.
    const QString now = Timestamp::now();
    return write([=](Connection& c) {
        // The marker's embedding is a zero-length blob, not NULL.
        c.execute(QLatin1String(Statements::kInsertFaceSentinel), { fileID, QByteArray(), now });
    });
}

QFuture<void> AppDatabase::insertFaceObservations(qint64 fileID, QList<NewFaceObservation> observations)
{
    const QString now = Timestamp::now();
    return write([=](Connection& c) {
        // All observations of the file are written in one write callback. The element count stored
        // is embedding.size(), which faceFromRow later gives back to decode.
        for (const NewFaceObservation& o : observations) {
            c.execute(QLatin1String(Statements::kInsertFace),
                { fileID, o.bbox.x, o.bbox.y, o.bbox.w, o.bbox.h, FaceEmbeddingCodec::encode(o.embedding),
                    o.embedding.size(), o.quality, now });
        }
    });
}

Statements::Statement Statements::listPersons()
{
    // The subquery counts each person's faces, so a person with none gets 0 and sorts last. Equal
    // counts sort by name.
    return { QStringLiteral("SELECT p.id, p.name, p.created_at,\n"
                            "       (SELECT COUNT(*) FROM face_assignments a WHERE a.person_id = p.id) AS faces\n"
                            "FROM persons p\n"
                            "ORDER BY faces DESC, p.name"),
        {} };
}

QFuture<QList<Person>> AppDatabase::listPersons()
{
    return read([](Connection& c) {
        const Statements::Statement statement = Statements::listPersons();
        QList<Person> persons;
        c.forEachRow(statement.sql, statement.args, [&](const Row& row) {
            persons.append({ row.int64(u"id"), row.text(u"name"), row.text(u"created_at"), row.int64(u"faces") });
            return true;
        });
        return persons;
    });
}

QFuture<qint64> AppDatabase::upsertPerson(QString name)
{
    const QString trimmed = name.trimmed();
    // A name that is blank after trimming fails with code 1 before any write is queued.
    if (trimmed.isEmpty())
        return failedFuture<qint64>(facesError(1, QString::fromUtf8(kNameEmpty)));
    const QString now = Timestamp::now();
    return write([=](Connection& c) {
        // An existing person found by kPersonByName keeps its id, so repeated calls with the same
        // name return the same id instead of inserting again.
        if (const auto id = c.fetchInt64(QLatin1String(Statements::kPersonByName), { trimmed }))
            return *id;
        c.execute(QStringLiteral("INSERT INTO persons (name, created_at) VALUES (?, ?)"), { trimmed, now });
        return c.lastInsertRowId();
    });
}

QFuture<void> AppDatabase::renamePerson(qint64 id, QString newName)
{
    const QString trimmed = newName.trimmed();
    if (trimmed.isEmpty())
        return failedFuture<void>(facesError(1, QString::fromUtf8(kNameEmpty)));
    return write([=](Connection& c) {
        // The existence check makes a missing id fail with code 4 instead of updating nothing.
        if (!c.fetchOne(QStringLiteral("SELECT id FROM persons WHERE id = ?"), { id }))
            throw facesError(4, QStringLiteral("Person not found"));
        // The name comparison ignores case and skips this person's own row. Renaming "ann" to
        // "Ann" is allowed, but another person called "ANN" gives code 2.
        if (c.fetchOne(QStringLiteral("SELECT id FROM persons\n"
                                      "WHERE name = ? COLLATE NOCASE AND id <> ?"),
                { trimmed, id }))
            throw facesError(2, QStringLiteral("A person named \"%1\" already exists. Merge instead?").arg(trimmed));
        c.execute(QStringLiteral("UPDATE persons SET name = ? WHERE id = ?"), { trimmed, id });
    });
}

QFuture<void> AppDatabase::mergePersons(qint64 srcID, qint64 dstID)
{
    // Merging a person into themselves is rejected before anything is queued.
    if (srcID == dstID)
        return failedFuture<void>(facesError(3, QStringLiteral("Cannot merge a person into themselves")));
    return write([=](Connection& c) {
        const QString exists = QStringLiteral("SELECT id FROM persons WHERE id = ?");
        if (!c.fetchOne(exists, { srcID }) || !c.fetchOne(exists, { dstID }))
            throw facesError(4, QStringLiteral("Source or destination person not found"));
        // Assignments move to dstID before srcID is deleted, because face_assignments.person_id is
        // declared ON DELETE CASCADE.
        c.execute(QLatin1String(Statements::kMoveAssignments), { dstID, srcID });
        c.execute(QLatin1String(Statements::kDeletePerson), { srcID });
    });
}

QFuture<void> AppDatabase::deletePerson(qint64 id)
{
    // Unlike rename and merge, there is no existence check, so a missing id is not reported.
    return write([=](Connection& c) { c.execute(QLatin1String(Statements::kDeletePerson), { id }); });
}

QFuture<void> AppDatabase::assignFace(qint64 faceID, qint64 personID, double confidence, AssignmentSource source)
{
    const QString now = Timestamp::now();
    return write([=](Connection& c) {
        c.execute(QLatin1String(Statements::kAssignFace), { faceID, personID, confidence, toText(source), now });
    });
}

QFuture<void> AppDatabase::unassignFace(qint64 faceID)
{
    return write([=](Connection& c) { c.execute(QLatin1String(Statements::kUnassignFace), { faceID }); });
}

QFuture<QList<FaceObservation>> AppDatabase::allFaceObservations(bool includeUnassigned)
{
    return read([=](Connection& c) {
        QList<FaceObservation> faces;
        c.forEachRow(QLatin1String(Statements::kAllFaces), {}, [&](const Row& row) {
            // No file id is passed in, so each face takes file_id from its row.
            if (auto face = faceFromRow(row, includeUnassigned, std::nullopt))
                faces.append(std::move(*face));
            return true;
        });
        return faces;
    });
}

QFuture<QList<FaceObservation>> AppDatabase::faceObservations(qint64 fileID)
{
    return read([=](Connection& c) {
        QList<FaceObservation> faces;
        c.forEachRow(QLatin1String(Statements::kFacesOfFile), { fileID }, [&](const Row& row) {
            // Every face of the file is kept, assigned or not, and fileID fills in the file id the
            // statement does not select.
            if (auto face = faceFromRow(row, true, fileID))
                faces.append(std::move(*face));
            return true;
        });
        return faces;
    });
}

QFuture<QList<qint64>> AppDatabase::fileIDs(qint64 personID)
{
    return read(
        [=](Connection& c) { return c.fetchInt64Column(QLatin1String(Statements::kFilesOfPerson), { personID }); });
}

} // namespace tavik
