#pragma once

class QQmlEngine;

namespace tavik {

class AppState;

// Everything a QML engine needs before it loads a view: the module's import path and the
// C++ types under "Tavik.Core". `state` becomes the `App` singleton; the caller keeps
// ownership and the one instance for the process.
void setUpQmlEngine(QQmlEngine& engine, AppState* state);

} // namespace tavik
