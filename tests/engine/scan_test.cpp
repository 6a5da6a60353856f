/*
 * Tests Ingestor::scan, which walks a source folder, hashes each file, records it in the files,
 * file_aliases and runs tables, makes thumbnails and reports IngestProgress through the fixture.
 * The fixture's reports list keeps every report in order. Most tests act from f.onReport at a
 * chosen report to remove a file, take the database lock, request a stop or swap a folder for a
 * link while the scan runs. That report is typically the first Hashing report, with processed 0,
 * which comes after the walk has listed the files, or a later count. Results are checked through
 * the returned ScannedFile list, the last report, table rows, thumbnail files and the log.
 */
#include "engine/imaging/thumbnailer.h"
#include "ingest_helpers.h"
#include "model/classifier.h"
#include "model/errors.h"
#include "plan_store_helpers.h"
#include "support/test_images.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <atomic>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Writes count images named img0.jpg, img1.jpg and so on into the source folder, each with a
// different width so no two share a hash; equal content would otherwise fold them into one files
// row plus an alias.
void writeFiles(const IngestFixture& f, int count)
{
    for (int i = 0; i < count; ++i) {
        ImageOptions opts;
        opts.width = 8 + i; // distinct content per file
        writeImage(f.source(QString("img%1.jpg").arg(i)), opts);
    }
}

} // namespace

TEST(Scan, EmptyFolder)
{
    IngestFixture f;
    // An empty folder still goes through all three phases, each report with zero counts, and still
    // leaves one run row with status ok.
    EXPECT_TRUE(f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token()).isEmpty());
    const QList<IngestProgress> want {
        { IngestPhase::Walking, 0, 0, "Walking " + f.sourceRoot(), std::nullopt },
        { IngestPhase::Hashing, 0, 0, "Found 0 files", std::nullopt },
        { IngestPhase::Done, 0, 0, "Scanned 0 files", std::nullopt },
    };
    EXPECT_EQ(f.reports, want);
    EXPECT_EQ(f.rows("SELECT kind, status FROM runs"), QStringList { "kind=scan|status=ok" });
}

TEST(Scan, ProgressCadence)
{
    // Each case pairs a file count with the processed values of its Hashing reports. There is a
    // report after the first file, then one every fifth file (1, 6, 11), and one at the last file.
    // When the last falls on the cadence it is given once, as with 11; when it does not, it comes
    // on its own, as 7 after 6 or 5 after 1.
    const std::pair<int, QList<qint64>> cases[]
        = { { 7, { 1, 6, 7 } }, { 5, { 1, 5 } }, { 1, { 1 } }, { 11, { 1, 6, 11 } } };
    for (const auto& [n, want] : cases) {
        IngestFixture f;
        writeFiles(f, n);
        const auto result = f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
        EXPECT_EQ(result.size(), n);
        EXPECT_EQ(processedCounts(f.reports, IngestPhase::Hashing), want) << n;
        EXPECT_EQ(
            f.reports.last(), (IngestProgress { IngestPhase::Done, n, n, QString("Scanned %1 files").arg(n), {} }));
        // Every file has distinct content, so each gets its own thumbnail.
        EXPECT_EQ(f.thumbnailFiles().size(), n);
    }
}

