#include "engine/imaging/descriptor_io.h"
#include "engine/imaging/exif.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "util/safe_open.h"

#include <QFile>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// A grey 256 x 128 TIFF in Motorola order, written by hand as the libraries write Intel
// order: the pixels first, then the directories (the image's, EXIF's and GPS's) and the
// values too large for their entries.
QByteArray bigEndianTiff()
{
    QByteArray out("MM\0\x2a", 4);
    const auto u16 = [&out](quint32 v) { out.append(char(v >> 8)).append(char(v)); };
    const auto u32 = [&](quint32 v) { u16(v >> 16), u16(v & 0xffff); };
    const auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        u16(tag), u16(type), u32(count);
        if (type == 3 && count == 1)
            u16(value), u16(0);
        else
            u32(value);
    };
    constexpr quint32 pixels = 256 * 128, ifd0 = 8 + pixels, exif = ifd0 + 2 + 13 * 12 + 4;
    constexpr quint32 gps = exif + 2 + 12 + 4, values = gps + 2 + 2 * 12 + 4;
    u32(ifd0);
    out.append(QByteArray(pixels, char(0x80)));
    u16(13);
    entry(0x0100, 3, 1, 256), entry(0x0101, 3, 1, 128), entry(0x0102, 3, 1, 8), entry(0x0103, 3, 1, 1);
    entry(0x0106, 3, 1, 1), entry(0x0111, 4, 1, 8), entry(0x0112, 3, 1, 6), entry(0x0115, 3, 1, 1);
    entry(0x0116, 3, 1, 128), entry(0x0117, 4, 1, pixels), entry(0x0132, 2, 20, values);
    entry(0x8769, 4, 1, exif), entry(0x8825, 4, 1, gps);
    u32(0);
    u16(1), entry(0x9003, 2, 20, values + 20), u32(0);
    u16(2), entry(0x0000, 1, 4, 0x02020000), entry(0x0002, 5, 3, values + 40), u32(0);
    out.append("1999:01:02 03:04:05", 20).append("2004:05:06 07:08:09", 20);
    for (quint32 v : { 52u, 1u, 30u, 1u, 1234u, 100u })
        u32(v);
    return out;
}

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
    if (name.startsWith("big")) {
        writeBytes(path, bigEndianTiff());
        return path;
    }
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

// Every EXIF tag exiv2 finds, as "key=value" lines, from `io`, which it takes; with `read`,
// what a DescriptorIo read to find them.
std::vector<std::string> tagsOf(Exiv2::BasicIo* io, int64_t* read = nullptr)
{
    const auto* descriptorIo = dynamic_cast<const DescriptorIo*>(io);
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(io));
    image->readMetadata();
    std::vector<std::string> lines;
    for (const auto& d : image->exifData())
        lines.push_back(d.key() + "=" + d.toString());
    lines.push_back("width=" + std::to_string(image->pixelWidth()));
    if (read && descriptorIo)
        *read = descriptorIo->bytesRead();
    return lines;
}

// Grows the file to `size` bytes past its end, inside its last box for HEIC (its image data),
// where zeros would be a damaged box.
void grow(const QString& path, qint64 size)
{
    const QByteArray name = QFile::encodeName(path);
    if (path.endsWith(".heic")) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        qint64 at = 0, last = -1;
        while (at + 8 <= bytes.size()) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
            const qint64 length = qint64(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
            ASSERT_GE(length, 8);
            last = at;
            at += length;
        }
        ASSERT_EQ(bytes.mid(last + 4, 4), "mdat");
        const quint32 length = quint32(size - last);
        const unsigned char header[4] = { uchar(length >> 24), uchar(length >> 16), uchar(length >> 8), uchar(length) };
        ASSERT_TRUE(file.seek(last));
        ASSERT_EQ(file.write(reinterpret_cast<const char*>(header), 4), 4);
    }
    ASSERT_EQ(::truncate(name.constData(), size), 0);
}

} // namespace

// Reading through the descriptor finds what reading the whole file from memory finds, and
// reads a small part of the file to do it.
TEST(ExifDescriptor, SameTagsAsTheWholeFileForEveryFormat)
{
    TempDir dir;
    for (const char* name : { "a.jpg", "a.png", "a.tif", "big.tif", "a.heic" }) {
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

        const auto fromMemory
            = tagsOf(new Exiv2::MemIo(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size())));
        EXPECT_EQ(tagsOf(new DescriptorIo(file.fd(), file.identity().sizeBytes, "file")), fromMemory);
        if (QString(name).startsWith("big")) {
            EXPECT_TRUE(bytes.startsWith("MM"));
            EXPECT_TRUE(props.value(Exif::gpsGroup).toMap().contains("GPSLatitude"));
        }
    }

    writePdf(dir.file("a.pdf"), 200, 100);
    const QVariantMap pdf = Exif::read(dir.file("a.pdf"));
    EXPECT_EQ(pdf.value("PixelWidth").toInt(), 200);
    EXPECT_EQ(pdf.value("PixelHeight").toInt(), 100);
}

// A file near the readers' bound on size, sparse past its metadata, is read by exiv2 for its
// tags alone.
TEST(ExifDescriptor, HugeFileReadsOnlyItsMetadata)
{
    TempDir dir;
    constexpr qint64 kHuge = SafeOpen::kMaxFileBytes - (1 << 20);
    for (const char* name : { "a.jpg", "a.png", "a.tif", "big.tif", "a.heic" }) {
        SCOPED_TRACE(name);
        const QString path = writeTagged(dir, name);
        grow(path, kHuge);
        const OpenFile file = SafeOpen::path(path);
        const QVariantMap props = Exif::read(file);
        EXPECT_EQ(Exif::dateTaken(props), "2004-05-06");
        EXPECT_EQ(props.value("Orientation").toInt(), 6);
        int64_t read = -1;
        const auto tags = tagsOf(new DescriptorIo(file.fd(), file.identity().sizeBytes, "file"), &read);
        EXPECT_NE(std::find(tags.begin(), tags.end(), "Exif.Image.Orientation=6"), tags.end());
        EXPECT_GT(read, 0);
        EXPECT_LT(read, 1 << 20);
        QFile::remove(path);
    }
}
