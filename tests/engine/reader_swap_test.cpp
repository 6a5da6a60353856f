// What is read after the scan is the file that was hashed: a photo swapped for a link to a
// file outside the scanned folder, for another file or for a FIFO after its hash reaches
// neither the thumbnails, nor EXIF and the classifier, nor the faces. And the readers take
// only regular files of a photo's size, without blocking.

#include "engine/faces/face_image.h"
#include "engine/faces/face_indexer.h"
#include "engine/imaging/thumbnailer.h"
#include "face_helpers.h"
#include "ingest_helpers.h"
#include "model/errors.h"
#include "support/hostile_files.h"
#include "support/limited_child.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Answers every file with a dated prediction and counts the files it was shown.
class CountingClassifier final : public Classifier {
public:
    QString classify(const QString&, const std::optional<QString>&, std::stop_token) override
    {
        ++calls;
        return QStringLiteral("{\"category\":\"photo\",\"sublabel\":\"\",\"caption\":\"a photo\","
                              "\"date_guess\":null,\"ocr_text\":\"\",\"orientation\":0,\"confidence\":0.9}");
    }
    QString modelID() const override { return QStringLiteral("counting"); }
    QString promptVersion() const override { return QStringLiteral("v1"); }
    std::atomic<int> calls { 0 };
};

// How a scanned photo is replaced after its hash.
struct Swap {
    const char* name;
    std::function<void(const QString& photo, const QString& outside)> apply;
};

const Swap kSwaps[] = {
    { "a link to a photo outside",
        [](const QString& photo, const QString& outside) {
            ASSERT_TRUE(QFile::remove(photo));
            ASSERT_EQ(::symlink(native(outside).constData(), native(photo).constData()), 0);
        } },
    { "another photo renamed over it",
        [](const QString& photo, const QString& outside) {
            const QString copy = photo + ".new";
            ASSERT_TRUE(QFile::copy(outside, copy));
            ASSERT_EQ(::rename(native(copy).constData(), native(photo).constData()), 0);
        } },
    { "a FIFO",
        [](const QString& photo, const QString&) {
            ASSERT_TRUE(QFile::remove(photo));
            ASSERT_EQ(::mkfifo(native(photo).constData(), 0600), 0);
        } },
};

struct SwapFixture : IngestFixture {
    SwapFixture()
    {
        QDir(dir.path()).mkpath("outside");
        ImageOptions plain;
        plain.width = 64;
        plain.height = 48;
        writeImage(source("a.jpg"), plain);
        plain.width = 40;
        writeImage(source("b.jpg"), plain);
        // Unlike the scanned photos: wide, with a capture date.
        ImageOptions secret;
        secret.width = 300;
        secret.height = 100;
        secret.dateTimeOriginal = QStringLiteral("1999:12:31 10:00:00");
        writeImage(outside(), secret);
    }
    QString outside() const { return dir.file("outside/secret.jpg"); }
    qint64 idOf(const QString& name) const
    {
        return count(QStringLiteral("SELECT id FROM files WHERE source_path = '%1'").arg(source(name)));
    }
};

} // namespace

// The scan's own thumbnail pass, right after the hashes.
TEST(ReaderSwap, TheThumbnailPassMakesNothingFromAFileSwappedAfterItsHash)
{
    for (const Swap& swap : kSwaps) {
        SwapFixture f;
        f.onReport = [&](const IngestProgress& p) {
            if (p.phase == IngestPhase::Hashing && p.total > 0 && p.processed == p.total)
                swap.apply(f.source("a.jpg"), f.outside());
        };
        bool done = false;
        const bool prompt = returnsWithin(
            std::chrono::seconds(10),
            [&] {
                const auto result = f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
                done = result.size() == 2;
            },
            [&] { releaseFifo(f.source("a.jpg")); });
        EXPECT_TRUE(prompt) << swap.name;
        ASSERT_TRUE(done) << swap.name;
        EXPECT_FALSE(QFileInfo::exists(Thumbnailer::cacheURL(f.thumbs(), f.idOf("a.jpg"), 256))) << swap.name;
        EXPECT_TRUE(QFileInfo::exists(Thumbnailer::cacheURL(f.thumbs(), f.idOf("b.jpg"), 256))) << swap.name;
        EXPECT_TRUE(logContents().contains("thumbnail skipped for a.jpg: a.jpg changed since the scan"))
            << swap.name << "\n"
            << logContents().toStdString();
    }
}

