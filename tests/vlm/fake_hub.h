#pragma once

// A model hub on loopback for the tests: serves repository listings and files the way the
// real hub does (listing with sizes and SHA-256, resolve URLs, ranges, redirects), and can
// cut a transfer short. Runs on its own thread; stops when destroyed.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavik::test {

class FakeHub {
public:
    struct File {
        QByteArray content;
        bool lfs = false;             // large file: listed with its SHA-256
        qint64 listedSize = -1;       // size the listing states (-1: the real one)
        QByteArray listedSha256;      // SHA-256 the listing states (empty: the real one)
        int cutOnce = -1;             // first transfer stops after this many bytes
        bool redirectToOtherHost = false; // answers with a redirect to "localhost"
        bool sizeUnlisted = false;    // the listing gives no size
        bool noContentLength = false; // the body ends when the connection closes
        qint64 flood = 0;             // bytes sent after the content, while the client reads
        std::optional<double> listedNumber; // any JSON number as the listed size (a hostile listing)
        bool silentAfterHeaders = false; // sends the headers, then nothing while the client waits
    };
    struct Request {
        QString path;
        QByteArray authorization;
        QByteArray range;
    };

    FakeHub();
    ~FakeHub();

    // The endpoint ("http://127.0.0.1:<port>").
    QString endpoint() const;
    void addFile(const QString& repo, const QString& name, File file);
    // An entry in the listing that is never served (for the refused names).
    void addListedName(const QString& repo, const QString& name);
    QString commitOf(const QString&) const { return QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00"); }

    // The listing of `repo` never comes: the request is read and the connection held open.
    void silenceListing(const QString& repo);
    // Waits (up to `seconds`) until `count` connections are held silent; false when not.
    bool waitForHeld(int count, int seconds);
    // Ends every held connection and holds no further one.
    void releaseHeld();

    std::vector<Request> requests() const;
    int fileRequests() const; // requests for file contents so far
    qint64 bodyBytesSent() const; // file content bytes the client took in so far
    void clearRequests();

private:
    void serve();
    void handle(int fd);
    void hold(int fd);

    struct Repo {
        std::vector<std::pair<QString, File>> files;
        std::vector<QString> extraNames;
        bool silentListing = false;
    };
    mutable std::mutex m_mutex;
    QHash<QString, Repo> m_repos;
    std::vector<Request> m_requests;
    std::atomic<qint64> m_bodyBytes{0};
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_release { false };
    std::mutex m_heldMutex;
    std::condition_variable m_heldChanged;
    int m_held = 0;
    std::thread m_thread;
};

} // namespace tavik::test
