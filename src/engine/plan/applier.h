#pragma once

// Carries out a plan: copies each allowed entry into the output folder, turns the copy
// upright when asked, verifies it, writes its sidecar and logs the outcome.
//
// Invariants, kept by apply() at every moment a process could stop:
//  1. Sources are only read. No path recorded as a source or alias of the library (links
//     resolved) is ever created, replaced or removed, and an output folder holding any of
//     them, or lying inside a scanned folder, is refused before anything is touched.
//  2. Writes stay inside the output folder: every folder below it is opened level by
//     level without following links (a link there gives an error row), and every file is
//     written, renamed and removed through those folder descriptors.
//  3. A file that already lies at a destination is replaced only when it is this file's own
//     earlier copy (the apply log or its sidecar says so); anything else stays and the
//     entry takes the next free "_NNN" name. It counts as an existing copy only when it is
//     a separate regular file with the recorded content, not a link to an original. The
//     final renames hold to this too: they refuse a name that another file holds by then
//     (or that the file system takes for a name another file holds), and the entry takes
//     the next free "_NNN" name instead.
//  4. A file appears under a destination name only complete and on the disk: the copy is
//     written to "<destination>.<file id>.<run token>.partial" from the first known path
//     of the content that still holds it, checked against the recorded hash, turned upright
//     there when asked, and its sidecar written to "<sidecar>.<file id>.<run token>.partial"
//     (the token is random, drawn once per run, so no other run has these names); both are
//     flushed before they are renamed into place, and the folder is flushed before a log
//     row counts the copy. Entries are flushed, renamed and logged in small batches, in
//     entry order; no two entries of a run share a destination by Renamer::nameKey, and a
//     row says "ok" only when the name still leads to the very file verified. rename(2)
//     replaces this entry's own older copy atomically, so it stays whole until the new one
//     takes its name.
//  5. One apply at a time writes into an output folder: a real run holds an exclusive lock
//     on "<output folder>/.tavik-apply.lock" (opened through the folder without following
//     links; flock(2), which belongs to the open file description, so another process and
//     another apply of this one both conflict) and an owner entry ".tavik-apply.owner" made
//     by an exclusive create and naming its process, which holds where flock(2) is refused
//     or kept only per machine. Both are taken before its first write and held until it
//     returns; a second apply is refused before it touches anything. An entry is stale only
//     once its process is provably gone (this host, and its id no longer that process).
//     Before each folder's sweep and each batch's renames the run checks that both names
//     still lead to the files it holds; when not, nothing more takes a name and every entry
//     left gets an error row.
//  6. A run records its token in the library's store before its first temporary file and
//     removes only what it can show a run of this library wrote: its own temporaries;
//     names carrying another recorded token once that run ended or its process is gone;
//     and copies left without a recorded token (by earlier versions) whose bytes are all or
//     the beginning of the source they name. Turned copies and sidecars without a record,
//     another library's temporaries and anything else stay, named in the log. An error
//     removes only the run's own.
//  7. A real run with anything to copy first checks, making nothing, that the output
//     folder could be made and would take new files, then creates it; when it cannot, the
//     run stops with one error naming the folder before any run is recorded. Every error row and log line names the
//     entry's source, its destination and the cause.

#include "engine/plan/plan.h"
#include "model/records.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavik {

class AppDatabase;
class FolderHandle;
class PlanPages;

class Applier {
public:
    // processed, total, the current file's name. Called from the apply's own thread; must
    // not block.
    using Progress = std::function<void(qint64 processed, qint64 total, const QString& current)>;