TEST(Scan, RecordsHashesAliasesHintsAndThumbnailsOnce)
{
    IngestFixture f;
    QDir(f.sourceRoot()).mkpath("1987/Summer trip");
    QDir(f.sourceRoot()).mkpath("copy");
    writeImage(f.source("1987/Summer trip/img001.jpg"));
    // The copy has the same bytes, so it becomes an alias of the first file's row rather than a
    // second row; top.png is not an image at all.
    QFile::copy(f.source("1987/Summer trip/img001.jpg"), f.source("copy/img001.jpg"));
    writeBytes(f.source("top.png"), "not really a png");

    const auto result = f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
    ASSERT_EQ(result.size(), 3);
    QHash<QString, qint64> ids;
    for (const auto& r : result)
        ids[QDir(f.sourceRoot()).relativeFilePath(r.path)] = r.id;
    // Both paths map to the same id, and the tables hold two files rows (the shared content and
    // top.png) and one alias.
    EXPECT_EQ(ids["copy/img001.jpg"], ids["1987/Summer trip/img001.jpg"]);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM files"), 2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM file_aliases"), 1);

    const QString sha
        = QString::fromLatin1(QCryptographicHash::hash("not really a png", QCryptographicHash::Sha256).toHex());
    // The text is 16 bytes long. The extension and MIME type come from the name alone, and a file
    // directly in the source root gets no folder hint.
    EXPECT_EQ(f.rows("SELECT sha256, ext, mime, folder_hint, size_bytes FROM files WHERE source_path LIKE '%top.png'"),
        QStringList { "sha256=" + sha + "|ext=png|mime=image/png|folder_hint=NULL|size_bytes=16" });
    // Which of the two equal files becomes the row depends on walk order, so the expected hint is
    // taken from whichever path was recorded.
    const QString firstPath = f.rows("SELECT source_path FROM files WHERE source_path LIKE '%img001.jpg'").value(0);
    const QString hint = firstPath.contains("copy/") ? "copy" : "1987 / Summer trip";
    EXPECT_EQ(f.rows("SELECT folder_hint FROM files WHERE source_path LIKE '%img001.jpg'"),
        QStringList { "folder_hint=" + hint });
    // One thumbnail for the shared content; none for the file that is no image.
    EXPECT_EQ(f.thumbnailFiles(), QStringList { QString("%1_256.jpg").arg(ids["copy/img001.jpg"]) });
}

TEST(Scan, FolderHints)
{
    // The hint is the folders between the root and the file, joined with " / ".
    EXPECT_EQ(
        Ingestor::folderHint("/Users/x/Scans/1987/Summer trip/img001.jpg", "/Users/x/Scans"), "1987 / Summer trip");
    // A file directly in the root, or one outside it, gets no hint.
    EXPECT_EQ(Ingestor::folderHint("/Users/x/Scans/img002.jpg", "/Users/x/Scans"), std::nullopt);
    EXPECT_EQ(Ingestor::folderHint("/Elsewhere/a/b.jpg", "/Users/x/Scans"), std::nullopt);
    // The path is normalised first: "." and empty parts drop out and "b/.." cancels, leaving a and
    // c.
    EXPECT_EQ(Ingestor::folderHint("/Users/x/Scans/./a//b/../c/d.jpg", "/Users/x/Scans"), "a / c");
}

