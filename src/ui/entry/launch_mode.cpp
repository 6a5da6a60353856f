/*
 * Reads the argument list into a `LaunchMode`. `--render-icon` followed by another argument takes
 * precedence over `--test-mlx`, and anything else leaves the window mode.
 */
#include "ui/entry/launch_mode.h"

#include "app/preferences/preferences.h"

namespace tavik {

LaunchMode decideLaunchMode(const QStringList& arguments)
{
    LaunchMode mode;
    // The first "--render-icon" decides; as the last argument it renders nothing.
    const qsizetype render = arguments.indexOf(QStringLiteral("--render-icon"));
    if (render >= 0 && render + 1 < arguments.size()) {
        mode.kind = LaunchMode::Kind::RenderIcon;
        mode.iconFolder = arguments.at(render + 1);
        return mode;
    }
    // Reached only when no icon render was requested; without an explicit model argument, the id
    // comes from the preferences default.
    if (arguments.contains(QStringLiteral("--test-mlx"))) {
        mode.kind = LaunchMode::Kind::TestModelLoad;
        mode.modelID = Preferences::defaultModelID();
        for (const QString& arg : arguments) {
            // Only the first matching argument counts.
            if (arg.startsWith(QLatin1String("mlx-community/"))) {
                mode.modelID = arg;
                break;
            }
        }
    }
    return mode;
}

} // namespace tavik
