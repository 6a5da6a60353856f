#pragma once

class QQmlEngine;

namespace tavik {

class AppState;

// Everything a QML engine needs before it loads a view: the module's import path, the
// C++ types under "Tavik.Core" and the image providers ("image://thumb/...",
// "image://face/..."). `state` becomes the `App` singleton of every engine set up this
// way; the caller keeps ownership and the one instance for the process.
//
// Under Tavik.Core: App (the state), CommandBus, Platform, FolderChooser, PeopleReads
// (singletons); RootPresenter, ThumbItem (creatable); PipelineModel, Preferences,
// RecordListModel (uncreatable); the enumerations as `Tavik.<Enum>` (Tavik.Ingest,
// Tavik.Auto, ...).
void setUpQmlEngine(QQmlEngine& engine, AppState* state);

} // namespace tavik
