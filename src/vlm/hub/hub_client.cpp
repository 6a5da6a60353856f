/*
 * Fetches a model repository from the hub into a local cache made of blobs/, snapshots/<commit>/
 * and refs/ folders, and returns the snapshot folder. snapshot checks the repository id and
 * revision, then lists the revision through the hub's API. It keeps the files that match the
 * patterns, checks their names and sizes, and fetches each one into <blob>.incomplete, resuming
 * partial files. Each finished file is checked for length and SHA-256, renamed into blobs/ and
 * linked into the snapshot, and the ref is written last. Transfer wraps libcurl: it follows
 * redirects by hand, sends the token only to the endpoint's origin, and runs on a multi handle
 * that a stop request wakes at once. When the hub is unreachable or offline mode is set, the
 * cached snapshot is used instead.
 */
#include "vlm/hub/hub_client.h"

#include "model/errors.h"
#include "util/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>

namespace tavik::vlm {

namespace {

// get makes up to kMaxRedirects + 1 requests, so a chain of 10 redirects is still followed and an
// 11th gives up.
constexpr int kMaxRedirects = 10;
// Only transfers that end in a curl error use up an attempt, and each retry resumes from what the
// .incomplete file already holds.
constexpr int kDownloadAttempts = 3;

// Codes as used below: 1 bad id or revision, 2 not cached and unreachable, 3 unusable listing, 4
// not found, 5 refused file name, 6 cannot write the cache, 7 download failed, 8 wrong size or
// content.
AppError hubError(int code, const QString& message)
{
    return AppError(QStringLiteral("ModelHub"), code, message);
}

// What the hub's listing says about one file.
struct RemoteFile {
    QString name;
    // -1 when the listing gives no size: an existing blob is then reused without a size check, and
    // the expected length comes from the transfer's headers.
    qint64 size = -1;
    QString blob; // blob file name in the cache: the LFS SHA-256, else the git blob id
    QString sha256; // empty for small (non-LFS) files
};

// Filled by onHeader and once; the header-derived fields are reset on each status line, so only
// the last response's headers count.
struct Response {
    long status = 0;
    QByteArray body;
    QString location;
    qint64 contentLength = -1; // -1: not stated
    qint64 rangeStart = -1; // of a 206's Content-Range
    qint64 rangeTotal = -1; // of a Content-Range ("bytes a-b/N" or "bytes */N")
    // Only when this is CURLE_OK does status hold the final HTTP code.
    CURLcode error = CURLE_OK;
    QString errorText;
};

// Only these errors make snapshot fall back to the cache after a failed listing; any other curl
// error is reported as a listing failure.
bool isNetworkFailure(CURLcode c)
{
    return c == CURLE_COULDNT_CONNECT || c == CURLE_COULDNT_RESOLVE_HOST || c == CURLE_COULDNT_RESOLVE_PROXY
        || c == CURLE_OPERATION_TIMEDOUT || c == CURLE_SSL_CONNECT_ERROR || c == CURLE_SEND_ERROR
        || c == CURLE_RECV_ERROR || c == CURLE_GOT_NOTHING;
}

// curl_global_init must run before the first easy handle and must not run concurrently, so it runs
// once per process.
void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A file name from the listing must stay inside the snapshot folder.
bool safeName(const QString& name)
{
    // Any "..", even inside a name, an empty segment, a backslash or a NUL is refused.
    // "sub/model.safetensors" passes, while "a/../b" and "/etc/x" fail.
    return !name.isEmpty() && !name.startsWith(QLatin1Char('/')) && !name.contains(QLatin1String(".."))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0)) && !name.contains(QLatin1String("//"));
}

// A size the listing states: a whole number from 0 to 2^53. Anything else (negative, a
// fraction, too large to be exact in JSON's doubles, not a number) marks a listing that
// cannot be trusted, and sizes that large would also wrap any sum made of them.
std::optional<qint64> listedSize(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Written as a negated range test so that a NaN also fails. 12.5 fails the floor check, and
    // 3e15 passes.
    if (!(d >= 0 && d <= 9007199254740992.0) || d != std::floor(d))
        return std::nullopt;
    return qint64(d);
}

bool safeRepoId(const QString& id)
{
    // Exactly one slash, each half starting alphanumeric, so "org/model-7b" matches. The ".." test
    // rejects names such as "a../b" that the pattern alone lets through.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return re.match(id).hasMatch() && !id.contains(QLatin1String(".."));
}

