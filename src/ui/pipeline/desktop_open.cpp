/*
 * Opens a path with the installed opener, or else with Qt's desktop services. When nothing takes
 * the path, it logs a warning and raises a window notice.
 */
#include "ui/pipeline/desktop_open.h"

#include "ui/services/window_notice.h"
#include "util/logger.h"

#include <QDesktopServices>
#include <QUrl>

namespace tavik::DesktopOpen {
namespace {

Opener& current()
{
    // A function-local static holds the replaceable opener; while it is empty, the desktop's
    // handler is used.
    static Opener opener;
    return opener;
}

} // namespace

bool open(const QString& path)
{
    // An empty path opens nothing and raises no notice.
    if (path.isEmpty())
        return false;
    const bool opened = current() ? current()(path) : QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    if (!opened) {
        // Qt only says so on standard output, which nobody reads.
        Logger::shared().warn(QStringLiteral("no program could open ") + path);
        WindowNotice::shared().cannotOpen(path);
    }
    return opened;
}

void setOpener(Opener opener)
{
    current() = std::move(opener);
}

} // namespace tavik::DesktopOpen
