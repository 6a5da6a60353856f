#pragma once

// The store: one SQLite database ("state.db") with its schema and every query the
// application runs. Each method is exactly one read block or one write block on the
// single connection (see sqlite/database_queue.h), so the statements of one call succeed
// or fail together, and blocks run in the order they were submitted.
//
// Every method returns a QFuture: on the GUI thread co_await it (QCoro); on a worker
// thread call result() (or waitForFinished() for void), which rethrows the original
// exception: DatabaseError for an SQLite failure, AppError("Faces", 1-4) for the people
// rules. Validation failures come back the same way, as an already failed future.
// Never wait on a future from inside a block.

#include "model/enums.h"
#include "model/faces.h"
#include "model/prediction.h"
#include "model/records.h"
#include "store/sqlite/database_error.h"
#include "store/sqlite/database_queue.h"
#include "store/store_records.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace tavik {

class AppDatabase : public std::enable_shared_from_this<AppDatabase> {
public:
    // The header counts of the library view.
    struct LibraryStats {
        qint64 totalFiles = 0;
        qint64 classifiedReal = 0;
        qint64 classifiedStub = 0;
        qint64 unclassified = 0;
        qint64 duplicateGroups = 0;
        qint64 applied = 0;

        bool operator==(const LibraryStats&) const = default;
    };

    // Counts over every file matching a filter, in the whole store (not capped like the
    // listing). What the review steps' bulk accepts act on: files the model found rotated,
    // and files without a review action whose decision is not skip. And the files by the
    // decision the listing gives each row.
    struct ListingCounts {
        qint64 rotated = 0;
        qint64 undecided = 0;
        qint64 decidedAuto = 0;
        qint64 decidedReview = 0;
        qint64 decidedSkip = 0;
        qint64 decidedAccept = 0;
        qint64 undecidable = 0; // no prediction: DecisionKind::None

        qint64 total() const { return decidedAuto + decidedReview + decidedSkip + decidedAccept + undecidable; }
        qint64 decided(DecisionKind kind) const;
        bool operator==(const ListingCounts&) const = default;
    };

    // Opens (creating when missing) the database at `path`, in WAL mode with foreign keys
    // enforced, and applies the migrations not yet recorded. The folder must exist.
    // Synchronous; throws DatabaseError.
    static std::shared_ptr<AppDatabase> open(const QString& path);

    // Blocks for callers outside the store: start fresh (a write with plain DELETEs), the
    // plan builder (one read from its query to the finished plan). `block` receives the
    // Connection and runs on the store's thread; its result or exception reaches the future.
    template <typename F> QFuture<DatabaseQueue::BlockResult<F>> read(F block)
    {
        return m_queue->read(std::move(block));
    }
    template <typename F> QFuture<DatabaseQueue::BlockResult<F>> write(F block)
    {
        return m_queue->write(std::move(block));
    }

    // Start fresh's write: every row of the nine data tables and the text search indexes, in
    // one transaction (all or none), with foreign-key checks and the zeroing of freed pages
    // off and a small page cache while the tables go (each back as it was afterwards). The
    // library's counts go to zero; the migrations' bookkeeping and schema_version stay.
    QFuture<void> deleteAllData();
    // After the wipe: the pages it freed leave the database file, and the write-ahead log
    // is emptied, so nothing of the wiped library stays in either. A failure here loses
    // nothing (the file only stays larger than it needs to be).
    QFuture<void> compact();

    // --- Ingest, runs, predictions, reviews and the apply log ---

    // The id of the files row holding this content. New content inserts a file; a known
    // hash at its own path refreshes it; at another path it records an alias (once). Other
    // content no longer holds the path: an alias of it there is dropped, and a record whose
    // own path this is moves to its first alias, or is marked missing when it has none.
    QFuture<qint64> upsertFile(QString sha256, QString sourcePath, qint64 sizeBytes, qint64 mtimeNS, QString ext,
        std::optional<QString> mime, QString now, std::optional<QString> folderHint);
    // What upsertFile takes for one file a scan hashed.
    struct FileSighting {
        QString sha256;
        QString sourcePath;
        qint64 sizeBytes = 0;
        qint64 mtimeNS = 0;
        QString ext;
        std::optional<QString> mime;
        std::optional<QString> folderHint;
    };
    // What became of one sighting: its files row, or the failure that kept it out.
    struct SightingResult {
        std::optional<qint64> fileID;
        QString error;
    };
    // upsertFile for each sighting in turn, in one write: one commit (and one wait for the
    // disk) for many. A sighting that fails leaves nothing of its own behind and the others
    // are still recorded. The write takes sightings for at most kSightingsBudgetMs (and at
    // least one), so whatever waits behind it waits no longer: one result per sighting it
    // took, in order, and the ones after those are not recorded (send them again). When the
    // write itself fails (its commit), the future fails and none is recorded.
    QFuture<QList<SightingResult>> upsertFiles(QList<FileSighting> sightings, QString now);
    static constexpr qint64 kSightingsBudgetMs = 50;
    // "keep" or "duplicate" (or nothing to clear); an unknown id changes nothing.
    QFuture<void> setDuplicateRole(qint64 fileID, std::optional<QString> role);
    // Several roles in one write: all of them or none.
    QFuture<void> setDuplicateRoles(QList<std::pair<qint64, QString>> roles);
    // kind: "scan", "process" or "apply". Returns the run id.
    QFuture<qint64> startRun(QString kind);
    // status: "ok" or "canceled".
    QFuture<void> finishRun(qint64 id, QString status);
    // The token an apply run names its temporary files with, and the process running it
    // (in a form of the caller's), recorded before the run writes its first one.
    QFuture<void> recordApplyToken(qint64 runID, QString token, QString owner);
    struct ApplyToken {
        QString token;
        QString owner;
        bool ended = false; // its run recorded its end
    };
    // Every recorded token, oldest first.
    QFuture<QList<ApplyToken>> applyTokens();
    // Files without a current real classification (none, only stub, or only before the
    // cut-off), by ascending id.
    QFuture<QList<FileToProcess>> filesNeedingClassification(bool skipStub = true);
    // status: "ok", "parse_error" or "vlm_error"; no prediction stores NULLs and orientation 0.
    QFuture<void> insertPrediction(qint64 fileID, qint64 runID, QString status, std::optional<Prediction> prediction,
        std::optional<QString> rawJSON, std::optional<QString> exifJSON, std::optional<QString> error,
        std::optional<QString> modelID, std::optional<QString> promptVersion,
        std::optional<QString> arithmeticVersion = std::nullopt);
    // Links the newest successful prediction of the file, if any.
    QFuture<void> recordReview(qint64 fileID, ReviewActionKind action, std::optional<QString> category,
        std::optional<QString> sublabel, std::optional<QString> filename = std::nullopt,
        std::optional<QString> notes = std::nullopt);
    // op: "copy" or "skip"; status: "ok" or "error". A second row for the same file and run
    // is dropped and the first stays.
    QFuture<void> logApply(qint64 fileID, qint64 runID, QString src, QString dst, std::optional<QString> sidecar,
        QString op, qint64 bytes, int shaVerified, QString status, std::optional<QString> error);

