// The face-indexing worker against a real store: progress, rows, failures, cancellation.

#include "engine/faces/face_indexer.h"
#include "face_helpers.h"
#include "ingest_helpers.h"
#include "model/errors.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <climits>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tavik;
using tavik::test::faceFixture;
using tavik::test::TempDir;

namespace {

// Owns a temporary folder and a store opened inside it; each file a test adds is recorded there as
// a scan would record it, and `files` and `scanRun` carry state across addFile calls.
struct IndexerFixture {
    IndexerFixture() { db = AppDatabase::open(dir.file(QStringLiteral("state.db"))); }

    // Records a file in the store; `from` is copied to it ("portrait": a one-face photo),
    // or `bytes` written.
    qint64 addFile(const QString& name, const QString& from, const QByteArray& bytes = {})
    {
        const QString path = dir.file(name);
        if (from == QLatin1String("portrait"))
            test::writePortrait(path);
        else if (!from.isEmpty())
            EXPECT_TRUE(QFile::copy(from, path));
        else {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // A made-up hash from the per-fixture counter, in hex padded to 64 characters (the third
        // file gets 63 zeros and then 3), so every file's hash is distinct without hashing its
        // content.
        const QString sha = QString::number(++files, 16).rightJustified(64, QLatin1Char('0'));
        const qint64 id = db->upsertFile(sha, path, 1, 1, QStringLiteral("jpg"), std::nullopt,
                                QStringLiteral("2026-01-01T00:00:00Z"), std::nullopt)
                              .result();
        // As a scan of the folder records it: what it saw there, which readers check.
        if (scanRun == 0) {
            // One scan run per fixture, started by the first file and rooted at the temporary
            // folder, holds the identities of all the files added.
            scanRun = db->startRun(QStringLiteral("scan")).result();
            db->setRunRoot(scanRun, dir.path()).waitForFinished();
        }
        struct stat st { };
        // The stat comes after the bytes are written, so the recorded identity matches the file
        // the indexer later opens.
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        db->recordIdentities(scanRun, { { id, path, FileIdentity::of(st) } }).waitForFinished();
        return id;
    }

    qint64 count(const QString& where) const
    {
        // `where` is pasted into the SQL as given; value_or(-1) makes a missing result show as -1
        // rather than as a count of zero.
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM face_observations WHERE ") + where;
        return db->read([sql](Connection& c) { return c.fetchInt64(sql).value_or(-1); }).result();
    }

    FaceIndexer::Progress recorder()
    {
        // The callback keeps `this`, so the fixture has to outlive every indexAll it is passed to.
        return [this](const FaceIndexProgress& p) { reports.append(p); };
    }

    TempDir dir;
    std::shared_ptr<AppDatabase> db;
    QList<FaceIndexProgress> reports;
    int files = 0;
    qint64 scanRun = 0;
};

} // namespace

TEST(FaceIndexerTest, NothingPendingReportsUpToDateThenDone)
{
    IndexerFixture f;
    // With nothing pending the job reports only "up to date" and "Done", both with zero counts,
    // and writes no rows.
    FaceIndexer(f.db).indexAll(f.recorder(), {});
    const QList<FaceIndexProgress> expected
        = { { 0, 0, QStringLiteral("Faces are up to date"), false }, { 0, 0, QStringLiteral("Done"), false } };
    EXPECT_EQ(f.reports, expected);
    EXPECT_EQ(f.count(QStringLiteral("1")), 0);
}

TEST(FaceIndexerTest, SevenFilesReportAfterFirstSixthAndLast)
{
    IndexerFixture f;
    f.addFile(QStringLiteral("a.png"), QStringLiteral("portrait"));
    f.addFile(QStringLiteral("b.jpg"), faceFixture(QStringLiteral("detect-512.jpg")));
    for (int i = 0; i < 5; ++i)
        f.addFile(QStringLiteral("text%1.jpg").arg(i), {}, "not a picture\n");

    // Reports come after the first file, the sixth and the last: one face from the portrait, three
    // more from the group photo, and none from the five text files, so 4 from the sixth on.
    FaceIndexer(f.db).indexAll(f.recorder(), {});
    const QList<FaceIndexProgress> expected = {
        { 0, 7, QStringLiteral("Detecting faces"), false },
        { 1, 7, QStringLiteral("1 faces in 1 files"), false },
        { 6, 7, QStringLiteral("4 faces in 6 files"), false },
        { 7, 7, QStringLiteral("4 faces in 7 files"), false },
        { 7, 7, QStringLiteral("Indexed 4 faces in 7 files"), false },
    };
    EXPECT_EQ(f.reports, expected);
    // Rows with 129 elements are real faces: 1 from the portrait and 3 from the group photo.
    EXPECT_EQ(f.count(QStringLiteral("element_count = 129")), 4);
    // The text files with a picture's name are marked as indexed, so the next job is idle.
    EXPECT_EQ(f.count(QStringLiteral("element_count = 0 AND length(embedding) = 0 AND bbox_w = 0")), 5);
    // No row gets a detection quality.
    EXPECT_EQ(f.count(QStringLiteral("detect_quality IS NOT NULL")), 0);
    f.reports.clear();
    FaceIndexer(f.db).indexAll(f.recorder(), {});
    EXPECT_EQ(f.reports.first().message, QStringLiteral("Faces are up to date"));
}

TEST(FaceIndexerTest, AFileDeeperThanPathMaxIsRead)
{
    IndexerFixture f;
    test::writePortrait(f.dir.file(QStringLiteral("portrait.jpg")));
    QFile portrait(f.dir.file(QStringLiteral("portrait.jpg")));
    ASSERT_TRUE(portrait.open(QIODevice::ReadOnly));
    const QByteArray bytes = portrait.readAll();
    const QString deep = test::writeDeep(f.dir.path(), QByteArray(200, 'd'), 25, "portrait.jpg", bytes);
    // The assertion checks that the path really is longer than PATH_MAX, so the face row below
    // shows the indexer reaching a file a single path open could not.
    ASSERT_GT(QFile::encodeName(deep).size(), PATH_MAX);
    // Recorded by its content alone, as the version before recorded files.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // Unlike addFile, this records no scan identity, so the indexer has only the stored path to go
    // on.
    const qint64 id = f.db->upsertFile(sha, deep, 1, 1, QStringLiteral("jpg"), std::nullopt,
                              QStringLiteral("2026-01-01T00:00:00Z"), std::nullopt)
                          .result();

    FaceIndexer(f.db).indexAll(f.recorder(), {});
    EXPECT_EQ(f.count(QStringLiteral("file_id = %1 AND element_count = 129").arg(id)), 1);
}

TEST(FaceIndexerTest, UnreadableFileGetsNoRowAndIsTriedAgain)
{
    IndexerFixture f;
    const qint64 gone = f.addFile(QStringLiteral("gone.jpg"), QStringLiteral("portrait"));
    // Renaming it away before the job leaves its record in place but makes its path unreadable.
    ASSERT_TRUE(QFile::rename(f.dir.file(QStringLiteral("gone.jpg")), f.dir.file(QStringLiteral("away"))));

    FaceIndexer(f.db).indexAll(f.recorder(), {});
    // No row at all, not even an empty one, so the file stays pending.
    EXPECT_EQ(f.count(QStringLiteral("1")), 0);
    EXPECT_EQ(f.reports.last().message, QStringLiteral("Indexed 0 faces in 0 files"));
    // The job's end counts it, for the views to say.
    EXPECT_EQ(f.reports.last().unreadable, 1);
    EXPECT_TRUE(test::logContents().contains(QStringLiteral("face index failed for gone.jpg: cannot read")));

    // Back at its path, the next job finds it.
    ASSERT_TRUE(QFile::rename(f.dir.file(QStringLiteral("away")), f.dir.file(QStringLiteral("gone.jpg"))));
    FaceIndexer(f.db).indexAll(f.recorder(), {});
    EXPECT_EQ(f.count(QStringLiteral("file_id = %1 AND element_count = 129").arg(gone)), 1);
}

TEST(FaceIndexerTest, FailureOnSecondFaceStoresNothingForTheFile)
{
    IndexerFixture f;
    const qint64 id = f.addFile(QStringLiteral("group.jpg"), faceFixture(QStringLiteral("detect-512.jpg")));
    FaceIndexer failing(f.db);
    // The hook throws on face 1, the second of the group photo's three, after face 0 has been
    // handled; the count of zero shows that face was not kept either.
    failing.setFaceHook([](const QString&, int face) {
        if (face == 1)
            throw AppError(QStringLiteral("Test"), 1, QStringLiteral("feature print failed"));
    });
    failing.indexAll(f.recorder(), {});
    EXPECT_EQ(f.count(QStringLiteral("1")), 0);
    EXPECT_TRUE(test::logContents().contains(QStringLiteral("face index failed for group.jpg: feature print failed")));

    // A plain job afterwards stores all three faces, so the failed file had stayed pending.
    FaceIndexer(f.db).indexAll(f.recorder(), {});
    EXPECT_EQ(f.count(QStringLiteral("file_id = %1").arg(id)), 3);
}

TEST(FaceIndexerTest, CancelDuringThirdOfTenFinishesItThenStops)
{
    IndexerFixture f;
    QList<qint64> ids;
    for (int i = 0; i < 10; ++i)
        ids << f.addFile(QStringLiteral("p%1.png").arg(i), QStringLiteral("portrait"));
    std::stop_source stop;
    FaceIndexer indexer(f.db);
    // The stop is requested while p2.png, the third file, is handled; the job finishes that file
    // and throws CancelledError before starting a fourth.
    indexer.setFaceHook([&](const QString& path, int) {
        if (path.endsWith(QStringLiteral("p2.png")))
            stop.request_stop();
    });
    EXPECT_THROW(indexer.indexAll(f.recorder(), stop.get_token()), CancelledError);
    // Canceled at 3 of 10, with three rows stored, the last of them for p2.
    const FaceIndexProgress canceled { 3, 10, QStringLiteral("Canceled"), true };
    EXPECT_EQ(f.reports.last(), canceled);
    EXPECT_EQ(f.count(QStringLiteral("1")), 3);
    EXPECT_EQ(f.count(QStringLiteral("file_id = %1").arg(ids[2])), 1);

    f.reports.clear();
    FaceIndexer(f.db).indexAll(f.recorder(), {});
    // The next job counts only the seven files never reached as pending.
    EXPECT_EQ(f.reports.first(), (FaceIndexProgress { 0, 7, QStringLiteral("Detecting faces"), false }));
}

TEST(FaceIndexerTest, MissingModelsFailTheJobAndTouchNothing)
{
    IndexerFixture f;
    f.addFile(QStringLiteral("a.png"), QStringLiteral("portrait"));
    const QByteArray saved = qgetenv("TAVIK_FACE_MODELS");
    // Points the model lookup at a folder that does not exist; the saved value is restored after
    // the try so later tests load the real models, and a saved value that was empty ends up unset.
    qputenv("TAVIK_FACE_MODELS", f.dir.file(QStringLiteral("no-models")).toUtf8());
    try {
        FaceIndexer(f.db).indexAll(f.recorder(), {});
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.domain(), QStringLiteral("FaceModels"));
    }
    if (saved.isEmpty())
        qunsetenv("TAVIK_FACE_MODELS");
    else
        qputenv("TAVIK_FACE_MODELS", saved);
    // The job failed before its first report and before writing any row.
    EXPECT_TRUE(f.reports.isEmpty());
    EXPECT_EQ(f.count(QStringLiteral("1")), 0);
    EXPECT_TRUE(test::logContents().contains(QStringLiteral("face index cannot start: face model file")));
}
