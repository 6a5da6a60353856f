#pragma once

// Opens a folder or a file in the desktop's file manager or viewer. Tests put a recorder
// in its place so nothing opens on the machine.

#include <QString>
#include <functional>

namespace tavik::DesktopOpen {

using Opener = std::function<void(const QString& path)>;

void open(const QString& path);
// Replaces the opener; an empty one restores the desktop's.
void setOpener(Opener opener);

} // namespace tavik::DesktopOpen
