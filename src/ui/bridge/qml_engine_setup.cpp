/*
 * Prepares a QML engine: it adds the resource import path, registers the Tavik.Core types once per
 * process, adds the thumbnail provider and hooks a fresh start to cache trimming. Each singleton
 * is served by a callback that returns a process-wide object marked as C++-owned, so no engine
 * deletes it. The App callback reads g_state when an engine first asks for it, so the state must
 * be set before a view loads.
 */
#include "ui/bridge/qml_engine_setup.h"

#include "app/state/app_state.h"
#include "ui/bridge/screen_presenters.h"
#include "ui/design/design_types.h"
#include "ui/images/thumb_item.h"
#include "ui/images/thumb_provider.h"
#include "ui/people/people_registration.h"
#include "ui/pipeline/pipeline_types.h"
#include "ui/review/review_qml_types.h"
#include "ui/root/root_presenter.h"
#include "ui/services/command_bus.h"
#include "ui/services/folder_browser.h"
#include "ui/services/folder_chooser.h"
#include "ui/services/platform_services.h"
#include "ui/services/window_notice.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml>

namespace tavik {

namespace {

// The state the App singleton hands out. A singleton type with a callback (rather than
// one registered instance) serves every engine: the main and settings windows share one
// engine, but tests create an engine per file.
QPointer<AppState> g_state;

// CppOwnership stops the engine from deleting the object when its JavaScript references go away; a
// null object passes through unmarked, so App is null when no state was given.
template <typename T> QObject* sharedObject(T* object, QQmlEngine* engine)
{
    if (object)
        engine->setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

void registerTypesOnce()
{
    // Type registration is global to the process, so this flag keeps a second engine from
    // registering the same types again.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    const char* uri = "Tavik.Core";
    qmlRegisterSingletonType<AppState>(uri, 1, 0, "App",
        [](QQmlEngine* engine, QJSEngine*) -> QObject* { return sharedObject(g_state.data(), engine); });
    qmlRegisterSingletonType<CommandBus>(uri, 1, 0, "CommandBus",
        [](QQmlEngine* engine, QJSEngine*) -> QObject* { return sharedObject(&CommandBus::shared(), engine); });
    qmlRegisterSingletonType<PlatformServices>(uri, 1, 0, "Platform",
        [](QQmlEngine* engine, QJSEngine*) -> QObject* { return sharedObject(&PlatformServices::shared(), engine); });
    qmlRegisterSingletonType<WindowNotice>(uri, 1, 0, "WindowNotice",
        [](QQmlEngine* engine, QJSEngine*) -> QObject* { return sharedObject(&WindowNotice::shared(), engine); });
    qmlRegisterSingletonType<FolderChooser>(uri, 1, 0, "FolderChooser",
        [](QQmlEngine* engine, QJSEngine*) -> QObject* { return sharedObject(&FolderChooser::shared(), engine); });
    qmlRegisterType<FolderBrowser>(uri, 1, 0, "FolderBrowser");
    qmlRegisterUncreatableType<FolderEntries>(uri, 1, 0, "FolderEntries", QStringLiteral("owned by FolderBrowser"));
    qmlRegisterType<RootPresenter>(uri, 1, 0, "RootPresenter");
    qmlRegisterType<ThumbItem>(uri, 1, 0, "ThumbItem");
    qmlRegisterUncreatableType<PipelineModel>(uri, 1, 0, "PipelineModel", QStringLiteral("owned by App"));
    qmlRegisterUncreatableType<Preferences>(uri, 1, 0, "Preferences", QStringLiteral("owned by App"));
    qmlRegisterUncreatableType<RecordListModelBase>(uri, 1, 0, "RecordListModel", QStringLiteral("owned by App"));
    qmlRegisterUncreatableMetaObject(tavik::staticMetaObject, uri, 1, 0, "Tavik", QStringLiteral("enumerations only"));
    registerScreenPresenters();
    registerReviewQmlTypes();
    registerPipelineTypes();
}

} // namespace

void setUpQmlEngine(QQmlEngine& engine, AppState* state)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Replaced on every call; as a QPointer it reads null once the state object is destroyed.
    g_state = state;
    registerTypesOnce();
    // The provider is added only when there is a state and the engine has no provider named thumb
    // yet, so setting up the same engine twice keeps the first one.
    if (state && !engine.imageProvider(QStringLiteral("thumb")))
        engine.addImageProvider(QStringLiteral("thumb"), new ThumbProvider(state));
    registerDesignTypes();
    registerPeopleTypes(engine, state);
    if (state) {
        // The views of the old library are gone: their textures, glyph caches and
        // compiled components need not stay.
        QObject::connect(state, &AppState::freshStarted, &engine, [&engine] {
            engine.trimComponentCache();
            for (QWindow* window : QGuiApplication::topLevelWindows()) {
                if (auto* quick = qobject_cast<QQuickWindow*>(window))
                    quick->releaseResources();
            }
        });
    }
}

} // namespace tavik
