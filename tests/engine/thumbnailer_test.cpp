/*
 * Tests Thumbnailer::generate, which writes a JPEG thumbnail scaled to a given long side from an
 * image or PDF, and Thumbnailer::cacheURL, which names cached thumbnails. Failures are thrown as
 * AppError in the "Thumbnailer" domain, and errorCode turns them into their code so cases can
 * compare. The codes seen here are 1 for the missing, text and zero-argument PDF sources, 2 for
 * truncated, oversized or pixel-limit images, 3 for a read-only target folder and 4 for a write
 * cut short. The tests also check that no failure leaves a file in the target folder, and that
 * decoder warnings reach the log once and never standard error.
 */
#include "engine/faces/face_image.h"
#include "engine/imaging/thumbnailer.h"
#include "model/errors.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Runs generate with long side 256 and returns 0 on success or the AppError code. It also checks
// the error's domain and, when asked, hands back the message.
int errorCode(const QString& source, const QString& target, QString* message = nullptr)
{
    try {
        Thumbnailer::generate(source, target, 256);
    } catch (const AppError& e) {
        EXPECT_EQ(e.domain(), "Thumbnailer");
        if (message)
            *message = e.message();
        return e.code();
    }
    return 0;
}

} // namespace

TEST(Thumbnailer, CacheNames)
{
    // The name is the id and the long side joined by an underscore, and a trailing slash on the
    // folder is not doubled.
    EXPECT_EQ(Thumbnailer::cacheURL("/c/thumbs", 7, 1600), "/c/thumbs/7_1600.jpg");
    EXPECT_EQ(Thumbnailer::cacheURL("/c/thumbs/", 42, 256), "/c/thumbs/42_256.jpg");
}

TEST(Thumbnailer, SizesOrientationAndPdf)
{
    TempDir dir;
    struct Case {
        QString source;
        int longSide;
        QSize want;
    };
    ImageOptions big;
    big.width = 4000;
    big.height = 3000;
    writeImage(dir.file("big.jpg"), big);
    ImageOptions small;
    small.width = 100;
    small.height = 50;
    writeImage(dir.file("small.png"), small);
    ImageOptions sideways;
    sideways.width = 40;
    sideways.height = 20;
    sideways.orientation = 6;
    writeImage(dir.file("sideways.jpg"), sideways);
    writePdf(dir.file("letter.PDF"), 612, 792);
    writePdf(dir.file("a4.pdf"), 595, 842);

    // 4000 x 3000 scaled to a 256 long side gives 256 x 192. The small PNG is not enlarged, and
    // orientation 6 turns the 40 x 20 picture into 20 x 40. A Letter page of 612 x 792 points
    // gives 197 x 256.
    const Case cases[] = {
        { "big.jpg", 256, { 256, 192 } },
        { "small.png", 256, { 100, 50 } },
        { "sideways.jpg", 256, { 20, 40 } },
        { "letter.PDF", 256, { 197, 256 } },
        { "a4.pdf", 220, { 155, 219 } },
    };
    for (const auto& c : cases) {
        const QString target = dir.file("thumbs/" + c.source + ".jpg");
        EXPECT_EQ(Thumbnailer::generate(dir.file(c.source), target, c.longSide), target);
        EXPECT_EQ(imageSize(target), c.want) << c.source.toStdString();
    }
    // Orientation 6 turns the stored top (red) to the right-hand side.
    const QString upright = dir.file("thumbs/sideways.jpg.jpg");
    // In the 20 x 40 result, x = 17 lies near the right edge and x = 2 near the left.
    EXPECT_GT(pixelAt(upright, 17, 20).red(), 200);
    EXPECT_GT(pixelAt(upright, 2, 20).blue(), 200);
    // A rendered page is white.
    EXPECT_GT(pixelAt(dir.file("thumbs/a4.pdf.jpg"), 150, 218).green(), 240);
}

