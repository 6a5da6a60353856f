#pragma once

// Opens a folder or a file in the desktop's file manager or viewer. Where no program
// opens it (no launcher on this desktop), the window's notice says so and shows the path
// to copy. Tests put a recorder in its place so nothing opens on the machine.

#include <QString>
#include <functional>

namespace tavik::DesktopOpen {

// Returns whether a program took the path.
using Opener = std::function<bool(const QString& path)>;

bool open(const QString& path);
// Replaces the opener; an empty one restores the desktop's.
void setOpener(Opener opener);

} // namespace tavik::DesktopOpen
