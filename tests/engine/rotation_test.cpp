/*
 * Tests Applier::rotateInPlace and Applier::needsRotation on small test images that are red in the
 * top half and blue in the bottom half. A rotation is checked by the new size and by colour
 * samples near the edges, and by the EXIF after it: orientation reset to 1, date and GPS kept,
 * embedded thumbnail gone. The tests also require that no rotation temp file is left behind.
 * Inputs that must not be rotated, and a write that cannot open its temp file, must leave the
 * bytes exactly as they were. An unknown extension comes out as JPEG; for the other formats the
 * magic bytes show the format was kept.
 */
#include "engine/plan/applier.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

#include <exiv2/exiv2.hpp>
#include <vips/vips.h>

#include <QColor>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tavik;

namespace {

// Adds a GPS position and an embedded thumbnail to an image's EXIF block.
void addGpsAndThumbnail(const QString& path)
{
    // The thumbnail is written as its own JPEG, read into memory and deleted, so only its bytes
    // end up inside the EXIF block.
    const QString thumb = path + ".thumb.jpg";
    test::writeImage(thumb, {40, 30});
    QFile f(thumb);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QFile::remove(thumb);

    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue lat;
    // Degrees, minutes and seconds as three rationals; the quarter-turn test compares this exact
    // text to show GPS survived the rotation.
    lat.read("48/1 51/1 0/1");
    exif["Exif.GPSInfo.GPSLatitude"] = lat;
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                             long(bytes.size()));
    // Only after this call do the GPS tag and thumbnail reach the file at path; the checks that
    // follow read them back from disk.
    image->writeMetadata();
}

// A GIF of three frames.
void writeAnimatedGif(const QString& path)
{
    const QString still = path + ".png";
    test::writeImage(still, {40, 90});
    VipsImage* v = vips_image_new_from_file(QFile::encodeName(still).constData(), nullptr);
    ASSERT_TRUE(v);
    VipsImage* frames = nullptr;
    ASSERT_EQ(vips_copy(v, &frames, nullptr), 0);
    // The 40 by 90 still becomes 90 / 30 = 3 stacked pages, which the GIF writer saves as three
    // frames.
    vips_image_set_int(frames, "page-height", 30);
    ASSERT_EQ(vips_image_write_to_file(frames, QFile::encodeName(path).constData(), nullptr), 0);
    g_object_unref(frames);
    g_object_unref(v);
    QFile::remove(still);
}

Exiv2::ExifData readExif(const QString& path)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    // The data is returned by value, so the caller can use it after the image object is gone.
    return image->exifData();
}

std::string exifText(const QString& path, const char* key)
{
    const Exiv2::ExifData exif = readExif(path);
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    // "(none)" turns a missing tag into a readable mismatch in the test output instead of an
    // exception.
    return it == exif.end() ? std::string("(none)") : it->toString();
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty; NothingWrittenCases asserts that its "before"
    // bytes are not empty, so two failed reads cannot compare equal.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Colour classes robust to JPEG noise.
char colourAt(const QString& path, int x, int y)
{
    // Mixed or edge pixels fall through to '?', so a sample taken too close to the red/blue
    // boundary fails instead of matching by chance.
    const QColor c = test::pixelAt(path, x, y);
    if (c.red() > 160 && c.green() < 90 && c.blue() < 90)
        return 'r';
    if (c.blue() > 160 && c.red() < 90 && c.green() < 90)
        return 'b';
    return '?';
}

const QString kDate = QStringLiteral("2001:02:03 04:05:06");

} // namespace

// Test images are red in their top half and blue below: turned a quarter clockwise, the
// former left edge runs along the top, blue on the left and red on the right.

