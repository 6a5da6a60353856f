#pragma once

class QQmlEngine;

namespace tavik {

class AppState;

// The people views' C++ types under "Tavik.Core" and, on `engine`, the "face" image provider
// reading photos through `state`'s store.
void registerPeopleTypes(QQmlEngine& engine, AppState* state);

} // namespace tavik
