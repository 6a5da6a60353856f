/*
 * Serves HTTP/1.1 on a loopback port chosen by the kernel, one connection at a time, on a thread
 * the constructor starts. serve() accepts each connection and passes it to handle(). handle()
 * parses the request line and the headers, records a Request under m_mutex, and answers with a
 * repository listing (for /api/models/) or with file bytes (for resolve or /cdn/ paths), applying
 * each File's configured misbehaviour. Test-side setters share m_repos and m_requests through the
 * same mutex. Held connections are counted under m_heldMutex and announced through m_heldChanged.
 * Because connections are served one after another, a held connection delays every later request
 * until the client hangs up, releaseHeld() is called or the hub stops.
 */
#include "vlm/fake_hub.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavik::test {

namespace {

// The bytes sent; fewer when the client hung up.
qint64 sendAll(int fd, const QByteArray& data)
{
    qsizetype sent = 0;
    // send may write only part of the buffer, so it loops. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of SIGPIPE.
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    return sent;
}

// contentLength: -1 states the body's own length, -2 states none.
void respond(int fd, int status, const QByteArray& body, const QByteArray& extraHeaders = {},
             qint64 contentLength = -1)
{
    // Only the statuses this server uses get their standard reason phrase; any other status is
    // labelled "Error".
    const char* reason = status == 200 ? "OK" : status == 206 ? "Partial Content" : status == 302 ? "Found"
                                                : status == 404 ? "Not Found" : status == 416 ? "Range Not Satisfiable"
                                                                                                : "Error";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
    // Passing -2 omits Content-Length, so the body ends when the connection closes. A non-negative
    // value may promise more bytes than `body` holds, which is how transfers are cut short.
    if (contentLength != -2)
        head += "Content-Length: " + QByteArray::number(contentLength >= 0 ? contentLength : body.size()) + "\r\n";
    // Every reply closes the connection because serve() closes each socket after one request.
    // extraHeaders must carry their own trailing "\r\n".
    head += "Connection: close\r\n" + extraHeaders + "\r\n";
    sendAll(fd, head + body);
}

QByteArray gitBlobId(const QByteArray& content)
{
    // Git's blob id: the SHA-1 of "blob <size>\0" followed by the content, in hex. For 3 bytes of
    // content the header is "blob 3" plus a NUL byte.
    return QCryptographicHash::hash("blob " + QByteArray::number(content.size()) + '\0' + content,
                                    QCryptographicHash::Sha1)
        .toHex();
}

} // namespace

FakeHub::FakeHub()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // SO_REUSEADDR lets a later hub bind again quickly while old sockets linger.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back the port it chose.
    addr.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 16) != 0)
        qFatal("fake hub: cannot listen");
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // The thread starts only after m_listen and m_port are set, so serve() sees a ready socket.
    m_thread = std::thread([this] { serve(); });
}

FakeHub::~FakeHub()
{
    // serve(), hold() and the flood loop all check m_stop within about 20 ms. The thread is joined
    // before the socket closes so it is no longer polling m_listen.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

QString FakeHub::endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

void FakeHub::addFile(const QString& repo, const QString& name, File file)
{
    std::lock_guard lock(m_mutex);
    m_repos[repo].files.emplace_back(name, std::move(file));
}

void FakeHub::addListedName(const QString& repo, const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_repos[repo].extraNames.push_back(name);
}

void FakeHub::silenceListing(const QString& repo)
{
    std::lock_guard lock(m_mutex);
    m_repos[repo].silentListing = true;
}

bool FakeHub::waitForHeld(int count, int seconds)
{
    std::unique_lock lock(m_heldMutex);
    // With a predicate, wait_for returns the predicate's value at the timeout, so a late arrival
    // is still reported as true. hold() sends the notification.
    return m_heldChanged.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_held >= count; });
}

void FakeHub::releaseHeld()
{
    // m_release is never reset, so after this call every later hold() returns at once too.
    m_release = true;
}

// Keeps the connection open and sends nothing until the client hangs up (or the hub ends).
void FakeHub::hold(int fd)
{
    {
        std::lock_guard lock(m_heldMutex);
        // The count only ever grows, so waitForHeld counts every connection held since
        // construction, including released ones.
        ++m_held;
    }
    m_heldChanged.notify_all();
    char buf[4096];
    while (!m_stop && !m_release) {
        pollfd p { fd, POLLIN, 0 };
        // A 20 ms poll lets the loop notice stop or release. recv returning 0 or less means the
        // client closed or failed. Any bytes received are discarded.
        const int ready = ::poll(&p, 1, 20);
        if (ready < 0 || (ready > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0))
            return;
    }
}

