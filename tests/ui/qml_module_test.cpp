// The QML module loads from the resources and sees the C++ types.
#include "app/state/app_state.h"
#include "ui/bridge/qml_engine_setup.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>

namespace tavik {
namespace {

TEST(QmlModule, TokensAndAppReachQml)
{
    AppState state;
    QQmlEngine engine;
    // The App binding in the QML below reads this state, and the test expects a
    // default-constructed one to report no database.
    setUpQmlEngine(engine, &state);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Tavik
        import Tavik.Core
        QtObject {
            property color surface: Tokens.colors.surface
            property bool hasDatabase: App.hasDatabase
            property int ingestStep: Tavik.Ingest
        })",
        QUrl());
    // create() gives null when the QML fails to load or a name is unknown; the unique_ptr deletes
    // the object at the end.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    // The exact colour shows that the Tokens singleton resolves from the module.
    EXPECT_EQ(object->property("surface").value<QColor>(), QColor("#0E0F12"));
    EXPECT_FALSE(object->property("hasDatabase").toBool());
}

} // namespace
} // namespace tavik