    // --- Library listing, statistics and duplicates ---

    // At most 5000 rows, ascending id. filter.decision and filter.personName take no part.
    QFuture<QList<LibraryItem>> fetchLibraryItems(Filter filter);
    // The same rows without the cap, for operations that act on every matching file.
    QFuture<QList<LibraryItem>> fetchAllLibraryItems(Filter filter);
    QFuture<LibraryStats> libraryStats();
    // filter.decision and filter.personName take no part, as in the listing.
    QFuture<ListingCounts> listingCounts(Filter filter);
    // Contents found at more than one path, ascending hash.
    QFuture<QList<DuplicateGroup>> duplicateGroups();
    // The same groups a page at a time: at most `limit` of them, the first with a hash above
    // `afterHash` (an empty text starts at the first). Each read finds its own groups, so a
    // screen shows the first page at once however many there are.
    QFuture<QList<DuplicateGroup>> duplicateGroupsPage(QString afterHash, int limit);

    // --- Faces and people ---

    // Present files with no face row at all (not even the no-face marker), ascending id.
    QFuture<QList<FileToProcess>> filesNeedingFaceIndex();
    // The marker row of a file indexed without faces.
    QFuture<void> insertFaceSentinel(qint64 fileID);
    // All faces of the call or none; an empty list writes nothing.
    QFuture<void> insertFaceObservations(qint64 fileID, QList<NewFaceObservation> observations);
    // Most faces first, then by name (byte-wise).
    QFuture<QList<Person>> listPersons();
    // Trimmed name; an existing name in any ASCII case returns that person's id.
    // Fails with "Faces" 1 for an empty name.
    QFuture<qint64> upsertPerson(QString name);
    // "Faces" 1 empty name, 4 unknown id, 2 the name belongs to another person.
    QFuture<void> renamePerson(qint64 id, QString newName);
    // Moves every assignment of src to dst and deletes src. "Faces" 3 same id, 4 unknown id.
    QFuture<void> mergePersons(qint64 srcID, qint64 dstID);
    // The person's assignments go with it; its faces stay, unassigned.
    QFuture<void> deletePerson(qint64 id);
    // Assigns or reassigns the face (every value replaced).
    QFuture<void> assignFace(qint64 faceID, qint64 personID, double confidence, AssignmentSource source);
    QFuture<void> unassignFace(qint64 faceID);
    // Every real face (never marker rows) of the files the library still holds, assigned or
    // not: a missing file's path may hold another photo now.
    QFuture<QList<FaceObservation>> allFaceObservations(bool includeUnassigned = true);
    QFuture<QList<FaceObservation>> faceObservations(qint64 fileID);
    // Present files with a face assigned to the person, ascending.
    QFuture<QList<qint64>> fileIDs(qint64 personID);
    // The face thumbnails' read: the file's path, nothing for an unknown id.
    QFuture<std::optional<QString>> sourcePath(qint64 fileID);

    // --- What a scan saw of each file, which readers check before they read it ---

    // The folder scan run `runID` started from, kept in the run's configuration.
    QFuture<void> setRunRoot(qint64 runID, QString root);
    // Every folder a scan run of this library started from, newest first, each once.
    QFuture<QStringList> scanRoots();
    // For every file whose recorded path is the path seen: the identity found there and the
    // run, in one write. A file seen at another of its paths gives them to that alias, which
    // a record moved there takes.
    QFuture<void> recordIdentities(qint64 runID, QList<SeenFile> files);
    // The file's path with its scanned folder and identity, as far as they are known;
    // nothing for an unknown id.
    QFuture<std::optional<RecordedFile>> recordedFile(qint64 fileID);
    // The same, nothing also when the file is missing from the library.
    QFuture<std::optional<RecordedFile>> presentRecordedFile(qint64 fileID);

private:
    explicit AppDatabase(std::unique_ptr<DatabaseQueue> queue);
    QFuture<QList<LibraryItem>> listLibrary(Filter filter, bool capped);

    std::unique_ptr<DatabaseQueue> m_queue;
};

} // namespace tavik