// Classification after a restart: the store alone tells where the file was scanned from and
// what was hashed. The swapped file gets an error row and is neither shown to the
// classifier nor read for EXIF; the other file is classified as usual.
TEST(ReaderSwap, ClassifyRecordsAnErrorAndReadsNothingOfASwappedFile)
{
    for (const Swap& swap : kSwaps) {
        SwapFixture f;
        f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
        swap.apply(f.source("a.jpg"), f.outside());
        f.db = AppDatabase::open(f.dir.file("state.db"));

        auto classifier = std::make_shared<CountingClassifier>();
        std::stop_source stop;
        const bool prompt = returnsWithin(
            std::chrono::seconds(10), [&] { f.ingestor(classifier).classify(false, f.progress(), stop.get_token()); },
            [&] { releaseFifo(f.source("a.jpg")); });
        EXPECT_TRUE(prompt) << swap.name;
        EXPECT_EQ(classifier->calls, 1) << swap.name;
        const QString row = QStringLiteral("SELECT status, exif_json, date_guess, error FROM predictions "
                                           "WHERE file_id = %1");
        const QStringList swapped = f.rows(row.arg(f.idOf("a.jpg")));
        ASSERT_EQ(swapped.size(), 1) << swap.name;
        EXPECT_TRUE(swapped[0].startsWith("status=vlm_error|exif_json=NULL|date_guess=NULL|error=a.jpg changed "
                                          "since the scan"))
            << swap.name << ": " << swapped[0].toStdString();
        const QStringList kept = f.rows(row.arg(f.idOf("b.jpg")));
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(kept[0].startsWith("status=ok|exif_json={")) << kept[0].toStdString();
        EXPECT_TRUE(logContents().contains("classify skipped a.jpg: a.jpg changed since the scan")) << swap.name;
    }
}

// The face job: the outside photo's face is never recorded for the scanned file, which is
// left without rows (and tried again later); a FIFO does not hold up a stop.
TEST(ReaderSwap, TheFaceJobSkipsASwappedFileAndStopsPromptly)
{
    for (const Swap& swap : kSwaps) {
        SwapFixture f;
        writePortrait(f.outside());
        f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
        // The job takes the files by id: the swapped one goes first.
        const QString name = f.idOf("a.jpg") < f.idOf("b.jpg") ? QStringLiteral("a.jpg") : QStringLiteral("b.jpg");
        swap.apply(f.source(name), f.outside());

        FaceIndexer indexer(f.db);
        std::stop_source stop;
        bool cancelled = false;
        // Stop is pressed once the first file (the swapped one) is done.
        const auto progress = [&](const FaceIndexProgress& p) {
            if (p.processed == 1)
                stop.request_stop();
        };
        const bool prompt = returnsWithin(
            std::chrono::seconds(10),
            [&] {
                try {
                    indexer.indexAll(progress, stop.get_token());
                } catch (const CancelledError&) {
                    cancelled = true;
                }
            },
            [&] { releaseFifo(f.source(name)); });
        EXPECT_TRUE(prompt) << swap.name;
        EXPECT_TRUE(cancelled) << swap.name;
        EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM face_observations")), 0) << swap.name;
        EXPECT_TRUE(
            logContents().contains(QStringLiteral("face index failed for %1: %1 changed since the scan").arg(name)))
            << swap.name << "\n"
            << logContents().toStdString();
    }
}

// A reader named a path takes a regular file of a photo's size only, and finds out without
// reading it or waiting for a writer.
TEST(ReaderSwap, TheFaceReaderRefusesAFifoADeviceAndAHugeFileWithoutReadingThem)
{
    inChildWithAddressLimit(1LL << 30, [] {
        TempDir dir;
        ASSERT_EQ(::mkfifo(native(dir.file("fifo.jpg")).constData(), 0600), 0);
        ASSERT_EQ(::symlink("/dev/zero", native(dir.file("zero.jpg")).constData()), 0);
        writeSparse(dir.file("sparse.jpg"), 6LL << 30);
        for (const char* name : { "fifo.jpg", "zero.jpg", "sparse.jpg" }) {
            const QString path = dir.file(QString::fromLatin1(name));
            QString error;
            const bool prompt = returnsWithin(
                std::chrono::seconds(2),
                [&] {
                    try {
                        faces::FaceImage::decode(path, faces::FaceImage::kPipelineLongSide);
                    } catch (const AppError& e) {
                        error = e.domain() + QString::number(e.code());
                    }
                },
                [&] { releaseFifo(path); });
            EXPECT_TRUE(prompt) << name;
            EXPECT_EQ(error, "FaceImage1") << name;
        }
    });
}