bool safeRevision(const QString& rev)
{
    // A single path segment, because revisions, commits and blob ids become folder and file names
    // under refs/, snapshots/ and blobs/.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return re.match(rev).hasMatch() && !rev.contains(QLatin1String(".."));
}

// Shell-style patterns as the hub's client reads them: "*" also crosses folders.
bool matchesAny(const QString& name, const QStringList& patterns)
{
    // An empty pattern list matches nothing, so it selects no files. For example, "*.json" becomes
    // ".*\.json", which matches "sub/config.json".
    for (const QString& p : patterns) {
        QString re;
        for (QChar c : p) {
            if (c == QLatin1Char('*'))
                re += QStringLiteral(".*");
            else if (c == QLatin1Char('?'))
                re += QLatin1Char('.');
            else
                re += QRegularExpression::escape(QString(c));
        }
        if (QRegularExpression(QRegularExpression::anchoredPattern(re)).match(name).hasMatch())
            return true;
    }
    return false;
}

// Encodes each segment but keeps the slashes, so "sub dir/a b.bin" becomes "sub%20dir/a%20b.bin".
QString encodePath(const QString& path)
{
    QStringList parts;
    for (const QString& s : path.split(QLatin1Char('/')))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(s));
    return parts.join(QLatin1Char('/'));
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The whole length of the file a 200, 206 or 416 response describes, by its own headers;
// -1 when they do not say. `from` is the offset that was asked for.
qint64 statedLength(const Response& r, qint64 from)
{
    if (r.status == 200)
        return r.contentLength;
    if (r.rangeTotal >= 0)
        return r.rangeTotal;
    // A 206 without a total: with from = 100 and Content-Length 50, the file is 150 bytes.
    if (r.status == 206 && r.contentLength >= 0)
        return from + r.contentLength;
    return -1;
}

// Receives body bytes with the response (status and headers) they belong to; false aborts.
using Sink = std::function<bool(const char* data, size_t size, const Response& response)>;

class Transfer {
public:
    // Keeps a reference to the settings, so they must outlive the Transfer.
    Transfer(const HubSettings& settings, std::stop_token stop)
        : m_settings(settings)
        , m_stop(std::move(stop))
        , m_endpoint(QUrl(settings.endpoint))
    {
        initCurl();
    }

    // GET with redirects followed by hand, so the token goes to the hub's own server only.
    // `sink` receives the body of a 200 or 206 response; other bodies are kept (briefly)
    // in the response. Throws CancelledError when stopped.
    Response get(const QString& url, qint64 rangeStart, const Sink& sink)
    {
        QUrl current(url);
        for (int hop = 0; hop <= kMaxRedirects; ++hop) {
            // Each hop is a fresh request that decides again whether the token goes along and
            // sends the same range.
            Response r = once(current, rangeStart, sink);
            // A 3xx without a Location is returned to the caller as it is.
            if (r.error != CURLE_OK || r.status < 300 || r.status >= 400 || r.location.isEmpty())
                return r;
            // A relative Location is resolved against the URL that was just requested.
            current = current.resolved(QUrl(r.location));
        }
        // Reached only when the eleventh response still redirects.
        Response r;
        r.error = CURLE_TOO_MANY_REDIRECTS;
        r.errorText = QStringLiteral("too many redirects");
        return r;
    }

private:
    // Points at objects on once's stack; valid only while perform runs.
    struct Context {
        Response* response;
        const Sink* sink;
        const std::stop_token* stop;
    };