TEST(Thumbnailer, ExistingTargetIsServedAsItIs)
{
    TempDir dir;
    writeBytes(dir.file("1_256.jpg"), "cached");
    // The target already exists, so it is returned untouched even though the source is missing.
    EXPECT_EQ(Thumbnailer::generate(dir.file("missing.jpg"), dir.file("1_256.jpg"), 256), dir.file("1_256.jpg"));
    QFile f(dir.file("1_256.jpg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "cached");
}

TEST(Thumbnailer, UnreadableSources)
{
    TempDir dir;
    writeBytes(dir.file("text.jpg"), "plain text, not an image");
    writePdf(dir.file("empty.pdf"), 612, 792, 0);
    // A valid PNG signature and header claiming 100000 x 100000 pixels, then nothing.
    writeBytes(dir.file("huge.png"),
        QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000186a0000186a00806000000"
                            "e4b7b2e6"));
    // Photos cut off mid-picture, as an interrupted copy leaves them: the decoder would fill
    // the missing rows with grey. The failure shows on every try, not only on most (the
    // decoder's threads once let it pass now and then, most often for small pictures).
    writeImage(dir.file("whole.jpg"), { .width = 640, .height = 480, .noise = true });
    writeImage(dir.file("small.jpg"), { .width = 64, .height = 48, .noise = true });
    // Each picture is cut to 60% or 50% of its bytes and tried 20 times, and every try must fail
    // with code 2.
    for (const auto& [name, kept] : { std::pair { "whole", 0.6 }, std::pair { "small", 0.5 } }) {
        QFile whole(dir.file(QString(name) + ".jpg"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QString cut = dir.file(QString(name) + "-cut.jpg");
        writeBytes(cut, whole.read(qint64(double(whole.size()) * kept)));
        for (int attempt = 0; attempt < 20; ++attempt)
            ASSERT_EQ(errorCode(cut, dir.file("t/5.jpg")), 2) << name << ", attempt " << attempt;
    }
    QString message;
    EXPECT_EQ(errorCode(dir.file("missing.pdf"), dir.file("t/1.jpg"), &message), 1);
    // The message names the source by its file name only.
    EXPECT_EQ(message, "Could not open missing.pdf");
    EXPECT_EQ(errorCode(dir.file("empty.pdf"), dir.file("t/2.jpg")), 1);
    EXPECT_EQ(errorCode(dir.file("text.jpg"), dir.file("t/3.jpg")), 1);
    EXPECT_EQ(errorCode(dir.file("huge.png"), dir.file("t/4.jpg"), &message), 2);
    EXPECT_EQ(message, "Thumbnail generation failed");
    // No failure left a file in t, hidden temporary files included.
    EXPECT_TRUE(QDir(dir.file("t")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(Thumbnailer, FailedWriteLeavesNoFile)
{
    TempDir dir;
    ImageOptions opts;
    opts.width = 600;
    opts.height = 400;
    opts.noise = true;
    writeImage(dir.file("noise.png"), opts);
    QDir(dir.path()).mkpath("thumbs");

    // A file size limit makes the JPEG write itself fail before it completes.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
    // process. The 1000-byte limit is lifted again before anything is checked.
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    tiny.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &tiny);
    const int code = errorCode(dir.file("noise.png"), dir.file("thumbs/1_256.jpg"));
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(code, 4);
    EXPECT_TRUE(QDir(dir.file("thumbs")).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // As root, the permission bits do not stop the write, so the read-only folder case runs only
    // for other users.
    if (::geteuid() != 0) {
        QFile::setPermissions(dir.file("thumbs"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(errorCode(dir.file("noise.png"), dir.file("thumbs/1_256.jpg")), 3);
        // Write permission is given back so the last call can write; the 600 x 400 noise image
        // then scales to 256 x 171.
        QFile::setPermissions(
            dir.file("thumbs"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Nothing cached, so a later call makes the thumbnail properly.
    EXPECT_EQ(
        imageSize(Thumbnailer::generate(dir.file("noise.png"), dir.file("thumbs/1_256.jpg"), 256)), QSize(256, 171));
}

// A header claiming 100,000 x 100,000 pixels (a 370-byte file) is refused before anything is
// decoded. A damaged file's hundreds of decoder warnings make one log line, none on
// standard error.
TEST(Thumbnailer, RefusesImagesOverThePixelLimitAndLogsDecoderWarningsOnce)
{
    TempDir dir;
    const QString bomb = QStringLiteral(TAVIK_SOURCE_DIR "/tests/support/fixtures/bomb-100000x100000.png");
    QString message;
    // The bomb fixture is refused with code 2 and leaves no target. FaceImage::decode refuses it
    // as well, so the warning is logged twice, once per decoder.
    EXPECT_EQ(errorCode(bomb, dir.file("bomb.jpg"), &message), 2);
    EXPECT_EQ(message, "Thumbnail generation failed");
    EXPECT_FALSE(QFile::exists(dir.file("bomb.jpg")));
    EXPECT_FALSE(faces::FaceImage::decode(bomb, faces::FaceImage::kPipelineLongSide).has_value());
    EXPECT_EQ(
        logContents().count("WARN  image too large to decode: bomb-100000x100000.png is 100000 x 100000 pixels"), 2)
        << logContents().toStdString();

    ImageOptions noise;
    noise.width = noise.height = 1000;
    noise.noise = true;
    writeImage(dir.file("whole.png"), noise);
    QFile whole(dir.file("whole.png"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // A third of a noisy PNG's bytes makes the damaged file. Standard error is captured around the
    // call to show the decoder prints nothing there, while the log gets a single warning line.
    writeBytes(dir.file("damaged.png"), whole.read(whole.size() / 3));
    testing::internal::CaptureStderr();
    errorCode(dir.file("damaged.png"), dir.file("damaged.jpg"));
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderrText, "");
    EXPECT_EQ(logContents().count("WARN  image library warning while reading damaged.png: "), 1)
        << logContents().toStdString();
}
