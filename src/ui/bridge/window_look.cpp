/*
 * Gives every Qt Quick window the Fusion style over one dark palette. applyWindowLook sets the
 * style and the application palette. It also installs a single application-wide event filter.
 * Whenever a QQuickWindow is shown, the filter copies the current application palette into that
 * window's own palette object. applyPaletteTo does the copy role by role through the kRoles names,
 * covering both the active group and, where present, the disabled group. The filter catches
 * windows when they are shown, so applyWindowLook has to run before the first window appears.
 */
#include "ui/bridge/window_look.h"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <utility>

namespace tavik {
namespace {

QPalette darkPalette()
{
    QPalette p;
    const QColor window("#0E0F12"), base("#16181D"), text("#EBEEF0"), muted("#8C949E"), accent("#71F5DA");
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    // AlternateBase reuses the window colour, so alternating rows differ from plain ones only
    // against Base.
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, base);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, QColor("#000000"));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    // Frames, bevels and the folder dialog's path bar draw with these.
    p.setColor(QPalette::Light, QColor("#1F232A"));
    p.setColor(QPalette::Midlight, QColor("#1A1D23"));
    p.setColor(QPalette::Mid, QColor("#262A32"));
    p.setColor(QPalette::Dark, QColor("#08090B"));
    p.setColor(QPalette::Shadow, QColor("#000000"));
    p.setColor(QPalette::Link, accent);
    // Only these three roles get a disabled colour; every other role keeps QPalette's default in
    // the Disabled group.
    for (QPalette::ColorRole role : { QPalette::Text, QPalette::ButtonText, QPalette::WindowText })
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

// The roles the palette sets, by their names on a Qt Quick palette.
constexpr std::pair<const char*, QPalette::ColorRole> kRoles[] = {
    { "window", QPalette::Window },
    { "windowText", QPalette::WindowText },
    { "base", QPalette::Base },
    { "alternateBase", QPalette::AlternateBase },
    { "text", QPalette::Text },
    { "button", QPalette::Button },
    { "buttonText", QPalette::ButtonText },
    { "highlight", QPalette::Highlight },
    { "highlightedText", QPalette::HighlightedText },
    { "toolTipBase", QPalette::ToolTipBase },
    { "toolTipText", QPalette::ToolTipText },
    { "placeholderText", QPalette::PlaceholderText },
    { "light", QPalette::Light },
    { "midlight", QPalette::Midlight },
    { "mid", QPalette::Mid },
    { "dark", QPalette::Dark },
    { "shadow", QPalette::Shadow },
    { "link", QPalette::Link },
};

// Windows are made by QML (the app's) or by the test runner, so they are met when shown.
class PaletteOnShow : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Show arrives both the first time and each time a hidden window is shown again, so the
        // palette is re-applied on every show.
        if (event->type() == QEvent::Show) {
            if (auto* window = qobject_cast<QQuickWindow*>(watched))
                applyPaletteTo(*window, QGuiApplication::palette());
        }
        // The base implementation returns false, so the event still reaches the window.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void applyPaletteTo(QQuickWindow& window, const QPalette& palette)
{
    // The Quick palette is read as a QObject through the property system; a window that yields
    // none is left as it is.
    auto* target = window.property("palette").value<QObject*>();
    if (!target)
        return;
    // When there is no disabled group object, only the active colours are written.
    QObject* disabled = target->property("disabled").value<QObject*>();
    for (const auto& [name, role] : kRoles) {
        target->setProperty(name, palette.color(QPalette::Active, role));
        if (disabled)
            disabled->setProperty(name, palette.color(QPalette::Disabled, role));
    }
}

void applyWindowLook()
{
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QGuiApplication::setPalette(darkPalette());
    // The static pointer keeps repeated calls from installing a second filter. The filter is
    // parented to the application object, so that object must exist before this runs, and it
    // deletes the filter.
    static PaletteOnShow* filter = nullptr;
    if (!filter) {
        filter = new PaletteOnShow(qApp);
        qApp->installEventFilter(filter);
    }
}

} // namespace tavik