TEST(UprightRotation, QuarterTurnOfTwelveMegapixelJpeg)
{
    test::TempDir dir;
    const QString copy = dir.file("a.jpg");
    test::writeImage(copy, {4000, 3000, 1, kDate});
    addGpsAndThumbnail(copy);
    Exiv2::ExifData original = readExif(copy);
    // Asserting that the thumbnail exists before rotation is what makes the zero-size check
    // afterwards meaningful.
    ASSERT_GT(Exiv2::ExifThumb(original).copy().size_, 0);

    EXPECT_TRUE(Applier::rotateInPlace(copy, 90));
    EXPECT_EQ(test::imageSize(copy), QSize(3000, 4000));
    // 4000x3000 turned clockwise is 3000x4000. The old left column, red above blue, now runs along
    // the top with blue on the left. Every point with x near 2900 comes from the old top rows, so
    // it stays red from top to bottom.
    EXPECT_EQ(colourAt(copy, 100, 10), 'b');
    EXPECT_EQ(colourAt(copy, 2900, 10), 'r');
    EXPECT_EQ(colourAt(copy, 2900, 3990), 'r');
    EXPECT_EQ(exifText(copy, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(exifText(copy, "Exif.Photo.DateTimeOriginal"), kDate.toStdString());
    EXPECT_EQ(exifText(copy, "Exif.GPSInfo.GPSLatitude"), "48/1 51/1 0/1");
    Exiv2::ExifData exif = readExif(copy);
    // The embedded thumbnail is dropped, not rotated.
    EXPECT_EQ(Exiv2::ExifThumb(exif).copy().size_, 0);
    EXPECT_FALSE(QFile::exists(Applier::rotationTempPath(copy)));
}

TEST(UprightRotation, OrientationTagIsBakedIn)
{
    test::TempDir dir;
    const QString copy = dir.file("a.jpg");
    test::writeImage(copy, {40, 30, 6});
    // degrees is 0, yet orientation tag 6 alone calls for a turn.
    EXPECT_TRUE(Applier::needsRotation(copy, 0));
    EXPECT_TRUE(Applier::rotateInPlace(copy, 0));
    EXPECT_EQ(test::imageSize(copy), QSize(30, 40));
    EXPECT_EQ(exifText(copy, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(colourAt(copy, 3, 2), 'b'); // tag 6 stands for a quarter turn clockwise
    EXPECT_EQ(colourAt(copy, 27, 2), 'r');
}

TEST(UprightRotation, NothingWrittenCases)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        int degrees;
        std::function<void(const QString&)> make;
    };
    const std::vector<Case> cases = {
        {"upright.jpg", 0, [](const QString& p) { test::writeImage(p, {40, 30, 1}); }},
        {"full-turn.jpg", 360, [](const QString& p) { test::writeImage(p, {40, 30}); }},
        {"odd-angle.jpg", 45, [](const QString& p) { test::writeImage(p, {40, 30}); }},
        {"not-an-image.jpg", 90, [](const QString& p) { test::writeBytes(p, "hello"); }},
        {"animated.gif", 90, writeAnimatedGif},
        {"document.pdf", 90, [](const QString& p) { test::writePdf(p, 72, 36); }},
        {"pdf-named-jpg.jpg", 90, [](const QString& p) { test::writePdf(p, 72, 36); }},
        {"pages.tif", 90,
         [](const QString& p) {
             test::writeImage(p + ".png", {40, 60});
             VipsImage* v = vips_image_new_from_file(QFile::encodeName(p + ".png").constData(), nullptr);
             VipsImage* c = nullptr;
             vips_copy(v, &c, nullptr);
             vips_image_set_int(c, "page-height", 30);
             vips_image_write_to_file(c, QFile::encodeName(p).constData(), nullptr);
             g_object_unref(c);
             g_object_unref(v);
         }},
    };
    // Every case requires both calls to refuse, the bytes to stay identical and no temp file to be
    // left.
    for (const Case& c : cases) {
        const QString path = dir.file(c.name);
        c.make(path);
        const QByteArray before = bytesOf(path);
        ASSERT_FALSE(before.isEmpty()) << c.name;
        EXPECT_FALSE(Applier::needsRotation(path, c.degrees)) << c.name;
        EXPECT_FALSE(Applier::rotateInPlace(path, c.degrees)) << c.name;
        EXPECT_EQ(bytesOf(path), before) << c.name;
        EXPECT_FALSE(QFile::exists(Applier::rotationTempPath(path))) << c.name;
    }
}

TEST(UprightRotation, FailedWriteLeavesTheCopyAsCopied)
{
    test::TempDir dir;
    const QString copy = dir.file("a.jpg");
    test::writeImage(copy, {40, 30});
    const QByteArray before = bytesOf(copy);
    // With a directory at the temp path the writer's open fails; the call must return false and
    // leave the copy byte-identical.
    ASSERT_TRUE(QDir().mkdir(Applier::rotationTempPath(copy))); // the writer cannot open its file
    EXPECT_FALSE(Applier::rotateInPlace(copy, 90));
    EXPECT_EQ(bytesOf(copy), before);
}

TEST(UprightRotation, KeepsEachFormat)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* madeAs;
        QByteArray magic;
        // The HEIC brand is checked at offset 4 because the ftyp box begins with a 4-byte size.
        int offset = 0;
    };
    const std::vector<Case> cases = {
        {"a.png", "a.png", "\x89PNG"},
        {"a.webp", "a.webp", "RIFF"},
        {"a.tif", "a.tif", "II*"},
        {"a.gif", "a.gif", "GIF8"},
        {"a.heic", "a.heic", "ftypheic", 4},
        {"other.xyz", "src.png", "\xff\xd8\xff"}, // outside the table: JPEG data under its own name
    };
    for (const Case& c : cases) {
        const QString made = dir.file(c.madeAs);
        test::writeImage(made, {40, 30});
        const QString path = dir.file(c.name);
        // Only other.xyz is renamed. It holds PNG data, yet the check expects JPEG magic
        // afterwards.
        if (made != path) {
            ASSERT_TRUE(QFile::rename(made, path));
        }
        // 270 is a counter-clockwise quarter turn: 40x30 becomes 30x40, with red now along the
        // left edge (x=5) and blue along the right edge (x=25).
        ASSERT_TRUE(Applier::rotateInPlace(path, 270)) << c.name;
        EXPECT_EQ(bytesOf(path).mid(c.offset, c.magic.size()), c.magic) << c.name;
        EXPECT_EQ(test::imageSize(path), QSize(30, 40)) << c.name;
        EXPECT_EQ(colourAt(path, 5, 20), 'r') << c.name; // a counter-turn puts the top on the left
        EXPECT_EQ(colourAt(path, 25, 20), 'b') << c.name;
    }
}

TEST(UprightRotation, TiffKeepsExif)
{
    test::TempDir dir;
    const QString copy = dir.file("a.tif");
    // Orientation 1 plus a capture date, so the test checks that TIFF metadata is carried through
    // the rotation.
    test::writeImage(copy, {40, 30, 1, kDate});
    ASSERT_TRUE(Applier::rotateInPlace(copy, 90));
    EXPECT_EQ(exifText(copy, "Exif.Photo.DateTimeOriginal"), kDate.toStdString());
    EXPECT_EQ(exifText(copy, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(test::imageSize(copy), QSize(30, 40));
}
