#include "app/state/app_state.h"
#include "app_helpers.h"
#include "engine/plan/applier.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// A scanned folder of `n` images, each with a confident prediction of a real model.
std::unique_ptr<AppState> libraryOf(FakeLoader& loader, const QString& folder, int n)
{
    writeImages(folder, n);
    auto state = bootedState(loader);
    await(state->scanFolder(folder));
    for (const auto& item : state->library())
        addPrediction(*state->database(), item.id, 0.95);
    await(state->reloadLibrary());
    return state;
}

qint64 rows(AppDatabase& db, const QString& table)
{
    return db.read([table](Connection& c) { return *c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM ") + table); })
        .result();
}

const QStringList kDataTables = {
    QStringLiteral("apply_log"),
    QStringLiteral("review_actions"),
    QStringLiteral("predictions"),
    QStringLiteral("file_aliases"),
    QStringLiteral("face_assignments"),
    QStringLiteral("face_observations"),
    QStringLiteral("persons"),
    QStringLiteral("files"),
    QStringLiteral("runs"),
};

} // namespace

TEST(Apply, BeforeAnyFolderIsChosenNothingRuns)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    EXPECT_FALSE(await(state->runApply(false, false, true)).has_value());
    EXPECT_FALSE(state->applyProgress().has_value());
    EXPECT_FALSE(state->lastApplyReport().has_value());
}

TEST(Apply, DryThenRealRun)
{
    SinkGuard notifications;
    TempDir dir;
    FakeLoader loader;
    auto state = libraryOf(loader, dir.file(QStringLiteral("Scans")), 3);
    ASSERT_EQ(state->organizedFolder(), dir.file(QStringLiteral("Organized")));

    QList<std::optional<ApplyProgress>> progress;
    QObject::connect(state.get(), &AppState::applyProgressChanged, [&] { progress.append(state->applyProgress()); });
    const auto dry = await(state->runApply(true, false, true));
    ASSERT_TRUE(dry.has_value());
    EXPECT_EQ(progress.value(0), (ApplyProgress { 0, 3, QString() }));
    EXPECT_FALSE(state->applyProgress().has_value());
    EXPECT_TRUE(state->lastDryRun());
    EXPECT_EQ(state->lastApplyReport(), dry);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Apply), StepStatus::Pending);
    EXPECT_TRUE(notifications.sink->posts.isEmpty());
    EXPECT_FALSE(QDir(dir.file(QStringLiteral("Organized"))).exists());
    EXPECT_EQ(dry->copied, 3);
    EXPECT_EQ(state->stats().applied, 0);

    const auto real = await(state->runApply(false, false, true));
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(real->copied, 3);
    // The counts under the sheet follow the run without a reload of their own.
    EXPECT_EQ(state->stats().applied, 3);
    EXPECT_FALSE(state->lastDryRun());
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Apply), StepStatus::Complete);
    ASSERT_EQ(notifications.sink->posts.size(), 1);
    EXPECT_EQ(notifications.sink->posts[0],
        (QStringList { QStringLiteral("Tavik"), QStringLiteral("Apply finished"),
            QStringLiteral("copied: 3  skipped: 0  rotated: 0  errors: 0") }));
}

