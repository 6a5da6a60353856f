// Workers whose engine pieces are not in this build yet: they fail with a clear error.

#include "app/state/workers.h"
#include "model/errors.h"

namespace tavik::Workers {
namespace {
// Throws an AppError built from "Tavik", code 1 and a sentence naming the piece. A job calling any
// function below therefore fails with that message.
[[noreturn]] void missing(const char* what)
{
    throw AppError(
        QStringLiteral("Tavik"), 1, QStringLiteral("%1 is not part of this build yet").arg(QLatin1String(what)));
}
} // namespace

void scan(std::shared_ptr<AppDatabase>, std::shared_ptr<Classifier>, QString, QString,
    std::function<void(IngestProgress)>, std::stop_token)
{
    missing("the scan");
}

void classify(std::shared_ptr<AppDatabase>, std::shared_ptr<Classifier>, QString, bool,
    std::function<void(IngestProgress)>, std::stop_token)
{
    missing("classification");
}

void indexFaces(std::shared_ptr<AppDatabase>, std::function<void(FaceIndexProgress)>, std::stop_token)
{
    missing("face indexing");
}

QFuture<Plan> buildPlan(std::shared_ptr<AppDatabase>, Thresholds, QString, bool)
{
    // Because `missing` is declared noreturn, no value has to be returned after it.
    missing("the plan builder");
}

ApplyReport apply(Plan, QString, std::shared_ptr<AppDatabase>, bool, bool, bool,
    std::function<void(qint64, qint64, QString)>, std::stop_token)
{
    missing("the applier");
}

} // namespace tavik::Workers
