// Controls inside a window draw in the dark palette, not the style's light one.
#include "ui/bridge/window_look.h"

#include <QColor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <memory>

namespace tavik {
namespace {

TEST(WindowLook, ControlsInAShownWindowTakeTheDarkPalette)
{
    // The window look is applied before the engine and component exist, so the control built next
    // picks up the palette it sets.
    applyWindowLook();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The window exposes the field's palette roles as properties so the test can read them from
    // C++.
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        ApplicationWindow {
            property color fieldBase: field.palette.base
            property color fieldText: field.palette.text
            property color disabledText: field.palette.disabled.text
            property color light: field.palette.light
            TextField { id: field }
        })",
        QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    // The root is an ApplicationWindow, which is a QQuickWindow, so the cast should succeed.
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    window->show();
    const QPalette app = QGuiApplication::palette();
    // Each role the field uses must equal the application palette's role.
    EXPECT_EQ(object->property("fieldBase").value<QColor>(), app.color(QPalette::Base));
    EXPECT_EQ(object->property("fieldText").value<QColor>(), app.color(QPalette::Text));
    EXPECT_EQ(object->property("disabledText").value<QColor>(), app.color(QPalette::Disabled, QPalette::Text));
    // The folder dialog's path bar is drawn in the light role.
    EXPECT_EQ(object->property("light").value<QColor>(), app.color(QPalette::Light));
    // A lightness below 64 out of 255 for the base, light and button roles shows the palette is
    // dark.
    for (QPalette::ColorRole role : { QPalette::Base, QPalette::Light, QPalette::Button })
        EXPECT_LT(app.color(role).lightness(), 64) << role;
}

} // namespace
} // namespace tavik
