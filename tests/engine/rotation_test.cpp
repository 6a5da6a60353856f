#include "engine/plan/applier.h"
#include "support/temp_dir.h"

#include <exiv2/exiv2.hpp>
#include <vips/vips.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace tavik;

namespace {

// A blue image with a red strip along its left edge and a green block in its top-left
// corner, so a probe tells which edge ended up where.
void writeMarked(const QString& path, int w, int h, int pages = 1)
{
    ASSERT_EQ(VIPS_INIT("tavik-test"), 0);
    QImage img(w, h * pages, QImage::Format_RGB888);
    img.fill(Qt::blue);
    QPainter p(&img);
    p.fillRect(0, 0, w / 10, h * pages, Qt::red);
    p.fillRect(0, 0, w / 10, h / 10, Qt::green);
    p.end();
    QByteArray packed;
    for (int y = 0; y < img.height(); ++y)
        packed.append(reinterpret_cast<const char*>(img.constScanLine(y)), w * 3);
    VipsImage* v = vips_image_new_from_memory_copy(packed.constData(), packed.size(), w, h * pages, 3,
                                                   VIPS_FORMAT_UCHAR);
    ASSERT_TRUE(v);
    if (pages > 1)
        vips_image_set_int(v, "page-height", h);
    ASSERT_EQ(vips_image_write_to_file(v, QFile::encodeName(path).constData(), nullptr), 0) << vips_error_buffer();
    g_object_unref(v);
}

struct Tags {
    std::optional<int> orientation;
    bool gpsAndThumbnail = false;
};

void writeTags(const QString& path, const Tags& tags)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Photo.DateTimeOriginal"] = "2001:02:03 04:05:06";
    if (tags.orientation)
        exif["Exif.Image.Orientation"] = uint16_t(*tags.orientation);
    if (tags.gpsAndThumbnail) {
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        Exiv2::URationalValue lat;
        lat.read("48/1 51/1 0/1");
        exif["Exif.GPSInfo.GPSLatitude"] = lat;
        const QString thumb = path + ".thumb.jpg";
        writeMarked(thumb, 40, 30);
        QFile f(thumb);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                                 long(bytes.size()));
        QFile::remove(thumb);
    }
    image->writeMetadata();
}

Exiv2::ExifData readExif(const QString& path)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    return image->exifData();
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Decoded {
    int width = 0;
    int height = 0;
    int orientation = 0;
};

Decoded header(const QString& path)
{
    VipsImage* v = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    if (!v)
        return {};
    Decoded d{vips_image_get_width(v), vips_image_get_height(v), vips_image_get_orientation(v)};
    g_object_unref(v);
    return d;
}

QColor pixel(const QString& path, int x, int y)
{
    VipsImage* v = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    double* values = nullptr;
    int n = 0;
    QColor c;
    if (v && vips_getpoint(v, &values, &n, x, y, nullptr) == 0 && n >= 3)
        c = QColor(int(values[0]), int(values[1]), int(values[2]));
    g_free(values);
    if (v)
        g_object_unref(v);
    return c;
}

// Colour classes robust to JPEG noise.
char colourOf(const QColor& c)
{
    if (c.red() > 160 && c.green() < 90 && c.blue() < 90)
        return 'r';
    if (c.green() > 160 && c.red() < 90 && c.blue() < 90)
        return 'g';
    if (c.blue() > 160 && c.red() < 90 && c.green() < 90)
        return 'b';
    return '?';
}

} // namespace