    // Called for every header line of every response on the request, status lines and the closing
    // blank line included.
    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* ctx = static_cast<Context*>(user);
        const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
        Response& r = *ctx->response;
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> parts = line.split(' ');
            // "HTTP/1.1 206 Partial Content" and "HTTP/2 200" both give the second field.
            r.status = parts.size() > 1 ? parts.at(1).toLong() : 0;
            r.location.clear();
            r.contentLength = r.rangeStart = r.rangeTotal = -1;
        }
        const qsizetype colon = line.indexOf(':');
        // Returning the full count tells curl the line was taken; any other count aborts the
        // transfer.
        if (colon <= 0)
            return size * count;
        const QByteArray key = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        bool ok = false;
        if (key == "location") {
            r.location = QString::fromUtf8(value);
        } else if (key == "content-length") {
            const qint64 n = value.toLongLong(&ok);
            r.contentLength = ok && n >= 0 ? n : -1;
        } else if (key == "content-range" && value.startsWith("bytes ")) {
            // "bytes 100-199/200", or "bytes */200" on a 416
            const QByteArray spec = value.mid(6);
            const qsizetype slash = spec.indexOf('/');
            if (slash > 0) {
                const qint64 total = spec.mid(slash + 1).toLongLong(&ok);
                r.rangeTotal = ok && total >= 0 ? total : -1;
                const qint64 start = spec.left(spec.indexOf('-')).toLongLong(&ok);
                r.rangeStart = ok && start >= 0 ? start : -1;
            }
        }
        return size * count;
    }

    // Returning fewer bytes than offered makes curl end the transfer with a write error; a stop or
    // a refusing sink ends it this way.
    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto* ctx = static_cast<Context*>(user);
        const size_t n = size * count;
        if (ctx->stop->stop_requested())
            return 0;
        const long status = ctx->response->status;
        if (status == 200 || status == 206) {
            if (!(*ctx->sink)(data, n, *ctx->response))
                return 0;
        } else if (ctx->response->body.size() < 65536) {
            ctx->response->body.append(data, qsizetype(n));
        }
        return n;
    }

    // Called while bytes come in and about once a second while none do (a silent server,
    // a connection still being made), so a stop ends a transfer whatever the server does.
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK.
        return static_cast<Context*>(user)->stop->stop_requested() ? 1 : 0;
    }

    // The transfer on a multi handle that the stop itself wakes: curl_easy_perform would
    // only notice it at the next progress call, up to a second later.
    CURLcode perform(CURL* c, QString& errorText)
    {
        std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
        CURLM* m = multi.get();
        if (!m || curl_multi_add_handle(m, c) != CURLM_OK)
            return CURLE_OUT_OF_MEMORY;
        CURLcode result = CURLE_OK;
        bool done = false;
        {
            // Registered only for the loop, so the callback cannot touch the multi handle after
            // the loop. If the stop was requested before this point, the wakeup runs immediately.
            const std::stop_callback wake(m_stop, [m] { curl_multi_wakeup(m); });
            int running = 1;
            while (!done) {
                CURLMcode mc = curl_multi_perform(m, &running);
                // Waits up to a second for socket activity, but not when nothing runs or a stop is
                // already pending.
                if (mc == CURLM_OK && running > 0 && !m_stop.stop_requested())
                    mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
                if (mc != CURLM_OK) {
                    errorText = QString::fromUtf8(curl_multi_strerror(mc));
                    result = CURLE_RECV_ERROR;
                    break;
                }
                if (m_stop.stop_requested()) {
                    result = CURLE_ABORTED_BY_CALLBACK;
                    break;
                }
                int left = 0;
                // Drains all messages. The easy handle's own result, such as a write error from
                // the sink, becomes the outcome.
                while (CURLMsg* msg = curl_multi_info_read(m, &left))
                    if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
                        result = msg->data.result;
                        done = true;
                    }
                // The handle stopped running without reporting done; failing here keeps the loop
                // from spinning.
                if (running == 0 && !done) {
                    result = CURLE_RECV_ERROR;
                    break;
                }
            }
        }
        // Detached before the multi handle is cleaned up at scope end; the easy handle stays owned
        // by once.
        curl_multi_remove_handle(m, c);
        return result;
    }

    // Makes one request without following redirects, and fills the Response from the headers,
    // curl's result and any error text.
    Response once(const QUrl& url, qint64 rangeStart, const Sink& sink)
    {
        Response r;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        curl_slist* headers = nullptr;
        QByteArray auth;
        // Only requests to the endpoint's own origin carry the bearer token, so a redirect to
        // another host gets none.
        if (m_settings.token && sameOrigin(url, m_endpoint)) {
            auth = "Authorization: Bearer " + m_settings.token->toUtf8();
            headers = curl_slist_append(headers, auth.constData());
        }
        headers = curl_slist_append(headers, "User-Agent: tavik/0.1");
        // Only a resume from a positive offset N sends "N-"; offset 0 sends no Range, so a plain
        // 200 is expected.
        const QByteArray range = rangeStart > 0 ? QByteArray::number(rangeStart) + "-" : QByteArray();
        const QByteArray urlBytes = url.toString(QUrl::FullyEncoded).toUtf8();
        char errorBuf[CURL_ERROR_SIZE] = { 0 };
        Context ctx { &r, &sink, &m_stop };
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
        // curl keeps using the header list until the transfer ends, which is why it is freed only
        // after perform.
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // Also refuses a redirect target in any other scheme when once requests it.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
        // A transfer below 1 byte a second for 60 seconds ends with CURLE_OPERATION_TIMEDOUT,
        // which snapshot treats as an interruption and retries.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
        // Keeps curl from using signals for its timeouts, since transfers may run off the main
        // thread.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuf);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &ctx);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
        // Turns on the progress callback so that a stop is seen even while the server stays
        // silent.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
        if (!range.isEmpty())
            curl_easy_setopt(c, CURLOPT_RANGE, range.constData());
        QString multiError;
        r.error = perform(c, multiError);
        curl_slist_free_all(headers);
        // Whatever the transfer's own outcome: after a stop nothing is retried or kept.
        if (m_stop.stop_requested())
            throw CancelledError();
        // On failure, status keeps whatever the last status line said, so callers check error
        // first.
        if (r.error == CURLE_OK)
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
        else if (!multiError.isEmpty())
            r.errorText = multiError;
        else
            r.errorText = errorBuf[0] ? QString::fromUtf8(errorBuf) : QString::fromUtf8(curl_easy_strerror(r.error));
        return r;
    }

    const HubSettings& m_settings;
    std::stop_token m_stop;
    QUrl m_endpoint;
};

