#include "engine/plan/applier.h"

#include "engine/imaging/vips_runtime.h"
#include "engine/plan/apply_batch.h"
#include "engine/plan/apply_util.h"
#include "engine/plan/entry_run.h"
#include "engine/plan/library_paths.h"
#include "engine/plan/output_check.h"
#include "engine/plan/output_root.h"
#include "engine/plan/plan_pages.h"
#include "engine/plan/renamer.h"
#include "engine/plan/scratch_store.h"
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

namespace {

using EntryPages = std::function<void(const std::function<bool(const QList<PlanEntry>&)>&)>;

// The run over a plan read a page at a time; `scratch` holds the run's look-ups.
ApplyReport applyPages(qint64 n, const EntryPages& pages, ScratchStore& scratch, RunNames& names,
    const QString& dstRoot, AppDatabase& db, bool dryRun, bool autoOnly, bool autoRotate,
    const Applier::Progress& progress, std::stop_token stop, const QStringList& scannedFolders)
{
    const auto allowed = [autoOnly](DecisionKind d) {
        return d == DecisionKind::Auto || d == DecisionKind::Accept || (!autoOnly && d == DecisionKind::Review);
    };
    OutputRoot output(dstRoot, db);
    bool writes = false;
    if (!dryRun)
        pages([&](const QList<PlanEntry>& page) {
            writes = std::any_of(page.begin(), page.end(), [&](const PlanEntry& e) {
                return e.decision != DecisionKind::Skip && allowed(e.decision)
                    && !destinationProblem(e.dst, e.fileID, output.runToken());
            });
            return !writes;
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
    const RecordedPaths recorded(scratch.connection(), db);
    refuseOverlappingRoot(dstRoot, recorded, scanned);
    PathResolver resolver;
    // Another apply writing into the folder keeps this one out.
    if (writes)
        output.open();

    const qint64 runID = db.startRun(QStringLiteral("apply")).result();
    if (!dryRun)
        output.recordRun(runID);
    ApplyReport report;
    Batch batch(runID, output);
    qint64 i = 0;
    pages([&](const QList<PlanEntry>& page) {
        for (const PlanEntry& entry : page) {
            if (stop.stop_requested()) {
                report.canceled = true;
                return false;
            }
            if (progress)
                progress(i, n, fileNameOf(entry.src));
            ++i;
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
                if (autoRotate && !entry.isBack && Applier::needsRotation(entry.src, entry.orientation))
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
        return true;
    });
    batch.finish();
    if (progress)
        progress(n, n, report.canceled ? QStringLiteral("Canceled") : QStringLiteral("Done"));
    db.finishRun(runID, report.canceled ? QStringLiteral("canceled") : QStringLiteral("ok")).waitForFinished();
    return report;
}

} // namespace

ApplyReport Applier::apply(const Plan& plan, const QString& dstRoot, AppDatabase& db, bool dryRun, bool autoOnly,
    bool autoRotate, const Progress& progress, std::stop_token stop, const QStringList& scannedFolders)
{
    ScratchStore scratch;
    RunNames names(scratch.connection());
    scratch.inTransaction([&] {
        for (const PlanEntry& e : plan.entries)
            names.plan(Renamer::nameKey(e.dst));
    });
    const EntryPages pages = [&](const std::function<bool(const QList<PlanEntry>&)>& onPage) { onPage(plan.entries); };
    return applyPages(plan.entries.size(), pages, scratch, names, dstRoot, db, dryRun, autoOnly, autoRotate, progress,
        stop, scannedFolders);
}

ApplyReport Applier::apply(PlanPages& plan, const QString& dstRoot, AppDatabase& db, bool dryRun, bool autoOnly,
    bool autoRotate, const Progress& progress, std::stop_token stop, const QStringList& scannedFolders)
{
    RunNames names(plan.scratch().connection(), PlanPages::namesTable());
    const EntryPages pages
        = [&](const std::function<bool(const QList<PlanEntry>&)>& onPage) { plan.forEachPage(onPage); };
    return applyPages(plan.size(), pages, plan.scratch(), names, dstRoot, db, dryRun, autoOnly, autoRotate, progress,
        stop, scannedFolders);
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
