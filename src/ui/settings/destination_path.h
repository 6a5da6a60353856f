#pragma once

// What the Destination field's text means once editing has finished.

#include <QString>

namespace tavik {

struct DestinationEntry {
    enum class Kind { Empty, Folder, Invalid };
    Kind kind = Kind::Empty;
    // The absolute, cleaned folder path for Folder.
    QString path;
};

namespace DestinationPath {

// Blanks around the text are dropped; a leading "~" (alone or before "/") is the home
// folder; anything else must be an absolute path. A relative path would depend on where
// the program happened to start, so it is refused rather than guessed.
DestinationEntry parse(const QString& text, const QString& home);

} // namespace DestinationPath

} // namespace tavik
