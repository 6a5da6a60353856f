#pragma once

// The workers the jobs run, each called on a thread of its own for one job. They block
// until done, throw CancelledError once `stop` is requested and AppError otherwise.

#include "engine/plan/plan.h"
#include "engine/plan/plan_pages.h"
#include "model/classifier.h"
#include "model/faces.h"
#include "model/records.h"
#include "store/app_database.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stop_token>

namespace tavik::Workers {

// The walk never enters `outputFolder` (when not empty).
void scan(std::shared_ptr<AppDatabase> db, std::shared_ptr<Classifier> classifier, QString thumbCache, QString folder,
    QString outputFolder, std::function<void(IngestProgress)> progress, std::stop_token stop);

void classify(std::shared_ptr<AppDatabase> db, std::shared_ptr<Classifier> classifier, QString thumbCache,
    bool epsonFotoLogic, std::function<void(IngestProgress)> progress, std::stop_token stop);

void indexFaces(std::shared_ptr<AppDatabase> db, std::function<void(FaceIndexProgress)> progress, std::stop_token stop);

// The plan for `root`, built inside one read block of the store into a scratch file in a
// new folder inside `scratchFolder`, and read from there a page at a time.
QFuture<std::shared_ptr<PlanPages>> buildPlan(
    std::shared_ptr<AppDatabase> db, Thresholds thresholds, QString root, bool epsonFotoLogic, QString scratchFolder);

// `progress` takes (entries done, entry count, current file name). An output folder that
// overlaps any of `scanned` (the library's scanned folders) is refused.
ApplyReport apply(std::shared_ptr<PlanPages> plan, QString root, QStringList scanned, std::shared_ptr<AppDatabase> db,
    bool dryRun, bool autoOnly, bool autoRotate, std::function<void(qint64, qint64, QString)> progress,
    std::stop_token stop);

} // namespace tavik::Workers
