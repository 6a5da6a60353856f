/*
 * Loads the fonts, sets the application default font and registers the design types with QML,
 * doing this only on its first call.
 */
#include "ui/design/design_types.h"

#include "ui/design/design_tokens.h"
#include "ui/design/logo_tile.h"
#include "ui/design/smooth_rect.h"
#include "ui/design/tavik_robot.h"
#include "ui/design/tokens.h"

#include <QGuiApplication>
#include <QtQml>

namespace tavik {

void registerDesignTypes()
{
    // The static flag makes later calls return at once, so the fonts and types are not loaded or
    // registered twice.
    static bool done = false;
    if (done)
        return;
    done = true;
    design::loadDesignFonts();
    QGuiApplication::setFont(design::font(design::TextStyle::Body));
    qmlRegisterSingletonType<design::DesignTokens>(
        "Tavik.Core", 1, 0, "Design", [](QQmlEngine*, QJSEngine*) -> QObject* { return new design::DesignTokens; });
    qmlRegisterType<design::SmoothRect>("Tavik.Core", 1, 0, "SmoothRect");
    qmlRegisterType<design::LogoTile>("Tavik.Core", 1, 0, "LogoTile");
    qmlRegisterType<design::TavikRobot>("Tavik.Core", 1, 0, "TavikRobot");
}

} // namespace tavik