QString statusText(const Response& r)
{
    if (r.error != CURLE_OK)
        return r.errorText;
    return QStringLiteral("HTTP %1").arg(r.status);
}

} // namespace

HubSettings HubSettings::fromEnvironment()
{
    // The endpoint keeps its default unless HF_ENDPOINT is set. Trailing slashes are cut so that
    // endpoint + "/api/..." has one slash.
    HubSettings s;
    const QString endpoint = qEnvironmentVariable("HF_ENDPOINT");
    if (!endpoint.isEmpty())
        s.endpoint = endpoint;
    while (s.endpoint.endsWith(QLatin1Char('/')))
        s.endpoint.chop(1);
    // Cache folder precedence: HF_HUB_CACHE, then HF_HOME/hub, then
    // XDG_CACHE_HOME/huggingface/hub, then ~/.cache/huggingface/hub.
    s.cacheDir = qEnvironmentVariable("HF_HUB_CACHE");
    if (s.cacheDir.isEmpty()) {
        QString home = qEnvironmentVariable("HF_HOME");
        if (home.isEmpty()) {
            QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
            if (xdg.isEmpty())
                xdg = QDir::homePath() + QStringLiteral("/.cache");
            home = xdg + QStringLiteral("/huggingface");
        }
        s.cacheDir = home + QStringLiteral("/hub");
    }
    const QString token = qEnvironmentVariable("HF_TOKEN");
    if (!token.isEmpty())
        s.token = token;
    const QString offline = qEnvironmentVariable("HF_HUB_OFFLINE").toLower();
    // Accepts "1", "true", "yes" or "on" in any case; anything else means online.
    s.offline = offline == QLatin1String("1") || offline == QLatin1String("true") || offline == QLatin1String("yes")
        || offline == QLatin1String("on");
    return s;
}

HubClient::HubClient(HubSettings settings)
    : m_settings(std::move(settings))
{
}

QString HubClient::repoFolder(const QString& repoId) const
{
    // "org/model" becomes "<cache>/models--org--model".
    return m_settings.cacheDir + QStringLiteral("/models--")
        + QString(repoId).replace(QLatin1Char('/'), QStringLiteral("--"));
}

namespace {

// The snapshot the cache already holds for `revision`, if any.
std::optional<QString> cachedSnapshot(const QString& repoDir, const QString& revision)
{
    // A branch name resolves through refs/<revision>; without a ref file, the revision is taken as
    // the commit itself.
    QString commit = revision;
    QFile ref(repoDir + QStringLiteral("/refs/") + revision);
    if (ref.open(QIODevice::ReadOnly))
        commit = QString::fromUtf8(ref.readAll()).trimmed();
    // The ref's content comes from disk, so it is checked again before it becomes a folder name.
    if (!safeRevision(commit))
        return std::nullopt;
    const QString dir = repoDir + QStringLiteral("/snapshots/") + commit;
    // A snapshot counts as present only if it holds config.json.
    if (QFileInfo::exists(dir + QStringLiteral("/config.json")))
        return dir;
    return std::nullopt;
}

// Reads in 1 MiB blocks, checks the stop between blocks, and returns lowercase hex to compare with
// the lowercased listed hash. A file that cannot be opened gives an empty result, which never
// equals a listed hash.
QByteArray sha256Of(const QString& path, std::stop_token stop)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (stop.stop_requested())
            throw CancelledError();
        const qint64 n = f.read(buf.data(), buf.size());
        if (n <= 0)
            break;
        EVP_DigestUpdate(ctx.get(), buf.constData(), size_t(n));
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &len);
    return QByteArray(reinterpret_cast<const char*>(out), int(len)).toHex();
}