// An output folder that cannot be made stops the run before the plan and the first copy,
// with one sentence for the landing, and one line in the log; a dry run looks and makes
// nothing. Another folder then clears it, and a real run remembers its folder for the next
// start.
TEST(Apply, AnOutputFolderThatCannotBeMadeStopsTheRunBeforeTheFirstCopy)
{
    SinkGuard notifications;
    TempDir dir;
    FakeLoader loader;
    auto state = libraryOf(loader, dir.file(QStringLiteral("Scans")), 3);
    writeBytes(dir.file(QStringLiteral("a-file")), "not a folder");
    const QString blocked = dir.file(QStringLiteral("a-file/Organized"));
    const QString sentence = QStringLiteral("Tavik cannot create %1: Not a directory").arg(blocked);
    state->setOrganizedFolder(blocked);

    for (const bool dryRun : { true, false }) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        QList<std::optional<ApplyProgress>> progress;
        const auto watch = QObject::connect(
            state.get(), &AppState::applyProgressChanged, [&] { progress.append(state->applyProgress()); });
        EXPECT_FALSE(await(state->runApply(dryRun, false, true)).has_value());
        QObject::disconnect(watch);
        EXPECT_TRUE(progress.isEmpty());
        ASSERT_TRUE(state->applyFailure().has_value());
        EXPECT_EQ(*state->applyFailure(), (AppState::ApplyFailure { blocked, sentence, dryRun }));
        EXPECT_FALSE(state->lastApplyReport().has_value());
        EXPECT_FALSE(state->applyRunning());
    }
    EXPECT_EQ(logContents().count(QStringLiteral("ERROR apply stopped before the first copy: ") + sentence), 2)
        << logContents().toStdString();
    EXPECT_EQ(rows(*state->database(), QStringLiteral("apply_log")), 0);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Apply), StepStatus::Pending);
    EXPECT_TRUE(notifications.sink->posts.isEmpty());
    EXPECT_TRUE(state->preferences()->organizedPath().isEmpty());

    // Another folder: the failure is gone; a real run makes it and keeps it for next time.
    const QString out = dir.file(QStringLiteral("New/Organized"));
    state->setOrganizedFolder(out);
    EXPECT_FALSE(state->applyFailure().has_value());
    const auto report = await(state->runApply(false, false, true));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->copied, 3);
    EXPECT_EQ(state->preferences()->organizedPath(), out);
    AppState nextStart;
    EXPECT_EQ(nextStart.organizedFolder(), out);
}

// Every refusal is decided before anything is made or stored. A folder inside any folder
// the library scanned, the first as well as the last, stops the run with its reason and
// neither it nor a parent of it is made; a library file's folder recorded without a scanned
// folder (by a version that kept none) is refused by the applier, before it makes anything,
// with the same landing. A refused folder stored by an earlier version is not offered at
// the next start.
TEST(Apply, ARefusedFolderIsNeitherMadeNorStored)
{
    TempDir dir;
    FakeLoader loader;
    const QString first = dir.file(QStringLiteral("First"));
    const QString last = dir.file(QStringLiteral("Last"));
    writeImages(first, 2);
    writeImages(last, 2);
    auto state = bootedState(loader);
    await(state->scanFolder(first));
    await(state->scanFolder(last));
    EXPECT_EQ(state->scannedRoots(), (QStringList { last, first }));
    const QString legacy = dir.file(QStringLiteral("Legacy"));
    QDir().mkpath(legacy);
    addFile(*state->database(), legacy + QStringLiteral("/old.jpg"));

    const QString outside = QStringLiteral("The destination must lie outside the ingested folder %1.");
    const struct {
        QString folder;
        QString sentence;
    } refused[] = {
        { first + QStringLiteral("/Sorted/Out"), outside.arg(first) },
        { last + QStringLiteral("/Organized"), outside.arg(last) },
        { legacy + QStringLiteral("/Out"),
            QStringLiteral("The output folder %1 lies inside a scanned folder (it holds %2); "
                           "choose a folder outside the scanned folders")
                .arg(legacy + QStringLiteral("/Out"), legacy + QStringLiteral("/old.jpg")) },
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.folder.toStdString());
        state->setOrganizedFolder(r.folder);
        EXPECT_FALSE(await(state->runApply(false, false, true)).has_value());
        EXPECT_EQ(state->applyFailure(), (AppState::ApplyFailure { r.folder, r.sentence, false }));
        EXPECT_FALSE(QFileInfo::exists(r.folder));
        EXPECT_FALSE(QFileInfo::exists(first + QStringLiteral("/Sorted")));
        EXPECT_TRUE(state->preferences()->organizedPath().isEmpty());
    }
    EXPECT_EQ(rows(*state->database(), QStringLiteral("apply_log")), 0);

    // As an earlier version stored it: checked at the next start, against every scanned
    // folder once the store is open, and not offered.
    for (const QString& stored : { first + QStringLiteral("/Sorted/Out"), QStringLiteral("/proc/tavik-out") }) {
        SCOPED_TRACE(stored.toStdString());
        state->preferences()->setOrganizedPath(stored);
        state.reset();
        state = std::make_unique<AppState>(loader.factory());
        await(state->bootstrap());
        spinUntil([&] { return !state->classifierLoading(); });
        EXPECT_FALSE(state->organizedFolder().has_value());
        EXPECT_EQ(state->scannedRoots(), (QStringList { last, first }));
    }
    EXPECT_FALSE(QFileInfo::exists(first + QStringLiteral("/Sorted")));
}