TEST(Scan, VanishedFileIsLoggedAndLeftOut)
{
    IngestFixture f;
    writeFiles(f, 3);
    // The first Hashing report, with processed 0, comes after the walk has listed img1.jpg, so the
    // file is gone by the time its turn to be hashed comes.
    f.onReport = [&](const IngestProgress& p) {
        if (p.phase == IngestPhase::Hashing && p.processed == 0)
            QFile::remove(f.source("img1.jpg"));
    };
    const auto result = f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
    EXPECT_EQ(result.size(), 2);
    EXPECT_EQ(f.reports.last().message, "Scanned 2 files, 1 could not be recorded");
    // The counts travel with the scan's end, for the views to say them.
    EXPECT_EQ(f.reports.last().notRecorded, 1);
    EXPECT_EQ(f.reports.last().unreadPaths, 0);
    // processed counts files attempted, so the final report still says 3 although only two files
    // were recorded.
    EXPECT_EQ(processedCounts(f.reports, IngestPhase::Hashing), (QList<qint64> { 1, 3 }));
    const QString log = logContents();
    EXPECT_TRUE(log.contains("WARN  hash failed for img1.jpg: Could not read img1.jpg: No such file or directory"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("WARN  scan finished with errors: 1 of 3 files could not be recorded"))
        << log.toStdString();
}

// Another program holds the database's write lock (and writes) while the scan is in its
// file loop; the lock is given up only once the scan's write is waiting for it.
TEST(Scan, WaitsForALockAnotherConnectionHolds)
{
    IngestFixture f;
    writeFiles(f, 3);
    // A second SQLite connection to the same state.db plays the other program.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(f.dir.file("state.db")).constData(), &other), SQLITE_OK);
    std::atomic<int> waits { 0 };
    std::atomic<bool> holding { false };
    f.onReport = [&](const IngestProgress& p) {
        // After the first file, the other connection begins an immediate transaction, which takes
        // the write lock, and writes a runs row.
        if (p.phase == IngestPhase::Hashing && p.processed == 1) {
            ASSERT_EQ(sqlite3_exec(other,
                          "BEGIN IMMEDIATE; INSERT INTO runs(kind, started_at) VALUES ('process', 'elsewhere')",
                          nullptr, nullptr, nullptr),
                SQLITE_OK);
            holding = true;
        }
    };
    // The busy observer runs each time a connection waits on a lock. The exchange lets only the
    // first wait commit the other's transaction, so the lock is released exactly when the scan is
    // blocked on it.
    Connection::setBusyObserver([&] {
        ++waits;
        if (holding.exchange(false))
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    std::optional<QList<Ingestor::ScannedFile>> result;
    EXPECT_NO_THROW(result = f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token()));
    Connection::setBusyObserver({});
    // If no wait ever happened, the transaction is still open and is rolled back before the
    // connection is closed.
    if (holding)
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_GE(waits.load(), 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 3);
    EXPECT_EQ(f.reports.last().message, "Scanned 3 files");
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM files"), 3);
    // The scan's run row was written before the other's, so it has the lower id, and the other's
    // committed row keeps its own status.
    EXPECT_EQ(f.rows("SELECT kind, status FROM runs ORDER BY id"),
        (QStringList { "kind=scan|status=ok", "kind=process|status=running" }));
}

TEST(Scan, CancelInTheFileLoop)
{
    IngestFixture f;
    writeFiles(f, 4);
    f.onReport = [&](const IngestProgress& p) {
        // Stopping after the first file makes scan throw CancelledError from its file loop.
        if (p.phase == IngestPhase::Hashing && p.processed == 1)
            f.stop.request_stop();
    };
    EXPECT_THROW(f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token()), CancelledError);
    // The end report gives one file processed of four and the run is marked canceled. The file
    // already recorded stays, but no thumbnails exist, since they are made after the loop.
    EXPECT_EQ(f.reports.last(), (IngestProgress { IngestPhase::Done, 1, 4, "Canceled", {} }));
    EXPECT_EQ(f.rows("SELECT status FROM runs"), QStringList { "status=canceled" });
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM files"), 1);
    EXPECT_TRUE(f.thumbnailFiles().isEmpty());
}

TEST(Scan, CancelInTheThumbnailPass)
{
    IngestFixture f;
    writeFiles(f, 4);
    f.onReport = [&](const IngestProgress& p) {
        // A stop requested after the last file is hashed lands in the thumbnail pass. The scan
        // still returns all four files and an ok run; it only skips the thumbnails.
        if (p.phase == IngestPhase::Hashing && p.processed == 4)
            f.stop.request_stop();
    };
    const auto result = f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
    EXPECT_EQ(result.size(), 4);
    EXPECT_EQ(f.reports.last().message, "Scanned 4 files");
    EXPECT_EQ(f.rows("SELECT status FROM runs"), QStringList { "status=ok" });
    EXPECT_TRUE(f.thumbnailFiles().isEmpty());
}

TEST(Scan, FilesDeeperThanPathMaxAreScannedAndWhatCannotBeReadIsCounted)
{
    struct Case {
        const char* what;
        QByteArray name;
        int levels;
    };
    // Long names over few levels, and one-letter names over more levels than the walk
    // keeps folders open.
    const Case cases[] = { { "long names", QByteArray(200, 'd'), 25 }, { "many levels", "d", 2100 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IngestFixture f;
        writeImage(f.source("top.jpg"));
        // deep.jpg is written outside the source with its own size, so its content differs from
        // top.jpg and its hash matches only the deep copy. writeDeep returns that copy's full
        // path.
        writeImage(f.dir.file("deep.jpg"), { 24, 16 });
        const QString deep = writeDeep(f.sourceRoot(), c.name, c.levels, "deep.jpg", readAll(f.dir.file("deep.jpg")));
        ASSERT_FALSE(deep.isEmpty());
        ASSERT_GT(QFile::encodeName(deep).size(), PATH_MAX);
        // A name that does not survive the trip to text cannot be recorded at all.
        ASSERT_GE(::open(QFile::encodeName(f.sourceRoot()).append("/bad\xff.jpg").constData(),
                      O_WRONLY | O_CREAT | O_CLOEXEC, 0666),
            0);

        const auto result = f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
        QStringList paths;
        for (const auto& r : result)
            paths << r.path;
        EXPECT_TRUE(paths.contains(deep));
        // The result holds top.jpg and the deep file only; the badly named file counts as one
        // unread path, not as a file that failed to be recorded.
        EXPECT_EQ(result.size(), 2);
        const QString sha = QString::fromLatin1(
            QCryptographicHash::hash(readAll(f.dir.file("deep.jpg")), QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(f.count(QString("SELECT COUNT(*) FROM files WHERE sha256 = '%1'").arg(sha)), 1);
        EXPECT_EQ(f.thumbnailFiles().size(), 2);
        EXPECT_EQ(f.reports.last().message, "Scanned 2 files, 1 could not be read");
        EXPECT_EQ(f.reports.last().unreadPaths, 1);
        EXPECT_EQ(f.reports.last().notRecorded, 0);
        EXPECT_TRUE(logContents().contains("1 path could not be read"));
    }
}

namespace {

// A classifier that reads the bytes of the file it is given, as a real model does.
class ReadingClassifier : public Classifier {
public:
    // The bytes of the last file classified, kept for the test to compare with the file's content.
    QByteArray lastRead;
    QString classify(const QString& path, const std::optional<QString>&, std::stop_token) override
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw AppError("Test", 2, "cannot open " + path);
        lastRead = f.readAll();
        return R"({"category":"photo","confidence":0.9})";
    }
    // As the real model reads the file the classify job opened: through the descriptor.
    QString classifyOpened(const OpenedImage& image, const std::optional<QString>&, std::stop_token) override
    {
        QFile f;
        // The descriptor is duplicated so that closing the QFile leaves the caller's descriptor
        // open. The read is preceded by a seek to 0 because a duplicate shares its file offset,
        // which an earlier read may have moved.
        if (!f.open(::dup(image.descriptor), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || !f.seek(0))
            throw AppError("Test", 2, "cannot read " + image.path);
        lastRead = f.readAll();
        return R"({"category":"photo","confidence":0.9})";
    }
    QString modelID() const override { return "reading-model"; }
    QString promptVersion() const override { return "t1"; }
};

} // namespace

TEST(Scan, FilesDeeperThanPathMaxAreClassifiedWithTheirExif)
{
    IngestFixture f;
    ImageOptions opts;
    opts.width = 24;
    opts.dateTimeOriginal = QStringLiteral("1987:07:14 10:00:00");
    writeImage(f.dir.file("deep.jpg"), opts);
    const QByteArray bytes = readAll(f.dir.file("deep.jpg"));
    const QString deep = writeDeep(f.sourceRoot(), QByteArray(200, 'd'), 25, "deep.jpg", bytes);
    ASSERT_GT(QFile::encodeName(deep).size(), PATH_MAX);
    auto classifier = std::make_shared<ReadingClassifier>();
    auto ingestor = f.ingestor(classifier);
    ASSERT_EQ(ingestor.scan(f.sourceRoot(), f.progress(), f.stop.get_token()).size(), 1);

    ingestor.classify(false, f.progress(), f.stop.get_token());
    // The classifier saw exactly the deep file's bytes, although its path is longer than PATH_MAX.
    EXPECT_EQ(classifier->lastRead, bytes);
    // The date comes from the file's own EXIF, which only a readable path gives.
    EXPECT_EQ(f.rows("SELECT status, date_guess, exif_json IS NOT NULL AS exif FROM predictions"),
        QStringList { "status=ok|date_guess=1987-07-14|exif=1" });
}

TEST(Scan, AFolderSwappedForALinkAfterTheWalkBringsNothingFromOutside)
{
    IngestFixture f;
    writeImage(f.source("a.jpg"));
    QDir().mkpath(f.source("b"));
    writeImage(f.source("b/p.jpg"), { 12, 10 });
    const QString elsewhere = f.dir.file("Private");
    QDir().mkpath(elsewhere);
    writeImage(elsewhere + "/p.jpg", { 30, 20 });
    const QString privateSha = QString::fromLatin1(
        QCryptographicHash::hash(readAll(elsewhere + "/p.jpg"), QCryptographicHash::Sha256).toHex());
    // Once the walk has listed b/p.jpg, b becomes a link to a folder outside the scan.
    f.onReport = [&](const IngestProgress& p) {
        // Acting at the first Hashing report puts the swap after the walk listed b/p.jpg and
        // before that file is read.
        if (p.phase != IngestPhase::Hashing || p.processed != 0)
            return;
        QDir().rename(f.source("b"), f.dir.file("b-moved"));
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(f.source("b")).constData()), 0);
    };
    const auto result = f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());

    // Only a.jpg is recorded. b/p.jpg, now reached through the link, is counted as not recorded,
    // and the outside file's content never enters the files table.
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].path, f.source("a.jpg"));
    EXPECT_EQ(f.count(QString("SELECT COUNT(*) FROM files WHERE sha256 = '%1'").arg(privateSha)), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM files"), 1);
    EXPECT_EQ(f.reports.last().message, "Scanned 1 files, 1 could not be recorded");
}

