// The icon set: ten PNG files of the right sides holding the logo, and failures that
// are reported instead of passed off as written files.
#include "support/temp_dir.h"
#include "ui/design/icon_renderer.h"
#include "ui/design/logo_painter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <gtest/gtest.h>

namespace tavik {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct Expected {
    const char* name;
    int side;
};
const Expected kExpected[] = {
    { "icon_16x16.png", 16 },
    { "icon_16x16@2x.png", 32 },
    { "icon_32x32.png", 32 },
    { "icon_32x32@2x.png", 64 },
    { "icon_128x128.png", 128 },
    { "icon_128x128@2x.png", 256 },
    { "icon_256x256.png", 256 },
    { "icon_256x256@2x.png", 512 },
    { "icon_512x512.png", 512 },
    { "icon_512x512@2x.png", 1024 },
};

// Channels of `c` within `tolerance` of the expected 0..255 values.
void expectColour(QRgb c, int r, int g, int b, int tolerance, const char* what)
{
    EXPECT_NEAR(qRed(c), r, tolerance) << what;
    EXPECT_NEAR(qGreen(c), g, tolerance) << what;
    EXPECT_NEAR(qBlue(c), b, tolerance) << what;
}

TEST(IconRenderer, WritesTheTenIconsIntoANewNestedFolderAndReplacesOldOnes)
{
    test::TempDir temp;
    const QString dir = temp.file(QStringLiteral("a/b/icons"));
    QDir().mkpath(dir);
    QFile stale(dir + QStringLiteral("/icon_16x16.png"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("not a png");
    stale.close();
    QFile other(dir + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    CaptureStdout();
    CaptureStderr();
    const bool ok = IconRenderer::renderAll(dir);
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(err, "");

    std::string expectedOut;
    for (const Expected& e : kExpected) {
        const QString path = QDir(dir).absoluteFilePath(QString::fromLatin1(e.name));
        expectedOut += std::string(e.name) + " -> " + path.toStdString() + "\n";
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << e.name;
        EXPECT_EQ(image.size(), QSize(e.side, e.side)) << e.name;
    }
    EXPECT_EQ(out, expectedOut);
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/keep.txt")));

    // The sizes written twice hold the same picture.
    EXPECT_EQ(QImage(dir + "/icon_16x16@2x.png"), QImage(dir + "/icon_32x32.png"));
    EXPECT_EQ(QImage(dir + "/icon_128x128@2x.png"), QImage(dir + "/icon_256x256.png"));
    EXPECT_EQ(QImage(dir + "/icon_256x256@2x.png"), QImage(dir + "/icon_512x512.png"));

    // A few probes of the 1024 icon, on the tile's 1024 grid: outside the rounded tile it is
    // transparent; the tile's edge is dark and opaque; the head's outline, the chest light
    // and the middle photo card show their colours.
    const QImage big = QImage(dir + "/icon_512x512@2x.png").convertToFormat(QImage::Format_ARGB32);
    QDir().mkpath(QStringLiteral(TAVIK_BINARY_DIR "/screenshots"));
    big.save(QStringLiteral(TAVIK_BINARY_DIR "/screenshots/design-icon-1024.png"));
    const QRectF tile = IconRenderer::tileRect(1024);
    const auto at = [&big, &tile](qreal x, qreal y) {
        return big.pixel(int(tile.x() + x * tile.width() / 1024), int(tile.y() + y * tile.height() / 1024));
    };
    EXPECT_LT(qAlpha(at(2, 1021)), 128) << "only glow outside the tile's rounded corner";
    const QRgb edge = at(4, 512);
    EXPECT_EQ(qAlpha(edge), 255);
    EXPECT_LT(qGreen(edge), 90) << "left edge of the tile stays dark";
    expectColour(at(512, 12), 112, 245, 217, 30, "head outline at its top edge");
    expectColour(at(512, 512), 112, 245, 217, 30, "chest light at the logo's centre");
    expectColour(at(420, 700), 92, 212, 158, 30, "middle photo card, between its neighbours");
    // The antenna's ball, above the tile, is drawn whole: its top lies inside the bitmap,
    // and the bitmap's top row stays clear of it.
    expectColour(at(512, 512 - 535), 112, 245, 217, 30, "antenna ball above the tile");
    for (const int side : { 16, 32, 64, 128, 256, 512, 1024 }) {
        const QRectF t = IconRenderer::tileRect(side);
        EXPECT_GE(t.top() * 1024 / t.height(), 595 - 512) << side;
        EXPECT_NEAR(t.center().x(), side / 2.0, 1e-9);
        EXPECT_NEAR(t.center().y(), side / 2.0, 1e-9);
    }
    int brightest = 0;
    for (int x = 0; x < big.width(); ++x)
        brightest = std::max(brightest, qAlpha(big.pixel(x, 0)));
    EXPECT_LT(brightest, 64) << "something reaches the icon's top edge";
}

TEST(IconRenderer, AFolderThatCannotBeMadeFailsEveryIconOnStandardError)
{
    test::TempDir temp;
    const QString blocker = temp.file(QStringLiteral("file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString dir = blocker + QStringLiteral("/icons");

    CaptureStdout();
    CaptureStderr();
    const bool ok = IconRenderer::renderAll(dir);
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "") << "no success line for a file that was not written";
    for (const Expected& e : kExpected) {
        const std::string line = "failed to write " + std::string(e.name) + " -> ";
        EXPECT_NE(err.find(line), std::string::npos) << e.name;
    }
}

TEST(LogoPainter, TakesTheLargestCentredSquareAndDrawsTheSameEveryTime)
{
    auto draw = [](QSize size, QRectF area) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        design::paintLogo(painter, area);
        return image;
    };
    const QImage square = draw(QSize(110, 110), QRectF(0, 0, 110, 110));
    EXPECT_EQ(square, draw(QSize(110, 110), QRectF(0, 0, 110, 110)));
    // Offered 160 x 110, the logo is the same 110 square, centred.
    const QImage wide = draw(QSize(160, 110), QRectF(0, 0, 160, 110));
    EXPECT_EQ(wide.copy(25, 0, 110, 110), square);
    // Beside the square only the glows' haze shows, never the opaque tile.
    EXPECT_LT(qAlpha(wide.pixel(10, 55)), 64);
    EXPECT_EQ(qAlpha(wide.pixel(27, 55)), 255);
}

} // namespace
} // namespace tavik
