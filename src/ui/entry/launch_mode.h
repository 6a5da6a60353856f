#pragma once

// What the process does, decided once from its arguments (the program path included):
// render the icon set, load a model as a diagnostic, or start the window.

#include <QString>
#include <QStringList>

namespace tavik {

struct LaunchMode {
    enum class Kind { Window, RenderIcon, TestModelLoad };
    Kind kind = Kind::Window;
    QString iconFolder; // RenderIcon: the argument after "--render-icon", whatever its text
    QString modelID; // TestModelLoad: the first "mlx-community/..." argument, else the default
};

LaunchMode decideLaunchMode(const QStringList& arguments);

} // namespace tavik
