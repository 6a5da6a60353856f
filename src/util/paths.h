#pragma once

// The folders the application owns, on the XDG base directories so tests can move them.

#include <QString>

namespace tavik::paths {

QString supportDir();      // $XDG_DATA_HOME/Tavik
QString thumbnailsDir();   // $XDG_CACHE_HOME/Tavik/thumbs
QString cacheDir();        // $XDG_CACHE_HOME

} // namespace tavik::paths