// Points snapshots/<commit>/<name> at the blob, relative like the hub's own client does.
void linkIntoSnapshot(const QString& snapshotDir, const QString& name, const QString& blobPath)
{
    const QString linkPath = snapshotDir + QLatin1Char('/') + name;
    const QFileInfo info(linkPath);
    QDir().mkpath(info.absolutePath());
    // A dangling symlink does not "exist", so isSymLink is checked too; both are removed before
    // relinking.
    if (info.isSymLink() || info.exists())
        QFile::remove(linkPath);
    // For name "sub/x", the link in snapshots/<commit>/sub points at "../../../blobs/<blob>".
    const QString target = QDir(info.absolutePath()).relativeFilePath(blobPath);
    // Where a link cannot be made, a copy of the blob is placed instead.
    if (!QFile::link(target, linkPath) && !QFile::copy(blobPath, linkPath))
        throw hubError(6, QStringLiteral("Cannot place %1 in the model cache").arg(name));
}

} // namespace

QString HubClient::snapshot(const QString& repoId, const QString& revision, const QStringList& patterns,
    const ProgressHandler& progress, std::stop_token stop, const ListingCheck& check)
{
    if (!safeRepoId(repoId))
        throw hubError(1, QStringLiteral("Not a model repository id: %1").arg(repoId));
    if (!safeRevision(revision))
        throw hubError(1, QStringLiteral("Not a revision: %1").arg(revision));
    const QString repoDir = repoFolder(repoId);
    double lastReported = -1;
    // Clamps to [0, 1] and drops repeats of the last value.
    auto report = [&](double f) {
        f = std::clamp(f, 0.0, 1.0);
        if (progress && f != lastReported)
            progress(f);
        lastReported = f;
    };
    auto fromCache = [&](const QString& why) -> QString {
        if (auto dir = cachedSnapshot(repoDir, revision)) {
            Logger::shared().info(QStringLiteral("model hub: %1, using the cached %2").arg(why, repoId));
            report(1.0);
            return *dir;
        }
        throw hubError(
            2, QStringLiteral("%1 is not in the model cache and the hub cannot be reached (%2)").arg(repoId, why));
    };
    if (m_settings.offline)
        return fromCache(QStringLiteral("offline mode"));

    Transfer transfer(m_settings, stop);
    QByteArray listing;
    // Only the revision is percent-encoded; the repository id's pattern allows only URL-safe
    // characters and one slash.
    const QString infoUrl
        = QStringLiteral("%1/api/models/%2/revision/%3?blobs=true")
              .arg(m_settings.endpoint, repoId, QString::fromLatin1(QUrl::toPercentEncoding(revision)));
    const Response info = transfer.get(infoUrl, 0, [&](const char* d, size_t n, const Response&) {
        listing.append(d, qsizetype(n));
        // A listing over 64 MiB is refused; the abort comes back as a write error, which is not a
        // network failure, so it does not fall back to the cache.
        return listing.size() < (64 << 20);
    });
    if (info.error != CURLE_OK) {
        if (isNetworkFailure(info.error))
            return fromCache(info.errorText);
        throw hubError(3, QStringLiteral("Cannot list %1: %2").arg(repoId, info.errorText));
    }
    // 401 and 404 are both reported as a missing repository.
    if (info.status == 401 || info.status == 404)
        throw hubError(4, QStringLiteral("Repository not found: %1").arg(repoId));
    if (info.status != 200)
        throw hubError(3, QStringLiteral("Cannot list %1: %2").arg(repoId, statusText(info)));

    // JSON that does not parse gives an empty object, which then fails the commit check.
    const QJsonObject root = QJsonDocument::fromJson(listing).object();
    // Using the resolved commit for the folder and the file URLs means every file comes from one
    // commit, even if the branch moves during the download.
    const QString commit = root.value(QLatin1String("sha")).toString();
    if (!safeRevision(commit))
        throw hubError(3, QStringLiteral("The hub's listing of %1 has no usable commit").arg(repoId));
    std::vector<RemoteFile> files;
    for (const QJsonValue& v : root.value(QLatin1String("siblings")).toArray()) {
        const QJsonObject o = v.toObject();
        RemoteFile f;
        f.name = o.value(QLatin1String("rfilename")).toString();
        // The patterns filter first, so an unsafe name outside them is skipped rather than
        // refused.
        if (!matchesAny(f.name, patterns))
            continue;
        if (!safeName(f.name))
            throw hubError(5, QStringLiteral("Refusing the file name \"%1\" listed for %2").arg(f.name, repoId));
        const QJsonObject lfs = o.value(QLatin1String("lfs")).toObject();
        f.sha256 = lfs.value(QLatin1String("sha256")).toString().toLower();
        // The LFS size wins over the top-level size; with neither, the size stays -1.
        const QJsonValue size
            = lfs.contains(QLatin1String("size")) ? lfs.value(QLatin1String("size")) : o.value(QLatin1String("size"));
        if (!size.isUndefined()) {
            const std::optional<qint64> listed = listedSize(size);
            if (!listed)
                throw hubError(3,
                    QStringLiteral("The hub's listing of %1 gives the impossible size %2 for %3")
                        .arg(repoId,
                            size.isDouble() ? QString::number(size.toDouble(), 'g', 17)
                                            : QStringLiteral("(not a number)"),
                            f.name));
            f.size = *listed;
        }
        f.blob = f.sha256.isEmpty() ? o.value(QLatin1String("blobId")).toString() : f.sha256;
        // The blob id becomes a file name in blobs/, so it must pass the same single-segment
        // check.
        if (!safeRevision(f.blob))
            throw hubError(3, QStringLiteral("The hub's listing of %1 gives no blob id for %2").arg(repoId, f.name));
        files.push_back(f);
    }
    // Runs before any folder is created or byte fetched, with -1 for unknown sizes.
    if (check) {
        QList<QPair<QString, qint64>> listed;
        for (const RemoteFile& f : files)
            listed.append({ f.name, f.size });
        check(listed);
    }

    const QString blobsDir = repoDir + QStringLiteral("/blobs");
    const QString snapshotDir = repoDir + QStringLiteral("/snapshots/") + commit;
    QDir().mkpath(blobsDir);
    QDir().mkpath(snapshotDir);
    QDir().mkpath(repoDir + QStringLiteral("/refs"));

    qint64 total = 0, done = 0;
    // Unknown sizes count as 0 toward the total.
    for (const RemoteFile& f : files)
        if (__builtin_add_overflow(total, std::max<qint64>(0, f.size), &total))
            throw hubError(3,
                QStringLiteral("The sizes in the hub's listing of %1 add up to more than any disk holds").arg(repoId));
    qint64 lastPercent = -1;
    // Records the whole percent so that the per-chunk reports below fire about once per percent.
    auto reportBytes = [&] {
        lastPercent = total > 0 ? done * 100 / total : 100;
        report(total > 0 ? double(done) / double(total) : 1.0);
    };
    report(0.0);

    for (const RemoteFile& f : files) {
        const QString blobPath = blobsDir + QLatin1Char('/') + f.blob;
        const QFileInfo blobInfo(blobPath);
        // An existing blob is reused when its size matches or no size is listed; it is not hashed
        // again.
        if (blobInfo.exists() && (f.size < 0 || blobInfo.size() == f.size)) {
            linkIntoSnapshot(snapshotDir, f.name, blobPath);
            done += std::max<qint64>(0, f.size);
            reportBytes();
            continue;
        }

        // Download into <blob>.incomplete (the name the hub's client uses too, so either
        // can resume the other's transfer), then check it and move it into place.
        const QString partPath = blobPath + QStringLiteral(".incomplete");
        const QString url
            = QStringLiteral("%1/%2/resolve/%3/%4").arg(m_settings.endpoint, repoId, commit, encodePath(f.name));
        Logger::shared().info(QStringLiteral("model hub: downloading %1 of %2").arg(f.name, repoId));
        const qint64 before = done;
        bool complete = false;
        QString failure;
        // The length the finished file must have: the listed size, else what the transfer
        // itself states (a cut transfer must never pass for a whole file).
        qint64 expected = f.size;
        for (int attempt = 0; attempt < kDownloadAttempts && !complete; ++attempt) {
            // A partial file longer than the listed size cannot be resumed, so the download starts
            // over.
            qint64 have = QFileInfo(partPath).size();
            if (f.size >= 0 && have > f.size)
                have = 0;
            QFile part(partPath);
            if (!part.open(have > 0 ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate)))
                throw hubError(6, QStringLiteral("Cannot write %1").arg(partPath));
            done = before + have;
            qint64 written = have, limit = -1;
            bool unsized = false, overrun = false;
            const Response r = transfer.get(url, have, [&](const char* d, size_t n, const Response& response) {
                // Because have becomes 0, this reset happens only once, on the first chunk.
                if (response.status == 200 && have > 0) { // the server ignored the range: start over
                    part.resize(0);
                    part.seek(0);
                    have = written = 0;
                    done = before;
                }
                // With no listed size, the limit comes from the response headers. For example,
                // resuming at 100 with a 206 that says "bytes 100-199/200" gives 200.
                limit = f.size >= 0 ? f.size : statedLength(response, have);
                if (limit < 0) {
                    unsized = true; // nothing to check the file against: take none of it
                    return false;
                }
                if (written + qint64(n) > limit) {
                    overrun = true; // a server that keeps sending must not fill the disk
                    return false;
                }
                if (part.write(d, qint64(n)) != qint64(n))
                    return false;
                written += qint64(n);
                done += qint64(n);
                // While a file comes in, one report per whole percent is plenty.
                if (total > 0 && done * 100 / total != lastPercent)
                    reportBytes();
                return true;
            });
            part.close();
            // A 416 counts as answered: it comes back when the partial file already holds the
            // whole file, and the length check below decides.
            const bool answered = r.error == CURLE_OK && (r.status == 200 || r.status == 206 || r.status == 416);
            if (answered && f.size < 0)
                expected = statedLength(r, have);
            if (overrun) {
                QFile::remove(partPath);
                throw hubError(8,
                    QStringLiteral("Download of %1 failed: the server sent more than %2 bytes").arg(f.name).arg(limit));
            }
            if (unsized || (answered && expected < 0)) {
                QFile::remove(partPath);
                throw hubError(8,
                    QStringLiteral("Download of %1 failed: neither the hub nor the server states its size")
                        .arg(f.name));
            }
            if (answered) {
                complete = true;
            } else if (r.error == CURLE_OK) {
                QFile::remove(partPath);
                throw hubError(7, QStringLiteral("Download of %1 failed: %2").arg(f.name, statusText(r)));
            } else {
                failure = r.errorText;
                Logger::shared().warn(QStringLiteral("model hub: download of %1 interrupted: %2").arg(f.name, failure));
            }
        }
        if (!complete)
            throw hubError(7, QStringLiteral("Download of %1 failed: %2").arg(f.name, failure));

        const qint64 got = QFileInfo(partPath).size();
        // For example, with 1000 bytes listed and 990 received, the partial file is deleted.
        if (got != expected) {
            QFile::remove(partPath);
            throw hubError(
                8, QStringLiteral("Download of %1 failed: %2 bytes instead of %3").arg(f.name).arg(got).arg(expected));
        }
        // Only LFS files carry a hash to check.
        if (!f.sha256.isEmpty() && sha256Of(partPath, stop) != f.sha256.toLatin1()) {
            QFile::remove(partPath);
            throw hubError(8, QStringLiteral("Download of %1 failed: its SHA-256 does not match").arg(f.name));
        }
        // QFile::rename does not overwrite, so a stale blob of the wrong size is removed first.
        QFile::remove(blobPath);
        if (!QFile::rename(partPath, blobPath))
            throw hubError(6, QStringLiteral("Cannot place %1 in the model cache").arg(f.name));
        linkIntoSnapshot(snapshotDir, f.name, blobPath);
        // Sets progress to the listed size, whatever the retries and restarts added along the way.
        done = before + std::max<qint64>(0, f.size);
        reportBytes();
    }
    // Written last, so the ref points at the commit only after all files are in place. A ref that
    // cannot be opened is skipped silently.
    QFile ref(repoDir + QStringLiteral("/refs/") + revision);
    if (ref.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ref.write(commit.toUtf8());
    report(1.0);
    return snapshotDir;
}

} // namespace tavik::vlm
