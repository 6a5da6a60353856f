/*
 * Writes files and predictions straight into an AppDatabase for tests, and blocks until a state's
 * coroutine task ends. addFile gives each call its own fake hash and records the file as scanned.
 * addPrediction starts a new run for each prediction. reload goes through runTask, which waits
 * with QCoro::waitFor.
 */
#include "review_helpers.h"

#include "support/record_as_scanned.h"
#include "ui_helpers.h"

#include <QDir>

namespace tavik::test {

std::unique_ptr<AppState> bootedStateWithoutThumbnails()
{
    // Ids start at 1 in every fresh store, so thumbnails left by an earlier test would pass
    // for this test's files.
    QDir(AppState::makeThumbCache()).removeRecursively();
    return bootedState();
}

qint64 addFile(AppDatabase& db, const QString& path)
{
    static int counter = 0;
    // The static counter, printed as 64 zero-padded hex digits, makes each call's hash distinct
    // for the whole test process: the third call gets 63 zeros followed by 3.
    const qint64 id = db.upsertFile(QStringLiteral("%1").arg(++counter, 64, 16, QLatin1Char('0')), path, 10, 0,
                            QStringLiteral("jpg"), QStringLiteral("image/jpeg"), QStringLiteral("2030-01-01T00:00:00Z"),
                            std::nullopt)
                          .result();
    recordAsScanned(db, id, path);
    return id;
}

void addPrediction(AppDatabase& db, qint64 fileID, double confidence, std::optional<QString> caption)
{
    const qint64 run = db.startRun(QStringLiteral("process")).result();
    Prediction p;
    p.category = QStringLiteral("photo");
    p.sublabel = QStringLiteral("x");
    p.caption = caption.value_or(QString());
    p.confidence = confidence;
    db.insertPrediction(fileID, run, QStringLiteral("ok"), p, std::nullopt, std::nullopt, std::nullopt,
          QStringLiteral("fake-model"), QStringLiteral("v5-exemplars"))
        .waitForFinished();
}

void runTask(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

void reload(AppState& state)
{
    runTask(state.reloadLibrary());
}

} // namespace tavik::test
