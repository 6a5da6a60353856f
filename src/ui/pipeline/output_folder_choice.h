#pragma once

#include <QUrl>
#include <functional>

namespace tavik {
class AppState;

// Opens the folder chooser for an output folder. The chooser refuses, with its reason, every
// folder the application's one check of an output folder refuses, so a folder taken here is
// one a run would accept; `chosen` gets it.
void chooseOutputFolder(AppState* state, std::function<void(const QUrl&)> chosen);

} // namespace tavik