// Two applies would write the same ".partial" files: the second is refused.
TEST(Apply, ASecondApplyWhileOneRunsIsRefused)
{
    SinkGuard notifications;
    TempDir dir;
    FakeLoader loader;
    auto state = libraryOf(loader, dir.file(QStringLiteral("Scans")), 3);
    state->startApply(false, false, true);
    EXPECT_TRUE(state->applyRunning());
    EXPECT_FALSE(await(state->runApply(false, false, true)).has_value());
    EXPECT_TRUE(logContents().contains(QLatin1String("WARN  runApply refused: an apply is already running")));
    spinUntil([&] { return !state->applyRunning(); });
    EXPECT_EQ(state->lastApplyReport()->copied, 3);
    EXPECT_EQ(notifications.sink->posts.size(), 1);
}

// Start fresh stops a running apply: the notification and the log say that it stopped and how
// far it got. Another connection holds the store's write lock, so the apply waits at its
// first write; the stop is requested there, then the lock is given up.
TEST(Apply, AStoppedApplySaysThatItStopped)
{
    SinkGuard notifications;
    TempDir dir;
    FakeLoader loader;
    auto state = libraryOf(loader, dir.file(QStringLiteral("Scans")), 40);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(state->supportFolder() + QStringLiteral("/state.db")).constData(), &other),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<bool> holding { true };
    AppState* gui = state.get();
    Connection::setBusyObserver([&] {
        if (!holding.exchange(false))
            return;
        QMetaObject::invokeMethod(
            gui,
            [&] {
                gui->startStartFresh();
                sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
            },
            Qt::QueuedConnection);
    });
    state->startApply(false, false, true);
    EXPECT_TRUE(spinUntil([&] { return !state->applyRunning() && !state->organizedFolder(); }));
    Connection::setBusyObserver({});
    if (holding)
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    ASSERT_EQ(notifications.sink->posts.size(), 1);
    EXPECT_EQ(notifications.sink->posts[0],
        (QStringList { QStringLiteral("Tavik"), QStringLiteral("Apply stopped"),
            QStringLiteral("stopped after 0 of 40 files  copied: 0  skipped: 0  rotated: 0  errors: 0") }));
    EXPECT_EQ(logContents().count(QLatin1String(
                  "INFO  apply stopped after 0 of 40 files: copied: 0  skipped: 0  rotated: 0  errors: 0")),
        1)
        << logContents().toStdString();
}

// A finished apply is reported even when the list cannot be reloaded afterwards.
TEST(Apply, AFailedReloadAfterTheRunStillReturnsTheReport)
{
    SinkGuard notifications;
    TempDir dir;
    FakeLoader loader;
    auto state = libraryOf(loader, dir.file(QStringLiteral("Scans")), 2);
    auto db = state->database();
    bool broken = false;
    QObject::connect(state.get(), &AppState::applyProgressChanged, [&] {
        // Once the plan is built, break the listing (and only the listing).
        if (!broken && state->applyProgress()) {
            broken = true;
            db->write(
                [](Connection& c) { c.execute(QStringLiteral("ALTER TABLE files RENAME COLUMN ext TO ext_gone")); });
        }
    });
    const auto report = await(state->runApply(false, false, true));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->copied, 2);
    EXPECT_EQ(state->lastApplyReport(), report);
    EXPECT_TRUE(logContents().contains(QLatin1String("ERROR apply: library reload failed: ")));
    EXPECT_FALSE(logContents().contains(QLatin1String("ERROR apply failed")));
}

