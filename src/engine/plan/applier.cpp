#include "engine/plan/applier.h"

#include "engine/imaging/vips_runtime.h"
#include "engine/plan/apply_steps.h"
#include "engine/ingest/hasher.h"
#include "model/errors.h"
#include "store/app_database.h"
#include "util/logger.h"

#include <QFile>
#include <QHash>
#include <QPromise>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavik {
namespace {

namespace fs = std::filesystem;

const QString kDomain = QStringLiteral("Applier");

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

[[noreturn]] void failFile(const QString& what, int err)
{
    throw AppError(QStringLiteral("File"), err, what + QStringLiteral(": ") + errnoText(err));
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString joined(const QString& root, const QString& relative)
{
    return root.endsWith(u'/') ? root + relative : root + u'/' + relative;
}

// The path with its folder's links resolved; the last component is kept as named, since
// replacing or removing a link never touches what it points to.
class PathResolver {
public:
    QByteArray resolve(const QByteArray& path)
    {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash <= 0 ? QByteArray("/") : path.left(slash);
        const QByteArray name = path.mid(slash + 1);
        auto it = m_folders.find(folder);
        if (it == m_folders.end())
            it = m_folders.insert(folder, canonicalFolder(folder));
        return *it == "/" ? "/" + name : *it + '/' + name;
    }

    static QByteArray canonicalFolder(const QByteArray& folder)
    {
        std::error_code ec;
        fs::path p = fs::weakly_canonical(fs::path(folder.toStdString()), ec);
        if (ec)
            p = fs::path(folder.toStdString()).lexically_normal();
        QByteArray out = QByteArray::fromStdString(p.string());
        while (out.size() > 1 && out.endsWith('/'))
            out.chop(1);
        return out;
    }

private:
    QHash<QByteArray, QByteArray> m_folders;
};

// Every path the library records as a source or an alias, folder links resolved.
QSet<QByteArray> recordedPaths(AppDatabase& db)
{
    const QList<QString> paths = db.read([](Connection& c) {
                                       QList<QString> out;
                                       c.forEachRow(QStringLiteral("SELECT source_path FROM files\n"
                                                                   "UNION SELECT source_path FROM file_aliases"),
                                                    {}, [&](const Row& row) {
                                                        if (auto p = row.optionalText(u"source_path"))
                                                            out.append(*p);
                                                        return true;
                                                    });
                                       return out;
                                   })
                                     .result();
    PathResolver resolver;
    QSet<QByteArray> out;
    out.reserve(paths.size());
    for (const QString& p : paths)
        out.insert(resolver.resolve(native(p)));
    return out;
}

void refuseOverlappingRoot(const QString& root, const QSet<QByteArray>& recorded)
{
    const QByteArray canonical = PathResolver::canonicalFolder(native(root));
    const QByteArray prefix = canonical == "/" ? canonical : canonical + '/';
    for (const QByteArray& p : recorded) {
        if (p == canonical || p.startsWith(prefix)) {
            throw AppError(kDomain, 1,
                           QStringLiteral("The output folder %1 holds files of the library (such as %2); "
                                          "choose a folder outside the scanned folders")
                               .arg(root, QFile::decodeName(p)));
        }
    }
}

// Why a planned destination may not be used, or nothing. Names built from model answers
// must never lead out of the output folder.
std::optional<QString> destinationProblem(const QString& dst)
{
    if (dst.isEmpty())
        return QStringLiteral("it is empty");
    if (dst.startsWith(u'/'))
        return QStringLiteral("it is absolute");
    if (dst.contains(QChar(0)))
        return QStringLiteral("it holds a NUL character");
    const QStringList components = dst.split(u'/');
    for (const QString& component : components) {
        if (component.isEmpty() || component == u"." || component == u"..")
            return QStringLiteral("it has an empty, \".\" or \"..\" component");
        if (component.toUtf8().size() > NAME_MAX)
            return QStringLiteral("a name is longer than %1 bytes").arg(NAME_MAX);
    }
    if (Applier::rotationTempPath(components.last()).toUtf8().size() > NAME_MAX)
        return QStringLiteral("the file name leaves no room for its temporary names");
    return std::nullopt;
}

void removeQuietly(const QString& path) { ::unlink(native(path).constData()); }

struct Existing {
    bool exists = false;
    bool isFolder = false;
};

Existing lookAt(const QString& path)
{
    struct stat st;
    if (::lstat(native(path).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        failFile(QStringLiteral("cannot inspect %1").arg(path), errno);
    }
    return {true, S_ISDIR(st.st_mode)};
}

bool hashEquals(const QString& path, const QString& sha256)
{
    try {
        return Hasher::sha256(path) == sha256;
    } catch (const std::exception&) {
        return false;
    }
}

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

void closeOrFail(Fd& fd, const QString& path)
{
    if (::close(fd.release()) != 0)
        failFile(QStringLiteral("cannot finish writing %1").arg(path), errno);
}

void writeAll(const Fd& out, const char* data, qint64 size, const QString& path)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t w = ::write(out.get(), data + done, size_t(size - done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            failFile(QStringLiteral("cannot write %1").arg(path), errno);
        }
        done += w;
    }
}

constexpr size_t kCopyChunk = size_t(8) << 20;

// Copies through the kernel (copy_file_range), falling back to read/write where the file
// systems cannot; never holds the file in memory.
void copyFile(const QString& from, const QString& to)
{
    Fd in(::open(native(from).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0)
        failFile(QStringLiteral("cannot copy %1").arg(from), errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        failFile(QStringLiteral("cannot copy %1").arg(from), errno);
    if (!S_ISREG(st.st_mode))
        throw AppError(QStringLiteral("File"), EINVAL, QStringLiteral("cannot copy %1: not a regular file").arg(from));
    Fd out(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (out.get() < 0)
        failFile(QStringLiteral("cannot create %1").arg(to), errno);

    bool kernel = true;
    for (;;) {
        if (kernel) {
            const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kCopyChunk, 0);
            if (n > 0) {
                ApplySteps::reached("copying");
                continue;
            }
            if (n == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
                kernel = false;
                continue;
            }
            failFile(QStringLiteral("cannot copy %1 to %2").arg(from, to), errno);
        }
        static thread_local std::vector<char> buffer(size_t(1) << 20);
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failFile(QStringLiteral("cannot read %1").arg(from), errno);
        }
        writeAll(out, buffer.data(), n, to);
    }
    closeOrFail(out, to);
}

void writeWhole(const QString& path, const QByteArray& data)
{
    Fd out(::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (out.get() < 0)
        failFile(QStringLiteral("cannot create %1").arg(path), errno);
    writeAll(out, data.constData(), data.size(), path);
    closeOrFail(out, path);
}

void moveOver(const QString& from, const QString& to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        failFile(QStringLiteral("cannot move %1 to %2").arg(from, to), errno);
}

void writeSidecar(const QString& destination, const PlanEntry& entry, int appliedRotation)
{
    const QString temp = Applier::sidecarTempPath(destination);
    writeWhole(temp, Sidecar::encode(entry, appliedRotation));
    ApplySteps::reached("sidecar written");
    moveOver(temp, Applier::sidecarPath(destination));
}

qint64 sizeOf(const QString& path)
{
    struct stat st;
    return ::stat(native(path).constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

// One entry of a real run, from the look at the destination to its log row.
class EntryRun {
public:
    EntryRun(const PlanEntry& entry, const QString& root, AppDatabase& db, qint64 runID,
             const QSet<QByteArray>& recorded, PathResolver& resolver, bool autoRotate, ApplyReport& report)
        : m_entry(entry)
        , m_db(db)
        , m_runID(runID)
        , m_recorded(recorded)
        , m_resolver(resolver)
        , m_autoRotate(autoRotate)
        , m_report(report)
        , m_destination(joined(root, entry.dst))
    {
    }

    void run()
    {
        try {
            if (const auto problem = destinationProblem(m_entry.dst))
                throw AppError(kDomain, 2,
                               QStringLiteral("refusing destination \"%1\": %2").arg(m_entry.dst, *problem));
            guardRecordedPaths();
            if (!copyNeeded())
                return;
            copyVerifyAndLog();
        } catch (const std::exception& e) {
            Logger::shared().warn(QStringLiteral("apply copy failed: %1").arg(errorText(e)));
            if (m_touched)
                removeTemporaries();
            try {
                m_db.logApply(m_entry.fileID, m_runID, m_entry.src, m_destination, std::nullopt,
                              QStringLiteral("copy"), 0, 0, QStringLiteral("error"), errorText(e))
                    .waitForFinished();
            } catch (const std::exception&) {
            }
            ++m_report.errors;
        }
    }

private:
    // Nothing this entry writes, replaces or removes may be a file of the library.
    void guardRecordedPaths()
    {
        const QString names[] = {m_destination, Applier::partialPath(m_destination),
                                 Applier::rotationTempPath(m_destination), Applier::sidecarPath(m_destination),
                                 Applier::sidecarTempPath(m_destination)};
        for (const QString& name : names) {
            if (m_recorded.contains(m_resolver.resolve(native(name))))
                throw AppError(kDomain, 3,
                               QStringLiteral("refusing to write %1: it is a file of the library").arg(name));
        }
    }

    void removeTemporaries()
    {
        removeQuietly(Applier::partialPath(m_destination));
        removeQuietly(Applier::rotationTempPath(m_destination));
        removeQuietly(Applier::sidecarTempPath(m_destination));
    }

    bool wouldRotate() const { return m_autoRotate && !m_entry.isBack; }

    // False when the destination already holds this content (the entry is then done).
    bool copyNeeded()
    {
        const Existing existing = lookAt(m_destination);
        if (existing.isFolder)
            throw AppError(kDomain, 4, QStringLiteral("a folder is in the way at %1").arg(m_destination));
        m_touched = true;
        removeTemporaries();
        if (!existing.exists || !hashEquals(m_destination, m_entry.sha256))
            return true;
        // Identical to the source yet due to be turned: a run stopped before its rotation.
        if (wouldRotate() && Applier::needsRotation(m_destination, m_entry.orientation))
            return true;
        const QString sidecar = Applier::sidecarPath(m_destination);
        if (!lookAt(sidecar).exists)
            writeSidecar(m_destination, m_entry, 0); // a run stopped between copy and sidecar
        ApplySteps::reached("skip");
        m_db.logApply(m_entry.fileID, m_runID, m_entry.src, m_destination, sidecar, QStringLiteral("skip"), 0, 1,
                      QStringLiteral("ok"), std::nullopt)
            .waitForFinished();
        ++m_report.skipped;
        return false;
    }

    void copyVerifyAndLog()
    {
        const QString parent = m_destination.left(m_destination.lastIndexOf(u'/'));
        std::error_code ec;
        fs::create_directories(fs::path(native(parent).toStdString()), ec);
        if (ec)
            throw AppError(QStringLiteral("File"), ec.value(),
                           QStringLiteral("cannot create folder %1: %2")
                               .arg(parent, QString::fromStdString(ec.message())));

        const QString partial = Applier::partialPath(m_destination);
        ApplySteps::reached("copy");
        copyFile(m_entry.src, partial);
        ApplySteps::reached("copied");
        if (!hashEquals(partial, m_entry.sha256))
            throw AppError(kDomain, 5,
                           QStringLiteral("the copy of %1 does not match its recorded content hash "
                                          "(the file changed since the scan)")
                               .arg(m_entry.src));
        moveOver(partial, m_destination);
        ApplySteps::reached("moved");

        int appliedRotation = 0;
        bool rewritten = false;
        if (wouldRotate() && Applier::rotateInPlace(m_destination, m_entry.orientation)) {
            rewritten = true;
            ++m_report.rotated;
            appliedRotation = m_entry.orientation;
        }
        ApplySteps::reached("rotated");
        const qint64 bytes = sizeOf(m_destination);
        // The copy was checked before it took its name; an upright rewrite no longer
        // matches the source's hash by nature.
        const int shaVerified = rewritten ? 0 : 1;
        writeSidecar(m_destination, m_entry, appliedRotation);
        ApplySteps::reached("sidecar");
        m_db.logApply(m_entry.fileID, m_runID, m_entry.src, m_destination, Applier::sidecarPath(m_destination),
                      QStringLiteral("copy"), bytes, shaVerified, QStringLiteral("ok"), std::nullopt)
            .waitForFinished();
        ++m_report.copied;
    }

    const PlanEntry& m_entry;
    AppDatabase& m_db;
    qint64 m_runID;
    const QSet<QByteArray>& m_recorded;
    PathResolver& m_resolver;
    bool m_autoRotate;
    ApplyReport& m_report;
    QString m_destination;
    bool m_touched = false;
};

} // namespace

QString Applier::partialPath(const QString& destination) { return destination + QStringLiteral(".partial"); }
QString Applier::sidecarPath(const QString& destination) { return destination + QStringLiteral(".json"); }
QString Applier::sidecarTempPath(const QString& destination) { return destination + QStringLiteral(".json.partial"); }

ApplyReport Applier::apply(const Plan& plan, const QString& dstRoot, AppDatabase& db, bool dryRun, bool autoOnly,
                           bool autoRotate, const Progress& progress, std::stop_token stop)
{
    const auto allowed = [autoOnly](DecisionKind d) {
        return d == DecisionKind::Auto || d == DecisionKind::Accept || (!autoOnly && d == DecisionKind::Review);
    };
    const QSet<QByteArray> recorded = recordedPaths(db);
    refuseOverlappingRoot(dstRoot, recorded);
    PathResolver resolver;

    const qint64 runID = db.startRun(QStringLiteral("apply")).result();
    ApplyReport report;
    const qint64 n = plan.entries.size();
    for (qint64 i = 0; i < n; ++i) {
        if (stop.stop_requested()) {
            report.canceled = true;
            break;
        }
        const PlanEntry& entry = plan.entries[i];
        if (progress)
            progress(i, n, fileNameOf(entry.src));
        ++report.total;
        if (entry.decision == DecisionKind::Skip)
            continue;
        if (!allowed(entry.decision)) {
            ++report.pending;
            continue;
        }
        if (dryRun)
            continue;
        EntryRun(entry, dstRoot, db, runID, recorded, resolver, autoRotate, report).run();
    }
    if (progress)
        progress(n, n, report.canceled ? QStringLiteral("Canceled") : QStringLiteral("Done"));
    db.finishRun(runID, report.canceled ? QStringLiteral("canceled") : QStringLiteral("ok")).waitForFinished();
    return report;
}

QFuture<ApplyReport> Applier::applyAsync(Plan plan, QString dstRoot, std::shared_ptr<AppDatabase> db, bool dryRun,
                                         bool autoOnly, bool autoRotate, Progress progress, std::stop_token stop)
{
    auto promise = std::make_shared<QPromise<ApplyReport>>();
    QFuture<ApplyReport> future = promise->future();
    promise->start();
    std::thread([=, plan = std::move(plan), dstRoot = std::move(dstRoot), progress = std::move(progress)] {
        try {
            promise->addResult(apply(plan, dstRoot, *db, dryRun, autoOnly, autoRotate, progress, stop));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
        VipsRuntime::releaseThread();
    }).detach();
    return future;
}

} // namespace tavik
