#include "ui/bridge/window_look.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickStyle>

namespace tavik {

void applyWindowLook()
{
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QPalette p;
    const QColor window("#0E0F12"), base("#16181D"), text("#EBEEF0"), muted("#8C949E"), accent("#71F5DA");
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, base);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, QColor("#000000"));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Mid, QColor("#262A32"));
    for (QPalette::ColorRole role : { QPalette::Text, QPalette::ButtonText, QPalette::WindowText })
        p.setColor(QPalette::Disabled, role, muted);
    QGuiApplication::setPalette(p);
}

} // namespace tavik