TEST(StartFresh, EmptiesEveryTableAndTheThumbnailsAndResetsTheState)
{
    TempDir dir;
    FakeLoader loader;
    auto state = libraryOf(loader, dir.file(QStringLiteral("Scans")), 2);
    auto& db = *state->database();
    const qint64 id = state->library().first().id;
    await(state->recordDecision({ id }, ReviewActionKind::Accept));
    db.insertFaceObservations(id, { NewFaceObservation { FaceBBox { 0, 0, 1, 1 }, { 1.0f, 0.0f }, 1.0 } })
        .waitForFinished();
    const qint64 person = db.upsertPerson(QStringLiteral("Anna")).result();
    db.assignFace(db.allFaceObservations(true).result().first().id, person, 1.0, AssignmentSource::Manual)
        .waitForFinished();
    db.upsertFile(state->library().first().sha256, dir.file(QStringLiteral("Scans/more/copy.jpg")), 1, 0,
          QStringLiteral("jpg"), {}, QStringLiteral("2030-01-01T00:00:00Z"), {})
        .waitForFinished();
    await(state->runApply(false, false, true));
    state->setFocusOpen(true);
    state->setApplySheetOpen(true);
    state->setEpsonFotoLogic(false);
    const Thresholds thresholds { 0.9, 0.5, 0.2 };
    state->setThresholds(thresholds);
    for (const auto& table : kDataTables)
        ASSERT_GT(rows(db, table), 0) << table.toStdString();
    ASSERT_FALSE(QDir(state->thumbCache()).isEmpty());

    PipelineModel* oldPipeline = state->pipeline();
    await(state->startFresh());
    for (const auto& table : kDataTables)
        EXPECT_EQ(rows(db, table), 0) << table.toStdString();
    EXPECT_TRUE(QDir(state->thumbCache()).exists());
    EXPECT_TRUE(QDir(state->thumbCache()).isEmpty());
    EXPECT_TRUE(state->library().isEmpty());
    EXPECT_FALSE(state->organizedFolder().has_value());
    EXPECT_FALSE(state->sourceFolder().has_value());
    EXPECT_TRUE(state->undoStack().isEmpty());
    EXPECT_FALSE(state->lastApplyReport().has_value());
    EXPECT_FALSE(state->applySheetOpen());
    EXPECT_TRUE(state->focusOpen());
    EXPECT_NE(state->pipeline(), oldPipeline);
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Ingest);
    for (auto step : allPipelineSteps())
        EXPECT_EQ(state->pipeline()->statusOf(step), StepStatus::Pending);
    EXPECT_EQ(state->thresholds(), thresholds);
    EXPECT_FALSE(state->epsonFotoLogic());
    EXPECT_TRUE(state->hasDatabase());
    EXPECT_EQ(state->ingest(), IngestProgress {});
}