TEST(Scan, AFolderThatCannotBeReadEndsInAnError)
{
    struct Case {
        const char* what;
        std::function<void(const IngestFixture&)> make;
    };
    // Two ways for the source root to be unreadable: removed, or replaced by a plain file of the
    // same name.
    const Case cases[] = {
        { "gone", [](const IngestFixture& f) { QDir(f.sourceRoot()).removeRecursively(); } },
        { "a file in its place",
            [](const IngestFixture& f) {
                QDir(f.sourceRoot()).removeRecursively();
                writeBytes(f.sourceRoot(), "not a folder");
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IngestFixture f;
        c.make(f);
        try {
            f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
            // Reaching this line means the scan returned normally, as it would for an empty
            // folder.
            ADD_FAILURE() << "the scan ended as if the folder were empty: " << f.reports.last().message.toStdString();
        } catch (const AppError& e) {
            EXPECT_TRUE(errorText(e).contains("The folder " + f.sourceRoot() + " cannot be read"))
                << errorText(e).toStdString();
        }
        // The failure comes before any run row is written, and the reports stop short of Done.
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM runs"), 0);
        ASSERT_FALSE(f.reports.isEmpty());
        EXPECT_NE(f.reports.last().phase, IngestPhase::Done);
    }
}

TEST(Scan, OnlyFilesCountAsNotRecorded)
{
    // The walk lists by name: a folder called x.jpg and a link to it carry a photo's name
    // without being photos that failed. They are paths that could not be read, counted
    // apart from the files, in the log as on the hub.
    IngestFixture f;
    writeImage(f.source("a.jpg"));
    QDir().mkpath(f.source("x.jpg"));
    writeImage(f.source("x.jpg/inner.png"), { 12, 10 });
    ASSERT_EQ(::symlink("x.jpg", QFile::encodeName(f.source("y.jpg")).constData()), 0);
    // a.jpg and x.jpg/inner.png are the two files scanned; the folder x.jpg and the link y.jpg are
    // the two unread paths.
    const auto result = f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
    EXPECT_EQ(result.size(), 2);
    EXPECT_EQ(f.reports.last().message, "Scanned 2 files, 2 could not be read");
    EXPECT_EQ(f.reports.last().notRecorded, 0);
    EXPECT_EQ(f.reports.last().unreadPaths, 2);
    EXPECT_FALSE(logContents().contains("could not be recorded")) << logContents().toStdString();
    EXPECT_TRUE(logContents().contains("scan finished with errors: 2 paths could not be read"))
        << logContents().toStdString();
}
