#pragma once

// Pictures that never change and that many items of a window draw (a fixed label, a
// placeholder shape): painted and uploaded once per window and key, and shared by every
// node that shows them, so an item that draws one costs no painting, no upload and no
// texture of its own, and the renderer can batch their nodes.
//
// Call it from updatePaintNode (the scene graph's thread, while the GUI thread waits).
// The textures belong to the cache: nodes must not own them. They go when the window's
// scene graph is invalidated, after its nodes.

#include <QImage>
#include <QString>
#include <functional>

class QQuickWindow;
class QSGTexture;

namespace tavik {

// The texture of `key` for `window`, made from `paint()` the first time; null when the
// window cannot make textures. Keys should name everything the picture depends on, such
// as the device pixel ratio it is painted for.
QSGTexture* sharedWindowTexture(QQuickWindow* window, const QString& key, const std::function<QImage()>& paint);

} // namespace tavik