// The text index is emptied with the predictions: nothing of it stays behind (deleting row
// by row leaves what it marked deleted in its tables), it still agrees with its rows, and
// it follows the rows written afterwards.
TEST(StartFresh, EmptiesTheTextIndexAndKeepsItWorking)
{
    TempDir dir;
    FakeLoader loader;
    auto state = libraryOf(loader, dir.file(QStringLiteral("Scans")), 12);
    auto& db = *state->database();
    // Texts long enough for the index's three-character pieces, each in its own write.
    const qint64 run = db.startRun(QStringLiteral("process")).result();
    for (const auto& item : state->library()) {
        Prediction p;
        p.category = QStringLiteral("travel");
        p.sublabel = QStringLiteral("beach-%1").arg(item.id);
        p.caption = QStringLiteral("a day at the beach number %1").arg(item.id);
        p.confidence = 0.9;
        db.insertPrediction(item.id, run, QStringLiteral("ok"), p, std::nullopt, std::nullopt, std::nullopt,
              QStringLiteral("fake-model"), QStringLiteral("v5-exemplars"))
            .waitForFinished();
    }
    ASSERT_GT(rows(db, QStringLiteral("predictions_text_idx")), 0);
    await(state->startFresh());
    EXPECT_EQ(rows(db, QStringLiteral("predictions_text_idx")), 0);
    EXPECT_EQ(rows(db, QStringLiteral("predictions_text_docsize")), 0);
    // Only the index's two records of its own: the averages and its (empty) structure.
    EXPECT_EQ(rows(db, QStringLiteral("predictions_text_data")), 2);
    const auto integrity = [&db] {
        db.write([](Connection& c) {
              c.execute(QStringLiteral("INSERT INTO predictions_text(predictions_text, rank) "
                                       "VALUES ('integrity-check', 1)"));
          }).waitForFinished();
    };
    EXPECT_NO_THROW(integrity());
    EXPECT_EQ(
        db.read([](Connection& c) {
              return *c.fetchInt64(QStringLiteral(
                  "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'predictions_text_%'"));
          }).result(),
        3);
    // The wipe turns foreign-key checks off only for itself.
    EXPECT_EQ(db.read([](Connection& c) { return *c.fetchInt64(QStringLiteral("PRAGMA foreign_keys")); }).result(), 1);

    const qint64 file = addFile(db, QStringLiteral("/again/beach.jpg"));
    addPrediction(db, file, 0.9);
    EXPECT_EQ(rows(db, QStringLiteral("predictions_text_docsize")), 1);
    db.write([](Connection& c) { c.execute(QStringLiteral("DELETE FROM predictions")); }).waitForFinished();
    EXPECT_EQ(rows(db, QStringLiteral("predictions_text_docsize")), 0);
    EXPECT_NO_THROW(integrity());
}

// The wipe leaves the freed pages unwritten (it would otherwise write the whole library
// again); the compaction after it must take them out of the file and the log.
TEST(StartFresh, LeavesNothingOfTheLibraryInTheDatabaseFiles)
{
    TempDir dir;
    FakeLoader loader;
    const QString folder = dir.file(QStringLiteral("Scans-of-the-summer-of-1987"));
    auto state = libraryOf(loader, folder, 40);
    auto& db = *state->database();
    const QString path = db.read([](Connection& c) {
                               return *c.fetchText(QStringLiteral("SELECT file FROM pragma_database_list "
                                                                  "WHERE name = 'main'"));
                           }).result();
    const auto holds = [&path](const QByteArray& text) {
        for (const QString& file : { path, path + QStringLiteral("-wal") }) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
                return true;
        }
        return false;
    };
    // The settings the wipe changes for itself are back afterwards.
    const auto settings = [&db] {
        return db
            .read([](Connection& c) {
                QList<qint64> values;
                for (const char* pragma : { "foreign_keys", "secure_delete", "cache_size" })
                    values << *c.fetchInt64(QStringLiteral("PRAGMA ") + QLatin1String(pragma));
                return values;
            })
            .result();
    };
    const QList<qint64> before = settings();
    const QByteArray marker = QFile::encodeName(QFileInfo(folder).fileName());
    ASSERT_TRUE(holds(marker));
    await(state->startFresh());
    EXPECT_EQ(rows(db, QStringLiteral("files")), 0);
    EXPECT_FALSE(holds(marker));
    EXPECT_EQ(settings(), before);
}

TEST(StartFresh, WithoutAThumbnailFolderNoneIsMade)
{
    FakeLoader loader;
    AppState state(loader.factory());
    QDir(state.thumbCache()).removeRecursively();
    await(state.startFresh());
    EXPECT_FALSE(QDir(state.thumbCache()).exists());
}

