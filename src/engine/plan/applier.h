#pragma once

// Carries out a plan: copies each allowed entry into the output folder, turns the copy
// upright when asked, verifies it, writes its sidecar and logs the outcome.
//
// Invariants, kept by apply() at every moment a process could stop:
//  1. Sources are only read. No path recorded as a source or alias of the library (links
//     resolved) is ever created, replaced or removed, and an output folder holding any of
//     them is refused before anything is touched.
//  2. A file appears under a destination name only complete: the copy is written to
//     "<destination>.partial", checked against the recorded hash and renamed into place;
//     a rotation writes "<destination>.upright.partial" and renames it over the copy; the
//     sidecar goes through "<sidecar>.partial". rename(2) replaces atomically, so an older
//     copy stays whole until the new one takes its name.
//  3. A copy counts (copied, logged "ok") only once verified and its sidecar written.
//  4. Temporary files of an entry that a stopped run left behind are removed when a later
//     run reaches that entry.

#include "engine/plan/plan.h"
#include "model/records.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace tavik {

class AppDatabase;

class Applier {
public:
    // processed, total, the current file's name. Called from the apply's own thread; must
    // not block.
    using Progress = std::function<void(qint64 processed, qint64 total, const QString& current)>;

    // Runs on the calling thread, which must not be the GUI thread or the store's thread
    // (it waits on store blocks). A stop requested on `stop` ends the run before the next
    // entry and returns a report with `canceled` set. Throws the store's error when the run
    // cannot be opened or closed, and AppError("Applier", 1) for an output folder that
    // holds files of the library.
    static ApplyReport apply(const Plan& plan, const QString& dstRoot, AppDatabase& db, bool dryRun, bool autoOnly,
                             bool autoRotate, const Progress& progress, std::stop_token stop = {});

    // apply() on a thread of its own, for callers that co_await the result.
    static QFuture<ApplyReport> applyAsync(Plan plan, QString dstRoot, std::shared_ptr<AppDatabase> db, bool dryRun,
                                           bool autoOnly, bool autoRotate, Progress progress,
                                           std::stop_token stop = {});

    // Bakes the file's orientation tag into the pixels, turns it `degreesCW` clockwise,
    // resets the tag to 1 and writes it back in its own format, through a temporary file
    // beside it that replaces it only when complete. True when rewritten; false when
    // nothing was written (already upright, not an image, a PDF, several pages or frames,
    // a format that cannot be written, any failure).
    static bool rotateInPlace(const QString& path, int degreesCW);

    // Whether rotateInPlace would rewrite the file: it opens as one still image of a
    // writable format and needs turning (an orientation tag other than 1 or a non-zero angle).
    static bool needsRotation(const QString& path, int degreesCW);

    // Temporary names beside a destination.
    static QString partialPath(const QString& destination);
    static QString rotationTempPath(const QString& destination);
    static QString sidecarPath(const QString& destination);
    static QString sidecarTempPath(const QString& destination);
};

} // namespace tavik