std::vector<FakeHub::Request> FakeHub::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int FakeHub::fileRequests() const
{
    int n = 0;
    // Counts resolve and /cdn/ paths. A redirected download therefore counts twice: once for the
    // 302 and once for the /cdn/ fetch.
    for (const Request& r : requests())
        if (r.path.contains(QLatin1String("/resolve/")) || r.path.startsWith(QLatin1String("/cdn/")))
            ++n;
    return n;
}

void FakeHub::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void FakeHub::serve()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 20 ms poll timeout is what lets the loop see m_stop without waiting for a
        // connection.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // handle() never closes the socket; it is closed here after every request, whatever path
        // handle() took.
        handle(fd);
        ::close(fd);
    }
}

void FakeHub::handle(int fd)
{
    QByteArray in;
    char buf[4096];
    // Only the head is read, up to the blank line; any request body is ignored. A 2-second silence
    // or a hang-up drops the request before it is recorded.
    while (!in.contains("\r\n\r\n")) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        in.append(buf, n);
    }
    // Lines are split on '\n', and trimming below removes each '\r'.
    const QList<QByteArray> lines = in.left(in.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    Request req;
    // The target is the second word of the request line, percent-decoded with its query kept. The
    // repo and file sections below never reach the query.
    req.path = QUrl::fromPercentEncoding(first.value(1));
    for (const QByteArray& l : lines.mid(1)) {
        const qsizetype colon = l.indexOf(':');
        const QByteArray key = l.left(colon).trimmed().toLower(), value = l.mid(colon + 1).trimmed();
        if (key == "authorization")
            req.authorization = value;
        else if (key == "range")
            req.range = value;
    }
    // The lock covers recording and lookup only. Every path unlocks before sending, so a slow
    // client never blocks the test's setters.
    std::unique_lock lock(m_mutex);
    m_requests.push_back(req);

    // Listing: /api/models/<owner>/<name>/revision/<rev>?blobs=true
    static const QString api = QStringLiteral("/api/models/");
    if (req.path.startsWith(api)) {
        const QString rest = req.path.mid(api.size());
        // The repo is "owner/name": the first two path sections after /api/models/.
        const QString repo = rest.section(QLatin1Char('/'), 0, 1);
        if (!m_repos.contains(repo)) {
            lock.unlock();
            respond(fd, 404, "{\"error\":\"Repository not found\"}");
            return;
        }
        if (m_repos[repo].silentListing) {
            lock.unlock();
            hold(fd);
            return;
        }
        QJsonArray siblings;
        for (const auto& [name, f] : m_repos[repo].files) {
            QJsonObject o{{"rfilename", name}, {"blobId", QString::fromLatin1(gitBlobId(f.content))}};
            // listedNumber, if set, wins over everything. Otherwise the size is listedSize when it
            // is 0 or more, else the real content size.
            const QJsonValue size = f.listedNumber
                ? QJsonValue(*f.listedNumber)
                : QJsonValue(qint64(f.listedSize >= 0 ? f.listedSize : f.content.size()));
            // sizeUnlisted drops only the top-level size; the lfs object below still carries
            // `size`.
            if (!f.sizeUnlisted)
                o.insert("size", size);
            if (f.lfs) {
                // An empty listedSha256 means the real SHA-256 of the content is listed.
                const QByteArray sha = f.listedSha256.isEmpty()
                                           ? QCryptographicHash::hash(f.content, QCryptographicHash::Sha256).toHex()
                                           : f.listedSha256;
                o.insert("lfs",
                    QJsonObject { { "sha256", QString::fromLatin1(sha) }, { "size", size }, { "pointerSize", 134 } });
            }
            siblings.append(o);
        }
        // Extra names get a fixed blobId and size 1. They are not in `files`, so fetching them
        // gets a 404.
        for (const QString& name : m_repos[repo].extraNames)
            siblings.append(QJsonObject{{"rfilename", name}, {"blobId", "0123456789abcdef"}, {"size", 1}});
        const QByteArray body =
            QJsonDocument(QJsonObject{{"id", repo}, {"sha", commitOf(repo)}, {"siblings", siblings}}).toJson();
        lock.unlock();
        respond(fd, 200, body);
        return;
    }

    // Files: /<owner>/<name>/resolve/<commit>/<file>, or /cdn/<owner>/<name>/<file> after a redirect.
    QString repo, name;
    bool viaCdn = false;
    if (req.path.startsWith(QLatin1String("/cdn/"))) {
        viaCdn = true;
        // "/cdn/owner/name/file": mid(5) strips "/cdn/", sections 0–1 give the repo and everything
        // from section 2 is the file name, which may contain slashes.
        repo = req.path.mid(5).section(QLatin1Char('/'), 0, 1);
        name = req.path.mid(5).section(QLatin1Char('/'), 2);
    } else {
        repo = req.path.mid(1).section(QLatin1Char('/'), 0, 1);
        // "owner/name/resolve/<commit>/file": the file starts at section 4, and the commit section
        // is not checked.
        name = req.path.mid(1).section(QLatin1Char('/'), 4);
    }
    File* file = nullptr;
    // No break, so if a name was added twice the last entry wins.
    for (auto& [n, f] : m_repos[repo].files)
        if (n == name)
            file = &f;
    if (!file) {
        lock.unlock();
        respond(fd, 404, "not found");
        return;
    }
    // Only the first hop redirects. The /cdn/ request that follows serves the bytes, and
    // "localhost" makes it look like a different host to the client.
    if (file->redirectToOtherHost && !viaCdn) {
        const QByteArray location = "http://localhost:" + QByteArray::number(m_port) + "/cdn/" + repo.toUtf8() + "/"
                                    + name.toUtf8();
        lock.unlock();
        respond(fd, 302, {}, "Location: " + location + "\r\n");
        return;
    }
    const QByteArray content = file->content;
    qint64 from = 0;
    if (req.range.startsWith("bytes="))
        from = req.range.mid(6).split('-').value(0).toLongLong();
    const int cut = file->cutOnce;
    // Reset under the lock, so only the first transfer is cut and a retry gets the whole file.
    file->cutOnce = -1;
    const bool silent = file->silentAfterHeaders;
    const bool noLength = file->noContentLength;
    const qint64 flood = file->flood;
    lock.unlock();
    // A start at or past the end gives 416. A start of 0 on empty content still gets a 200 with an
    // empty body.
    if (from >= content.size() && from > 0) {
        respond(fd, 416, {});
        return;
    }
    const QByteArray body = content.mid(from);
    // For 100 bytes requested from 40 this is "bytes 40-99/100", sent with a 60-byte body and
    // status 206.
    const QByteArray rangeHeader = from > 0 ? "Content-Range: bytes " + QByteArray::number(from) + "-"
                                                  + QByteArray::number(content.size() - 1) + "/"
                                                  + QByteArray::number(content.size()) + "\r\n"
                                            : QByteArray();
    const int status = from > 0 ? 206 : 200;
    if (silent) { // promise the body, then say nothing more
        // Content-Length promises the whole body, but no byte of it is sent before the connection
        // is held.
        respond(fd, status, {}, rangeHeader, body.size());
        hold(fd);
        return;
    }
    if (flood > 0) { // the content, then more for as long as the client reads
        // No length is given. The body goes first, then 64 KiB chunks until at least `flood` bytes
        // are sent: flood 100000 sends two chunks, 131072 bytes. A short send, meaning the client
        // stopped reading, or m_stop ends the loop.
        respond(fd, status, {}, rangeHeader, -2);
        m_bodyBytes += sendAll(fd, body);
        const QByteArray more(65536, 'x');
        for (qint64 left = flood; left > 0 && !m_stop; left -= more.size()) {
            const qint64 sent = sendAll(fd, more);
            m_bodyBytes += sent;
            if (sent < more.size())
                break;
        }
        return;
    }
    // This counts the bytes meant to be sent, not what sendAll reports: a cut of 10 on a 100-byte
    // body adds 10.
    m_bodyBytes += cut >= 0 ? std::min<qint64>(cut, body.size()) : body.size();
    if (cut >= 0) // promise the whole body (or nothing), send part of it, hang up
        respond(fd, status, body.left(cut), rangeHeader, noLength ? -2 : body.size());
    else
        respond(fd, status, body, rangeHeader, noLength ? -2 : -1);
}

qint64 FakeHub::bodyBytesSent() const { return m_bodyBytes; }

} // namespace tavik::test
