#include "engine/imaging/exif.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

TEST(Exif, DateFallbackTable)
{
    const auto props = [](QVariant original, QVariant digitized, QVariant tiff) {
        QVariantMap p, exif, tiffGroup;
        if (original.isValid())
            exif["DateTimeOriginal"] = original;
        if (digitized.isValid())
            exif["DateTimeDigitized"] = digitized;
        if (tiff.isValid())
            tiffGroup["DateTime"] = tiff;
        if (!exif.isEmpty())
            p[Exif::exifGroup] = exif;
        if (!tiffGroup.isEmpty())
            p[Exif::tiffGroup] = tiffGroup;
        return p;
    };
    const QVariant none;
    struct Case {
        QVariantMap props;
        std::optional<QString> want;
    };
    const Case cases[] = {
        { props("2001:02:03 04:05:06", "1999:01:01 00:00:00", none), "2001-02-03" },
        { props("2001-02-03 04:05:06", "1999:01:01 00:00:00", none), "1999-01-01" },
        { props(none, none, "1987:06:05 10:00:00"), "1987-06-05" },
        { props("bad", "also bad", "1987:06:05 10:00:00"), "1987-06-05" },
        { props(QVariant(qint64(20010203)), none, "1987:06:05 10:00:00"), "1987-06-05" },
        { props("2001:2:03 04:05:06", none, none), std::nullopt },
        { props("2001:02:03", none, none), "2001-02-03" },
        { props("0000:00:00 00:00:00", none, none), "0000-00-00" },
        { props("    :  :     :  :  ", none, none), "    -  -  " },
        { props(none, none, "junk"), std::nullopt },
        { {}, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Exif::dateTaken(c.props), c.want) << (c.want ? c.want->toStdString() : "none");
}

TEST(Exif, ReadsTagsFromFilesAndNothingFromJunk)
{
    TempDir dir;
    ImageOptions opts;
    opts.orientation = 6;
    opts.dateTimeOriginal = "2004:05:06 07:08:09";
    writeImage(dir.file("a.jpg"), opts);
    const QVariantMap props = Exif::read(dir.file("a.jpg"));
    EXPECT_EQ(Exif::dateTaken(props), "2004-05-06");
    EXPECT_EQ(props.value("Orientation").toInt(), 6);
    EXPECT_EQ(props.value("PixelWidth").toInt(), 16);

    writeBytes(dir.file("text.jpg"), "not an image");
    EXPECT_TRUE(Exif::read(dir.file("text.jpg")).isEmpty());
    EXPECT_TRUE(Exif::read(dir.file("missing.jpg")).isEmpty());
}

namespace {

// Bytes this process has read through read and pread so far.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace

// A photo followed by a long stretch the reader has no need of (as the pixels of a large
// image are): the tags come from the segments the reader parses, and the rest is never
// read, in every format the scan takes that carries them.
TEST(Exif, ReadsTheMetadataSegmentsNotTheWholeFile)
{
    TempDir dir;
    ImageOptions opts;
    opts.orientation = 3;
    opts.dateTimeOriginal = "2011:12:13 14:15:16";
    // HEIC is written without tags (exiv2 cannot add them): its size still has to come
    // from its boxes.
    const std::pair<const char*, bool> files[]
        = { { "big.jpg", true }, { "big.png", true }, { "big.tif", true }, { "big.heic", false } };
    for (const auto& [name, tagged] : files) {
        SCOPED_TRACE(name);
        const QString path = dir.file(name);
        writeImage(path, tagged ? opts : ImageOptions {});
        const QVariantMap small = Exif::read(path);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::Append));
            const QByteArray block(1 << 20, '\0');
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ(f.write(block), block.size());
        }
        const qint64 before = bytesRead();
        ASSERT_GE(before, 0);
        const QVariantMap props = Exif::read(path);
        const qint64 read = bytesRead() - before;
        // (A HEIC file with bytes after its boxes is read by the fallback, whose size
        // may differ from the boxes'.)
        if (tagged) {
            EXPECT_EQ(Exif::dateTaken(props), "2011-12-13");
            EXPECT_EQ(props.value("Orientation").toInt(), 3);
            EXPECT_EQ(props, small);
        } else {
            EXPECT_GT(props.value("PixelWidth").toInt(), 0);
            EXPECT_GT(small.value("PixelWidth").toInt(), 0);
        }
        EXPECT_LT(read, 4 << 20) << read;
    }
    // A PDF goes to libvips, through the same open file: its page's size at 72 dpi.
    writePdf(dir.file("doc.pdf"), 144, 72);
    const QVariantMap pdf = Exif::read(dir.file("doc.pdf"));
    EXPECT_EQ(pdf.value("PixelWidth").toInt(), 144);
    EXPECT_EQ(pdf.value("PixelHeight").toInt(), 72);
}
