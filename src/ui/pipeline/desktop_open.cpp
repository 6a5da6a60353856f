#include "ui/pipeline/desktop_open.h"

#include <QDesktopServices>
#include <QUrl>

namespace tavik::DesktopOpen {
namespace {

Opener& current()
{
    static Opener opener;
    return opener;
}

} // namespace

void open(const QString& path)
{
    if (path.isEmpty())
        return;
    if (current())
        current()(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void setOpener(Opener opener)
{
    current() = std::move(opener);
}

} // namespace tavik::DesktopOpen
