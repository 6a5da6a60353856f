/*
 * Runs each job's engine piece on the calling thread: scan and classify through an Ingestor, face
 * indexing through a FaceIndexer, plan building through PlanPages, and applying through the
 * Applier. Each wrapper takes its dependencies by value, moves them into the engine call, and
 * adapts the progress callback to the engine's signature.
 */
#include "app/state/workers.h"

#include "engine/faces/face_indexer.h"
#include "engine/ingest/ingestor.h"
#include "engine/plan/applier.h"
#include "engine/plan/plan_builder.h"

namespace tavik::Workers {

void scan(std::shared_ptr<AppDatabase> db, std::shared_ptr<Classifier> classifier, QString thumbCache, QString folder,
    QString outputFolder, std::function<void(IngestProgress)> progress, std::stop_token stop)
{
    Ingestor ingestor(std::move(db), std::move(classifier), std::move(thumbCache));
    // An empty output folder gives an empty skip list.
    const QStringList skip = outputFolder.isEmpty() ? QStringList() : QStringList { outputFolder };
    // The lambda captures `progress` by reference. That holds only while this call runs, which the
    // blocking engine call ensures.
    ingestor.scan(
        folder, [&](const IngestProgress& p) { progress(p); }, stop, skip);
}

void classify(std::shared_ptr<AppDatabase> db, std::shared_ptr<Classifier> classifier, QString thumbCache,
    bool epsonFotoLogic, std::function<void(IngestProgress)> progress, std::stop_token stop)
{
    Ingestor ingestor(std::move(db), std::move(classifier), std::move(thumbCache));
    ingestor.classify(
        epsonFotoLogic, [&](const IngestProgress& p) { progress(p); }, stop);
}

void indexFaces(std::shared_ptr<AppDatabase> db, std::function<void(FaceIndexProgress)> progress, std::stop_token stop)
{
    FaceIndexer indexer(std::move(db));
    indexer.indexAll([&](const FaceIndexProgress& p) { progress(p); }, stop);
}

QFuture<std::shared_ptr<PlanPages>> buildPlan(
    std::shared_ptr<AppDatabase> db, Thresholds thresholds, QString root, bool epsonFotoLogic, QString scratchFolder)
{
    return PlanPages::buildAsync(*db, thresholds, std::move(root), epsonFotoLogic, std::move(scratchFolder));
}

ApplyReport apply(std::shared_ptr<PlanPages> plan, QString root, QStringList scanned, std::shared_ptr<AppDatabase> db,
    bool dryRun, bool autoOnly, bool autoRotate, std::function<void(qint64, qint64, QString)> progress,
    std::stop_token stop)
{
    // The plan and the database are dereferenced here, so both pointers must be non-null.
    return Applier::apply(
        *plan, root, *db, dryRun, autoOnly, autoRotate,
        [&](qint64 done, qint64 total, const QString& name) { progress(done, total, name); }, stop, scanned);
}

} // namespace tavik::Workers
