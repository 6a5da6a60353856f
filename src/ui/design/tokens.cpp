/*
 * Turns the design tokens from the header into Qt values. `decisionColor` maps each decision to a
 * signal colour. `font` maps each text style to a pixel size and weight through `textFont`, with
 * `Mono` handled separately in the monospaced family. `loadDesignFonts` registers a fixed list of
 * font files once per process and keeps the result, so the family names returned here can match
 * the registered faces.
 */
#include "ui/design/tokens.h"

#include "util/logger.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

namespace tavik::design {

namespace {

// The fonts come from Debian packages (fonts-inter, fonts-dejavu-core and
// fonts-material-design-icons-iconfont, installed by scripts/setup), so the window measures
// the same on every machine without shipping font files in the repository.
const QStringList& fontFiles()
{
    // A function-local static, built on the first call and kept for the process; registration
    // tries the files in this order.
    static const QStringList files {
        QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Regular.otf"),
        QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Medium.otf"),
        QStringLiteral("/usr/share/fonts/opentype/inter/Inter-SemiBold.otf"),
        QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Black.otf"),
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"),
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
    };
    return files;
}

} // namespace

QColor withOpacity(QRgb c, qreal opacity)
{
    QColor color = QColor::fromRgba(c);
    // The opacity multiplies the token's own alpha rather than replacing it, so an already
    // translucent token stays fainter: `scrim` (alpha 0x8c, about 0.55) at 0.5 gives about 0.27.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QColor decisionColor(DecisionKind kind)
{
    switch (kind) {
    case DecisionKind::Auto:
        return QColor::fromRgba(colors::accent);
    case DecisionKind::Accept:
        return QColor::fromRgba(colors::mint);
    case DecisionKind::Review:
        return QColor::fromRgba(colors::amber);
    case DecisionKind::Skip:
        return QColor::fromRgba(colors::coral);
    case DecisionKind::None:
        break;
    }
    // `None` and any value outside the listed enumerators fall through to muted text.
    return QColor::fromRgba(colors::textMuted);
}

QString textFamily()
{
    return QStringLiteral("Inter");
}
QString monoFamily()
{
    return QStringLiteral("DejaVu Sans Mono");
}
QString symbolFamily()
{
    return QStringLiteral("Material Icons");
}

QFont textFont(qreal pixelSize, QFont::Weight weight)
{
    QFont f(textFamily());
    // Qt fonts take whole pixels here, so 12.5 becomes 13 and 12.4 becomes 12.
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(weight);
    // The hint lets fontconfig substitute a sans-serif face when Inter is not registered.
    f.setStyleHint(QFont::SansSerif);
    return f;
}

QFont font(TextStyle style)
{
    switch (style) {
    case TextStyle::Small:
        return textFont(11, QFont::Normal);
    case TextStyle::Body:
        return textFont(13, QFont::Normal);
    case TextStyle::BodyEmph:
        return textFont(13, QFont::DemiBold);
    case TextStyle::Title:
        return textFont(17, QFont::DemiBold);
    case TextStyle::Display:
        return textFont(22, QFont::DemiBold);
    case TextStyle::Mono:
        break;
    }
    // `Mono` and any unlisted style end up here: 11 pixels at the default weight.
    QFont f(monoFamily());
    f.setPixelSize(11);
    f.setStyleHint(QFont::Monospace);
    return f;
}

bool loadDesignFonts()
{
    // The lambda runs once, on the first call, under the language's thread-safe static
    // initialisation; later calls return that first result even when it was false.
    static const bool loaded = [] {
        bool ok = true;
        for (const QString& file : fontFiles()) {
            // A negative id means the file failed to register; the loop goes on, so one missing
            // file does not keep the others out.
            if (QFontDatabase::addApplicationFont(file) < 0) {
                Logger::shared().warn(QStringLiteral("fonts: cannot load %1").arg(file));
                ok = false;
            }
        }
        return ok;
    }();
    return loaded;
}

} // namespace tavik::design