// A failed wipe deletes nothing, so the state keeps showing what is still there.
TEST(StartFresh, AFailedWipeKeepsTheState)
{
    TempDir dir;
    FakeLoader loader;
    auto state = libraryOf(loader, dir.file(QStringLiteral("Scans")), 2);
    state->database()
        ->write([](Connection& c) {
            c.execute(QStringLiteral("CREATE TRIGGER keep_runs BEFORE DELETE ON runs BEGIN SELECT RAISE(ABORT, "
                                     "'kept'); END"));
        })
        .waitForFinished();
    const auto thumbs = QDir(state->thumbCache()).entryList(QDir::Files);
    await(state->startFresh());
    EXPECT_TRUE(logContents().contains(QLatin1String("ERROR startFresh: DB wipe failed: ")));
    EXPECT_EQ(state->library().size(), 2);
    EXPECT_TRUE(state->organizedFolder().has_value());
    EXPECT_EQ(rows(*state->database(), QStringLiteral("files")), 2);
    EXPECT_EQ(QDir(state->thumbCache()).entryList(QDir::Files), thumbs);
    // The rollback brings back the predictions and their text index, with its trigger.
    EXPECT_EQ(rows(*state->database(), QStringLiteral("predictions")), 2);
    EXPECT_EQ(rows(*state->database(), QStringLiteral("predictions_text_docsize")), 2);
    EXPECT_EQ(state->database()
                  ->read([](Connection& c) {
                      return *c.fetchInt64(
                          QStringLiteral("SELECT COUNT(*) FROM sqlite_master "
                                         "WHERE type = 'trigger' AND name = 'predictions_text_delete'"));
                  })
                  .result(),
        1);
    EXPECT_EQ(state->database()
                  ->read([](Connection& c) { return *c.fetchInt64(QStringLiteral("PRAGMA foreign_keys")); })
                  .result(),
        1);
}

// Start fresh stops every job and waits for it, so nothing a job makes lands after the wipe.
TEST(StartFresh, DuringAScanNothingLandsAfterTheWipe)
{
    TempDir dir;
    const QString scans = dir.file(QStringLiteral("Scans"));
    writeImages(scans, 60, 64, 48);
    FakeLoader loader;
    auto state = bootedState(loader);
    state->startScan(scans);
    state->startFaceIndex();
    await(state->startFresh());
    EXPECT_FALSE(state->ingestRunning());
    EXPECT_FALSE(state->faceIndexRunning());
    // Anything still on its way would land now.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(rows(*state->database(), QStringLiteral("files")), 0);
    EXPECT_TRUE(QDir(state->thumbCache()).isEmpty());
    EXPECT_TRUE(state->library().isEmpty());
    EXPECT_EQ(state->ingest(), IngestProgress {});
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Ingest), StepStatus::Pending);
    EXPECT_FALSE(state->hubBusy().has_value());
    EXPECT_FALSE(state->faceProgress().has_value());
}

// While another apply holds the output folder, a run copies nothing and the landing says
// why; once it lets go, the next run copies everything.
TEST(Apply, AFolderAnotherApplyHoldsLandsWithTheReason)
{
    SinkGuard notifications;
    TempDir dir;
    FakeLoader loader;
    auto state = libraryOf(loader, dir.file(QStringLiteral("Scans")), 2);
    const QString out = dir.file(QStringLiteral("Organized"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QByteArray lockPath = QFile::encodeName(out + u'/' + Applier::lockFileName());
    const int held = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    EXPECT_FALSE(await(state->runApply(false, false, true)).has_value());
    ASSERT_TRUE(state->applyFailure().has_value());
    EXPECT_EQ(*state->applyFailure(),
        (AppState::ApplyFailure { out, QStringLiteral("Another apply is writing into this folder."), false }));
    EXPECT_FALSE(state->applyRunning());
    EXPECT_EQ(rows(*state->database(), QStringLiteral("apply_log")), 0);

    ::close(held);
    const auto report = await(state->runApply(false, false, true));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->copied, 2);
}