TEST(UprightRotation, QuarterTurnOfTwelveMegapixelJpeg)
{
    test::TempDir dir;
    const QString copy = dir.file("a.jpg");
    writeMarked(copy, 4000, 3000);
    writeTags(copy, {1, true});
    Exiv2::ExifData original = readExif(copy);
    ASSERT_GT(Exiv2::ExifThumb(original).copy().size_, 0);

    EXPECT_TRUE(Applier::rotateInPlace(copy, 90));
    const Decoded d = header(copy);
    EXPECT_EQ(d.width, 3000);
    EXPECT_EQ(d.height, 4000);
    EXPECT_EQ(d.orientation, 1);
    EXPECT_EQ(colourOf(pixel(copy, 1500, 200)), 'r');  // the left edge is on top
    EXPECT_EQ(colourOf(pixel(copy, 2900, 200)), 'g');  // the top-left corner went top-right
    EXPECT_EQ(colourOf(pixel(copy, 1500, 3000)), 'b');

    Exiv2::ExifData exif = readExif(copy);
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->toLong(), 1);
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"))->toString(), "2001:02:03 04:05:06");
    ASSERT_NE(exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")), exif.end());
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"))->toString(), "48/1 51/1 0/1");
    EXPECT_EQ(Exiv2::ExifThumb(exif).copy().size_, 0);
    EXPECT_FALSE(QFile::exists(Applier::rotationTempPath(copy)));
}

TEST(UprightRotation, OrientationTagIsBakedIn)
{
    test::TempDir dir;
    const QString copy = dir.file("a.jpg");
    writeMarked(copy, 40, 30);
    writeTags(copy, {6});
    EXPECT_TRUE(Applier::needsRotation(copy, 0));
    EXPECT_TRUE(Applier::rotateInPlace(copy, 0));
    const Decoded d = header(copy);
    EXPECT_EQ(d.width, 30);
    EXPECT_EQ(d.height, 40);
    EXPECT_EQ(d.orientation, 1);
    EXPECT_EQ(colourOf(pixel(copy, 15, 1)), 'r'); // tag 6 means a quarter turn clockwise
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
        {"upright.jpg", 0, [](const QString& p) { writeMarked(p, 40, 30), writeTags(p, {1}); }},
        {"full-turn.jpg", 360, [](const QString& p) { writeMarked(p, 40, 30); }},
        {"not-an-image.jpg", 90, [](const QString& p) { writeText(p, "hello"); }},
        {"animated.gif", 90, [](const QString& p) { writeMarked(p, 40, 30, 3); }},
        {"document.pdf", 90,
         [](const QString& p) {
             writeText(p, "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                         "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                                         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 72 36]>>endobj\n"
                                         "trailer<</Root 1 0 R>>\n%%EOF\n");
         }},
    };
    for (const Case& c : cases) {
        const QString path = dir.file(c.name);
        c.make(path);
        const QByteArray before = bytesOf(path);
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
    writeMarked(copy, 40, 30);
    const QByteArray before = bytesOf(copy);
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
    };
    const std::vector<Case> cases = {
        {"a.png", "a.png", "\x89PNG"},
        {"a.webp", "a.webp", "RIFF"},
        {"a.tif", "a.tif", "II*"},
        {"a.gif", "a.gif", "GIF8"},
        {"other.xyz", "src.png", "\xff\xd8\xff"}, // outside the table: JPEG data under its own name
    };
    for (const Case& c : cases) {
        const QString made = dir.file(c.madeAs);
        writeMarked(made, 40, 30);
        const QString path = dir.file(c.name);
        if (made != path) {
            ASSERT_TRUE(QFile::rename(made, path));
        }
        ASSERT_TRUE(Applier::rotateInPlace(path, 270)) << c.name;
        EXPECT_TRUE(bytesOf(path).startsWith(c.magic)) << c.name;
        const Decoded d = header(path);
        EXPECT_EQ(d.width, 30) << c.name;
        EXPECT_EQ(d.height, 40) << c.name;
        EXPECT_EQ(colourOf(pixel(path, 15, 38)), 'r') << c.name; // a counter-turn puts the left edge at the bottom
    }
}

TEST(UprightRotation, TiffKeepsExif)
{
    test::TempDir dir;
    const QString copy = dir.file("a.tif");
    writeMarked(copy, 40, 30);
    writeTags(copy, {1, false});
    ASSERT_TRUE(Applier::rotateInPlace(copy, 90));
    const Exiv2::ExifData exif = readExif(copy);
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"))->toString(), "2001:02:03 04:05:06");
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->toLong(), 1);
    EXPECT_EQ(header(copy).width, 30);
}
