#include "engine/plan/applier.h"

#include "engine/imaging/vips_runtime.h"
#include "engine/plan/apply_batch.h"
#include "engine/plan/apply_util.h"
#include "engine/plan/entry_run.h"
#include "engine/plan/library_paths.h"
#include "engine/plan/output_check.h"
#include "engine/plan/output_root.h"
#include "engine/plan/renamer.h"
#include "model/errors.h"
#include "store/app_database.h"

#include <QPromise>
#include <QSet>
#include <algorithm>
#include <memory>
#include <thread>

namespace tavik {

using namespace applying;

std::optional<QString> Applier::prepareOutputFolder(const QString& folder)
{
    try {
        openOutputFolder(folder);
        return std::nullopt;
    } catch (const AppError& e) {
        return e.message();
    }
}

QString Applier::partialPath(const QString& destination, qint64 fileID, const QString& runToken)
{
    return destination + QStringLiteral(".%1.%2.partial").arg(fileID).arg(runToken);
}
QString Applier::sidecarPath(const QString& destination)
{
    return destination + QStringLiteral(".json");
}
QString Applier::sidecarTempPath(const QString& destination, qint64 fileID, const QString& runToken)
{
    return destination + QStringLiteral(".json.%1.%2.partial").arg(fileID).arg(runToken);
}
QString Applier::lockFileName()
{
    return QStringLiteral(".tavik-apply.lock");
}

ApplyReport Applier::apply(const Plan& plan, const QString& dstRoot, AppDatabase& db, bool dryRun, bool autoOnly,
    bool autoRotate, const Progress& progress, std::stop_token stop, const QStringList& scannedFolders)
{
    const auto allowed = [autoOnly](DecisionKind d) {
        return d == DecisionKind::Auto || d == DecisionKind::Accept || (!autoOnly && d == DecisionKind::Review);
    };
    OutputRoot output(dstRoot, db);
    const bool writes = !dryRun && std::any_of(plan.entries.begin(), plan.entries.end(), [&](const PlanEntry& e) {
        return e.decision != DecisionKind::Skip && allowed(e.decision)
            && !destinationProblem(e.dst, e.fileID, output.runToken());
    });
    // The check every part of the application asks, before anything is made: against the
    // folders given and every folder this library's scans started from. A folder that
    // cannot be made or written stops a run that writes, with one clear sentence, rather
    // than failing every entry alike.
    QStringList scanned = scannedFolders;
    for (const QString& root : db.scanRoots().result())
        if (!scanned.contains(root))
            scanned.append(root);
    if (const auto refused = OutputCheck::check(dstRoot, scanned)) {
        using Kind = OutputCheck::Refusal::Kind;
        if (refused->kind == Kind::NotAbsolute || refused->kind == Kind::Overlaps)
            throw AppError(kDomain, 1, refused->sentence);
        if (writes)
            throw AppError(kDomain, 2, refused->sentence);
    }
    // Library files recorded without the folder their scan started from still count.
    const QSet<QByteArray> recorded = recordedPaths(db);
    refuseOverlappingRoot(dstRoot, recorded, scanned);
    PathResolver resolver;
    RunNames names;
    for (const PlanEntry& e : plan.entries)
        names.planned.insert(Renamer::nameKey(e.dst));
    // Another apply writing into the folder keeps this one out.
    if (writes)
        output.open();

    const qint64 runID = db.startRun(QStringLiteral("apply")).result();
    if (!dryRun)
        output.recordRun(runID);
    ApplyReport report;
    Batch batch(runID, output);
    const qint64 n = plan.entries.size();
    for (qint64 i = 0; i < n; ++i) {
        if (stop.stop_requested()) {
            report.canceled = true;
            break;
        }
        const PlanEntry& entry = plan.entries[i];
        if (progress)
            progress(i, n, fileNameOf(entry.src));
        ++report.total;
        if (entry.decision == DecisionKind::Skip)
            continue;
        if (!allowed(entry.decision)) {
            ++report.pending;
            continue;
        }
        if (dryRun) {
            // A preview counts what the run would do, so the sheet can show it before
            // anything is written. The copy is turned when rotateInPlace() would rewrite
            // it, which reads the image itself (an EXIF orientation alone turns it too):
            // the same question asked of the source, which the copy equals.
            ++report.copied;
            if (autoRotate && !entry.isBack && needsRotation(entry.src, entry.orientation))
                ++report.rotated;
            continue;
        }
        auto run
            = std::make_unique<EntryRun>(entry, dstRoot, output, db, recorded, resolver, names, autoRotate, report);
        run->prepare();
        batch.add(std::move(run));
        if (batch.full())
            batch.finish();
    }
    batch.finish();
    if (progress)
        progress(n, n, report.canceled ? QStringLiteral("Canceled") : QStringLiteral("Done"));
    db.finishRun(runID, report.canceled ? QStringLiteral("canceled") : QStringLiteral("ok")).waitForFinished();
    return report;
}

QFuture<ApplyReport> Applier::applyAsync(Plan plan, QString dstRoot, std::shared_ptr<AppDatabase> db, bool dryRun,
    bool autoOnly, bool autoRotate, Progress progress, std::stop_token stop, QStringList scannedFolders)
{
    auto promise = std::make_shared<QPromise<ApplyReport>>();
    QFuture<ApplyReport> future = promise->future();
    promise->start();
    std::thread([=, plan = std::move(plan), dstRoot = std::move(dstRoot), progress = std::move(progress),
                    scannedFolders = std::move(scannedFolders)] {
        try {
            promise->addResult(apply(plan, dstRoot, *db, dryRun, autoOnly, autoRotate, progress, stop, scannedFolders));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
        VipsRuntime::releaseThread();
    }).detach();
    return future;
}

} // namespace tavik
