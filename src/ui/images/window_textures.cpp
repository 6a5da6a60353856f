#include "ui/images/window_textures.h"

#include <QHash>
#include <QQuickWindow>
#include <QSGTexture>
#include <mutex>

namespace tavik {
namespace {

// Each window's scene graph may run on a thread of its own, so the windows share this
// table under a lock.
struct Table {
    std::mutex mutex;
    QHash<QQuickWindow*, QHash<QString, QSGTexture*>> textures;
};

Table& table()
{
    static Table* shared = new Table; // never destroyed: windows may outlive statics
    return *shared;
}

// A window keeps its entry, empty, from invalidation to its end: the entry says that
// its signals are connected.
void release(QQuickWindow* window)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto found = t.textures.find(window);
    if (found == t.textures.end())
        return;
    qDeleteAll(*found);
    found->clear();
}

void forget(QQuickWindow* window)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.textures.remove(window);
}

} // namespace

QSGTexture* sharedWindowTexture(QQuickWindow* window, const QString& key, const std::function<QImage()>& paint)
{
    if (!window)
        return nullptr;
    Table& t = table();
    {
        std::lock_guard lock(t.mutex);
        const auto found = t.textures.constFind(window);
        if (found != t.textures.constEnd()) {
            if (QSGTexture* texture = found->value(key))
                return texture;
        }
    }
    QSGTexture* texture = window->createTextureFromImage(paint());
    if (!texture)
        return nullptr;
    std::lock_guard lock(t.mutex);
    if (!t.textures.contains(window)) {
        // Invalidation runs on the scene graph's thread with its context current, after
        // the nodes went: the place to delete the textures. A window destroyed without
        // one (it never rendered) is only forgotten, so a later window at the same
        // address never sees its textures.
        QObject::connect(
            window, &QQuickWindow::sceneGraphInvalidated, window, [window] { release(window); }, Qt::DirectConnection);
        QObject::connect(window, &QObject::destroyed, [window] { forget(window); });
    }
    t.textures[window].insert(key, texture);
    return texture;
}

} // namespace tavik