    // Runs on the calling thread, which must not be the GUI thread or the store's thread
    // (it waits on store blocks). A stop requested on `stop` ends the run before the next
    // entry and returns a report with `canceled` set. Throws the store's error when the run
    // cannot be opened or closed, and, before anything is made or written (the first two
    // as OutputCheck::check() decides, with its sentences):
    //  - AppError("Applier", 1) for an output folder that is not an absolute path, overlaps
    //    one of `scannedFolders` or a folder a scan run of the library started from, holds
    //    files of the library or lies inside the folder of a library file (links resolved);
    //  - AppError("Applier", 2), "Tavik cannot create <folder>: <reason>" or "Tavik cannot
    //    write to <folder>: <reason>", for an output folder that cannot be made or written,
    //    when the run would write;
    //  - AppError("Applier", 9), "Another apply is writing into this folder.", while another
    //    apply (another process, or another library) holds its lock.
    static ApplyReport apply(const Plan& plan, const QString& dstRoot, AppDatabase& db, bool dryRun, bool autoOnly,
        bool autoRotate, const Progress& progress, std::stop_token stop = {}, const QStringList& scannedFolders = {});

    // The same for a plan read a page at a time: the run holds one page, and the names and
    // paths it looks up stay in the plan's scratch file. Not for two runs at once.
    static ApplyReport apply(PlanPages& plan, const QString& dstRoot, AppDatabase& db, bool dryRun, bool autoOnly,
        bool autoRotate, const Progress& progress, std::stop_token stop = {}, const QStringList& scannedFolders = {});

    // apply() on a thread of its own, for callers that co_await the result.
    static QFuture<ApplyReport> applyAsync(Plan plan, QString dstRoot, std::shared_ptr<AppDatabase> db, bool dryRun,
        bool autoOnly, bool autoRotate, Progress progress, std::stop_token stop = {}, QStringList scannedFolders = {});

    // Makes `folder` with any missing parents and checks that it takes new files, as a real
    // run does before its first copy: nothing when it can, else the sentence of the
    // AppError("Applier", 2) a run would throw.
    static std::optional<QString> prepareOutputFolder(const QString& folder);

    // Bakes the file's orientation tag into the pixels, turns it `degreesCW` clockwise,
    // resets the tag to 1 and writes it back in its own format, through a temporary file
    // beside it that replaces it only when complete. True when rewritten; false when
    // nothing was written (already upright, not an image, a PDF, several pages or frames,
    // larger than rotationPixelLimit(), a format that cannot be written, any failure).
    static bool rotateInPlace(const QString& path, int degreesCW);

    // Whether rotateInPlace would rewrite the file: it opens as one still image of a
    // writable format and needs turning (an orientation tag other than 1 or a non-zero angle).
    static bool needsRotation(const QString& path, int degreesCW);

    // The same for the file `name` in an open folder, reached through its descriptor only.
    // The rewrite is flushed to the disk before it takes the name; flushing the folder is
    // left to the caller.
    // `formatName` (default: `name`) is the name whose extension gives the format; the
    // temporary file is `name` + ".upright.partial". Without `flush` the rewrite takes
    // the name unflushed, for a temporary file that its caller flushes later.
    // An image that needs turning but is larger than rotationPixelLimit() stays as it is,
    // and `notTurned` (when given) says so.
    static bool rotateInPlace(const FolderHandle& folder, const QString& name, int degreesCW,
        const QString& formatName = {}, bool flush = true, QString* notTurned = nullptr);
    static bool needsRotation(const FolderHandle& folder, const QString& name, int degreesCW);

    // The largest image, in pixels, that a turn decodes: ImageLimits::kMaxPixels, as for
    // every other reader, since the turn holds the whole image in memory. Tests lower it.
    static qint64 rotationPixelLimit();
    static void setRotationPixelLimit(qint64 pixels); // 0 or less: back to the default

    // Temporary names beside a destination. Those of a copy carry its file id, so two
    // entries never share one, even where the file system takes their destinations for one
    // name, and the run's token (16 hex digits), so two runs never do.
    static QString partialPath(const QString& destination, qint64 fileID, const QString& runToken);
    static QString rotationTempPath(const QString& path);
    static QString sidecarPath(const QString& destination);
    static QString sidecarTempPath(const QString& destination, qint64 fileID, const QString& runToken);
    // The lock file an apply holds in its output folder.
    static QString lockFileName();
};

} // namespace tavik
