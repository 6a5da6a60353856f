#include "ui/design/icon_renderer.h"

#include "ui/design/logo_painter.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <array>
#include <cstdio>

namespace tavik {

namespace {

constexpr std::array<IconRenderer::Icon, 10> kIcons { {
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
} };

void printLine(std::FILE* stream, const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The robot's antenna ball with its glow reaches 595 units above the logo's centre on its
// 1024 grid, and the head's glowing outline 520: drawn full-bleed, the bitmap's edge
// would cut both. The tile is drawn smaller by this margin on every side, so the whole
// robot lies inside the bitmap (600 units of the grid fit its half side).
constexpr qreal kMarginOfSide = (600.0 - 512.0) / (2 * 600.0);

QImage render(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    design::paintLogo(painter, IconRenderer::tileRect(side));
    return image;
}

} // namespace

std::span<const IconRenderer::Icon> IconRenderer::icons()
{
    return kIcons;
}

QRectF IconRenderer::tileRect(int side)
{
    const qreal margin = side * kMarginOfSide;
    return QRectF(margin, margin, side - 2 * margin, side - 2 * margin);
}

bool IconRenderer::renderAll(const QString& dir)
{
    // A folder that cannot be made shows up as failed writes below.
    QDir().mkpath(dir);
    bool ok = true;
    for (const Icon& icon : kIcons) {
        const QString name = QString::fromLatin1(icon.fileName);
        const QString path = QFileInfo(QDir(dir).filePath(name)).absoluteFilePath();
        const QImage image = render(icon.side);
        if (image.isNull()) {
            printLine(stderr, QStringLiteral("failed to render %1").arg(name));
            ok = false;
            continue;
        }
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty()) {
            printLine(stderr, QStringLiteral("encode failed for %1").arg(name));
            ok = false;
            continue;
        }
        // Through a temporary file in the same folder, so a failed run never leaves a
        // truncated icon in place of a good one.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
            printLine(stderr, QStringLiteral("failed to write %1 -> %2").arg(name, path));
            ok = false;
            continue;
        }
        printLine(stdout, QStringLiteral("%1 -> %2").arg(name, path));
    }
    return ok;
}

} // namespace tavik
