/*
 * Builds the application's folder paths from the XDG base-directory variables, falling back to
 * folders under the home folder.
 */
#include "util/paths.h"

#include <QDir>

namespace tavik::paths {
namespace {

// A variable that is unset, empty or relative is ignored, so XDG_CACHE_HOME=cache gives the home
// folder plus "/.cache".
QString xdg(const char* variable, const char* fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

} // namespace

QString supportDir() { return xdg("XDG_DATA_HOME", ".local/share") + QStringLiteral("/Tavik"); }
QString thumbnailsDir() { return cacheDir() + QStringLiteral("/Tavik/thumbs"); }
QString cacheDir() { return xdg("XDG_CACHE_HOME", ".cache"); }

} // namespace tavik::paths
