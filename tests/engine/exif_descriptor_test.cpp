#include "engine/imaging/descriptor_io.h"
#include "engine/imaging/exif.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "util/safe_open.h"

#include <QFile>
#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// A noisy image large enough that its pixels outweigh its tags, in the format of `name`'s
// extension. HEIC goes through libvips from a tagged JPEG, as exiv2 cannot write it.
QString writeTagged(const TempDir& dir, const QString& name)
{
    ImageOptions opts;
    opts.width = 256;
    opts.height = 128;
    opts.noise = true;
    opts.orientation = 6;
    opts.dateTimeOriginal = "2004:05:06 07:08:09";
    const QString path = dir.file(name);
    if (!name.endsWith(".heic")) {
        writeImage(path, opts);
        return path;
    }
    const QString jpeg = dir.file(name + ".jpg");
    writeImage(jpeg, opts);
    VipsImage* image = vips_image_new_from_file(QFile::encodeName(jpeg).constData(), nullptr);
    if (!image || vips_image_write_to_file(image, QFile::encodeName(path).constData(), nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    g_object_unref(image);
    return path;
}

OpenFile openWhatever(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0)
        throw std::runtime_error("open");
    return OpenFile(fd, path, FileIdentity::of(st));
}

// Every EXIF tag exiv2 finds, as "key=value" lines, from the given input.
std::vector<std::string> tagsOf(Exiv2::BasicIo::AutoPtr io)
{
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    image->readMetadata();
    std::vector<std::string> lines;
    for (const auto& d : image->exifData())
        lines.push_back(d.key() + "=" + d.toString());
    lines.push_back("width=" + std::to_string(image->pixelWidth()));
    return lines;
}

} // namespace

// Reading through the descriptor finds what reading the whole file from memory finds, and
// reads a small part of the file to do it.
TEST(ExifDescriptor, SameTagsAsTheWholeFileForEveryFormat)
{
    TempDir dir;
    for (const char* name : { "a.jpg", "a.png", "a.tif", "a.heic" }) {
        SCOPED_TRACE(name);
        const QString path = writeTagged(dir, name);
        QFile whole(path);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        const OpenFile file = SafeOpen::path(path);

        // First, as it sets exiv2 up to read HEIC.
        qint64 read = 0;
        const QVariantMap props = Exif::read(file, &read);
        EXPECT_EQ(Exif::dateTaken(props), "2004-05-06");
        EXPECT_EQ(props.value("Orientation").toInt(), 6);
        EXPECT_EQ(props.value("PixelWidth").toInt(), 256);
        EXPECT_EQ(props.value("PixelHeight").toInt(), 128);
        EXPECT_GT(read, 0);
        EXPECT_LT(read, bytes.size() / 4) << read << " of " << bytes.size();

        const auto fromMemory = tagsOf(Exiv2::BasicIo::AutoPtr(
            new Exiv2::MemIo(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()))));
        EXPECT_EQ(tagsOf(Exiv2::BasicIo::AutoPtr(new DescriptorIo(file.fd(), file.identity().sizeBytes, "file"))), fromMemory);
    }

    writePdf(dir.file("a.pdf"), 200, 100);
    const QVariantMap pdf = Exif::read(dir.file("a.pdf"));
    EXPECT_EQ(pdf.value("PixelWidth").toInt(), 200);
    EXPECT_EQ(pdf.value("PixelHeight").toInt(), 100);
}

// A file of gigabytes, sparse past its metadata, is read for its tags alone.
TEST(ExifDescriptor, HugeFileReadsOnlyItsMetadata)
{
    TempDir dir;
    constexpr qint64 kHuge = 2LL << 30;
    for (const char* name : { "a.jpg", "a.png", "a.tif", "a.heic" }) {
        SCOPED_TRACE(name);
        const QString path = writeTagged(dir, name);
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), kHuge), 0);
        qint64 read = 0;
        const QVariantMap props = Exif::read(openWhatever(path), &read);
        EXPECT_EQ(Exif::dateTaken(props), "2004-05-06");
        EXPECT_EQ(props.value("Orientation").toInt(), 6);
        EXPECT_LT(read, 1 << 20);
        QFile::remove(path);
    }
}
