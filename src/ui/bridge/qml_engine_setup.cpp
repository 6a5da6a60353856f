#include "ui/bridge/qml_engine_setup.h"

#include "app/state/app_state.h"
#include "ui/bridge/screen_presenters.h"
#include "ui/design/design_types.h"
#include "ui/people/people_registration.h"
#include "ui/review/review_qml_types.h"

#include <QQmlEngine>
#include <QtQml>

namespace tavik {

namespace {

void registerTypesOnce(AppState* state)
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    qmlRegisterSingletonInstance("Tavik.Core", 1, 0, "App", state);
    qmlRegisterUncreatableType<PipelineModel>("Tavik.Core", 1, 0, "PipelineModel", QStringLiteral("owned by App"));
    qmlRegisterUncreatableType<Preferences>("Tavik.Core", 1, 0, "Preferences", QStringLiteral("owned by App"));
    qmlRegisterUncreatableMetaObject(tavik::staticMetaObject, "Tavik.Core", 1, 0, "Tavik",
        QStringLiteral("enumerations only"));
    registerScreenPresenters();
    registerReviewQmlTypes();
}

} // namespace

void setUpQmlEngine(QQmlEngine& engine, AppState* state)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    registerTypesOnce(state);
    registerDesignTypes();
    registerPeopleTypes(engine, state);
}

} // namespace tavik
