// The model's picture reader takes only a regular file of a photo's size, without waiting
// for a writer, and reads an opened file through its descriptor alone.

#include "support/hostile_files.h"
#include "support/limited_child.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "util/safe_open.h"
#include "vlm/image/image_input.h"

#include <QFile>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::vlm;

TEST(ImageReader, RefusesAFifoADeviceAndAHugeFileWithoutReadingThem)
{
    test::inChildWithAddressLimit(1LL << 30, [] {
        test::TempDir dir;
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("fifo.jpg")).constData(), 0600), 0);
        ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(dir.file("zero.jpg")).constData()), 0);
        test::writeSparse(dir.file("sparse.tif"), 6LL << 30);
        for (const char* name : { "fifo.jpg", "zero.jpg", "sparse.tif" }) {
            const QString path = dir.file(QString::fromLatin1(name));
            bool loaded = true;
            const bool prompt = test::returnsWithin(
                std::chrono::seconds(2), [&] { loaded = ImageInput::load(path, QSize(1024, 1024)).has_value(); },
                [&] { test::releaseFifo(path); });
            EXPECT_TRUE(prompt) << name;
            EXPECT_FALSE(loaded) << name;
        }
    });
}

// Once opened, what is under the name does not matter any more.
TEST(ImageReader, AnOpenedFileIsReadThroughItsDescriptor)
{
    test::TempDir dir;
    const QString path = dir.file("a.jpg");
    test::ImageOptions wide;
    wide.width = 64;
    wide.height = 32;
    test::writeImage(path, wide);
    const OpenFile file = SafeOpen::path(path);
    ASSERT_TRUE(QFile::remove(path));
    test::writeImage(dir.file("other.png"), {});
    ASSERT_EQ(::symlink("other.png", QFile::encodeName(path).constData()), 0);
    const std::optional<RgbImage> image = ImageInput::load(file, QSize(1024, 1024));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1024);
    EXPECT_EQ(image->height, 512);
}
