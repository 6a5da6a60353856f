#pragma once

// What the views ask of the desktop: whether a dropped or chosen URL is a folder, and
// showing a folder or a file in the file manager.

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

namespace tavik {

class PlatformServices : public QObject {
    Q_OBJECT
public:
    static PlatformServices& shared();

    // True for an existing directory, also when the URL is a link to one. Only an absolute
    // path on this machine counts: "file:Scans" would be resolved against whatever the
    // working folder is, and "file://server/Scans" names another machine's folder.
    Q_INVOKABLE static bool isExistingFolder(const QUrl& url);
    static bool isExistingFolderPath(const QString& path);
    // Whether a drag carrying these URLs would be refused on drop: its first local URL, the
    // one a drop takes, is no existing folder (a file, say). A drag without a local URL is
    // not taken at all, so nothing is refused.
    Q_INVOKABLE static bool refusesDrag(const QList<QUrl>& urls);
    // A local file URL from a path, or a path from a file URL (for the views).
    Q_INVOKABLE static QUrl urlFromPath(const QString& path) { return QUrl::fromLocalFile(path); }
    Q_INVOKABLE static QString pathFromUrl(const QUrl& url) { return url.toLocalFile(); }

    // Opens the folder in the file manager.
    Q_INVOKABLE void openFolder(const QString& path);
    // Shows the file selected in its folder: org.freedesktop.FileManager1.ShowItems on the
    // session bus, and the parent folder opened instead when no file manager answers.
    // Never blocks the GUI thread.
    Q_INVOKABLE void revealFile(const QString& path);

    // The Quit command: logged, so that an end nobody asked for can be told from it, then
    // the application quits (its windows close, and it returns status 0).
    Q_INVOKABLE void quit();
    bool quitRequested() const { return m_quitRequested; }

    // Seams for tests: what opens a URL (QDesktopServices by default) and the bus service
    // asked to show items.
    void setUrlOpener(std::function<bool(const QUrl&)> opener);
    void setFileManagerService(QString service) { m_service = std::move(service); }

Q_SIGNALS:
    // The outcome of revealFile, for tests: shown by the file manager or by the fallback.
    void revealed(const QString& path, bool byFileManager);

private:
    bool open(const QUrl& url);

    std::function<bool(const QUrl&)> m_opener;
    QString m_service = QStringLiteral("org.freedesktop.FileManager1");
    bool m_quitRequested = false;
};

} // namespace tavik
