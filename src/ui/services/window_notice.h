#pragma once

// A short notice the main window shows over whatever is on screen, with an optional path
// drawn as selectable text: what happened when nothing else on screen would say so (a
// file or folder no program could open, a dropped file where a folder was wanted). One
// notice at a time; a new one replaces the old.

#include <QObject>
#include <QString>

namespace tavik {

class WindowNotice : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // Empty when the notice names no path.
    Q_PROPERTY(QString path READ path NOTIFY changed)

public:
    static WindowNotice& shared();

    bool shown() const { return !m_message.isEmpty(); }
    QString message() const { return m_message; }
    QString path() const { return m_path; }

    void show(const QString& message, const QString& path = {});
    // No program on this desktop opens `path`: the person can still open it by hand.
    void cannotOpen(const QString& path);
    // A file (or anything but a folder) was dropped where a folder is ingested.
    void notAFolder(const QString& path);
    Q_INVOKABLE void dismiss();

    static QString cannotOpenMessage();
    static QString notAFolderMessage() { return QStringLiteral("Drop a folder, not a file."); }

Q_SIGNALS:
    void changed();

private:
    QString m_message;
    QString m_path;
};

} // namespace tavik
