/*
 * Writes test data for the pipeline presenter tests. addPrediction starts a new "process" run for
 * each call and inserts one "ok" prediction built from the chosen fields, with a fixed sublabel
 * and model names. scannedState generates n images under Scans and awaits a freshly booted state's
 * scan of that folder.
 */
#include "pipeline_fixture.h"

#include "model/prediction.h"

namespace tavik::test {

void addPrediction(AppDatabase& db, qint64 fileID, const PredictionFields& fields)
{
    const qint64 run = db.startRun(QStringLiteral("process")).result();
    Prediction p;
    p.category = fields.category;
    p.sublabel = QStringLiteral("x");
    p.caption = fields.caption;
    p.dateGuess = fields.dateGuess;
    p.confidence = fields.confidence;
    p.orientation = fields.orientation;
    db.insertPrediction(fileID, run, QStringLiteral("ok"), p, std::nullopt, std::nullopt, std::nullopt,
          QStringLiteral("fake-model"), QStringLiteral("v5-exemplars"))
        .waitForFinished();
}

std::unique_ptr<AppState> scannedState(const TempDir& dir, int n)
{
    writeImages(dir.file(QStringLiteral("Scans")), n);
    auto state = bootedState();
    await(state->scanFolder(dir.file(QStringLiteral("Scans"))));
    return state;
}

} // namespace tavik::test
