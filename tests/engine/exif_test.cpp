#include "engine/imaging/exif.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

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
