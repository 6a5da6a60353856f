#include "engine/plan/applier.h"

#include "engine/imaging/vips_runtime.h"
#include "engine/ingest/hasher.h"
#include "engine/ingest/long_path.h"
#include "engine/plan/apply_steps.h"
#include "engine/plan/folder_handle.h"
#include "engine/plan/renamer.h"
#include "model/errors.h"
#include "store/app_database.h"
#include "util/logger.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavik {
namespace {

namespace fs = std::filesystem;

const QString kDomain = QStringLiteral("Applier");

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

[[noreturn]] void failFile(const QString& what, int err)
{
    throw AppError(QStringLiteral("File"), err, what + QStringLiteral(": ") + errnoText(err));
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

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
                                   }).result();
    PathResolver resolver;
    QSet<QByteArray> out;
    out.reserve(paths.size());
    for (const QString& p : paths)
        out.insert(resolver.resolve(native(p)));
    return out;
}

bool sameOrInside(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || folder == "/" || path.startsWith(folder + '/');
}

// Copies written into a scanned tree would be scanned as the library's own files, and a
// later copy could replace a source. The folder of every recorded file lies inside a
// scanned folder, so it counts as well when the scanned folders are not known.
void refuseOverlappingRoot(const QString& root, const QSet<QByteArray>& recorded, const QStringList& scannedFolders)
{
    const QByteArray canonical = PathResolver::canonicalFolder(native(root));
    for (const QString& scanned : scannedFolders) {
        if (scanned.isEmpty())
            continue;
        if (sameOrInside(canonical, PathResolver::canonicalFolder(native(scanned))))
            throw AppError(kDomain, 1,
                QStringLiteral("The output folder %1 lies inside the scanned folder %2; "
                               "choose a folder outside the scanned folders")
                    .arg(root, scanned));
    }
    for (const QByteArray& p : recorded) {
        if (sameOrInside(p, canonical)) {
            throw AppError(kDomain, 1,
                QStringLiteral("The output folder %1 holds files of the library (such as %2); "
                               "choose a folder outside the scanned folders")
                    .arg(root, QFile::decodeName(p)));
        }
        const qsizetype slash = p.lastIndexOf('/');
        const QByteArray folder = slash <= 0 ? QByteArray("/") : p.left(slash);
        if (sameOrInside(canonical, folder))
            throw AppError(kDomain, 1,
                QStringLiteral("The output folder %1 lies inside a scanned folder (it holds %2); "
                               "choose a folder outside the scanned folders")
                    .arg(root, QFile::decodeName(p)));
    }
}

// Why a planned destination may not be used, or nothing. Names built from model answers
// must never lead out of the output folder.
std::optional<QString> destinationProblem(const QString& dst, qint64 fileID, const QString& runToken)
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
    // Room for a numbered name's suffix and the temporary names.
    if (Applier::rotationTempPath(Applier::partialPath(components.last(), fileID, runToken)).toUtf8().size() + 8
        > NAME_MAX)
        return QStringLiteral("the file name leaves no room for its temporary names");
    return std::nullopt;
}

// Which file a name leads to: the same device and inode is the same file, whatever its
// names.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FileIdentity { st.st_dev, st.st_ino };
}

std::optional<FileIdentity> identityAt(const FolderHandle& folder, const QString& name)
{
    struct stat st;
    if (::fstatat(folder.fd(), native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileIdentity { st.st_dev, st.st_ino };
}

// The regular file `name` when it holds `sha256`, told by the file it is.
std::optional<FileIdentity> holdingHash(const FolderHandle& folder, const QString& name, const QString& sha256)
{
    const UniqueFd file = folder.openRegular(name);
    if (!file)
        return std::nullopt;
    try {
        if (Hasher::sha256OfDescriptor(file.get(), folder.pathOf(name)) != sha256)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return identityOf(file.get());
}

bool hashEquals(const FolderHandle& folder, const QString& name, const QString& sha256)
{
    return holdingHash(folder, name, sha256).has_value();
}

void writeAll(int out, const char* data, qint64 size, const QString& path)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t w = ::write(out, data + done, size_t(size - done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            failFile(QStringLiteral("cannot write %1").arg(path), errno);
        }
        done += w;
    }
}

constexpr size_t kCopyChunk = size_t(8) << 20;

// Copies `from` into the new file `name` of `folder`; the caller flushes it. Copies through
// the kernel (copy_file_range), falling back to read/write where the file systems cannot;
// never holds the file in memory.
void copyInto(const QString& from, const FolderHandle& folder, const QString& name)
{
    UniqueFd in = LongPath::open(native(from), O_RDONLY | O_NONBLOCK);
    if (!in)
        failFile(QStringLiteral("cannot copy %1").arg(from), errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        failFile(QStringLiteral("cannot copy %1").arg(from), errno);
    if (!S_ISREG(st.st_mode))
        throw AppError(QStringLiteral("File"), EINVAL, QStringLiteral("cannot copy %1: not a regular file").arg(from));
    const QString to = folder.pathOf(name);
    UniqueFd out = folder.createNew(name);

    // Writing back each chunk starts at once, so the disk works while the rest is copied
    // and hashed, and the flush at the end waits only for the last of it.
    off64_t written = 0;
    const auto startWriteback = [&](ssize_t n) {
        ::sync_file_range(out.get(), written, n, SYNC_FILE_RANGE_WRITE);
        written += n;
    };
    bool kernel = true;
    for (;;) {
        if (kernel) {
            const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kCopyChunk, 0);
            if (n > 0) {
                startWriteback(n);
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
        writeAll(out.get(), buffer.data(), n, to);
        startWriteback(n);
    }
    if (::close(out.release()) != 0)
        failFile(QStringLiteral("cannot finish writing %1").arg(to), errno);
}

// Writes the sidecar of `name` under its temporary name; the caller flushes and renames it.
UniqueFd writeSidecarTemp(const FolderHandle& folder, const QString& name, const PlanEntry& entry, int appliedRotation,
    const QString& runToken)
{
    const QString temp = Applier::sidecarTempPath(name, entry.fileID, runToken);
    const QByteArray text = Sidecar::encode(entry, appliedRotation);
    folder.removeQuietly(temp);
    UniqueFd out = folder.createNew(temp);
    writeAll(out.get(), text.constData(), text.size(), folder.pathOf(temp));
    ApplySteps::reached("sidecar written");
    return out;
}

// Whether the sidecar `name` describes a copy of this very entry's content.
bool sidecarNames(const FolderHandle& folder, const QString& name, const PlanEntry& entry)
{
    const UniqueFd file = folder.openRegular(name);
    if (!file)
        return false;
    QFile f;
    if (!f.open(file.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    const QJsonObject object = QJsonDocument::fromJson(f.read(1 << 20)).object();
    return object.value(u"fileID").toInteger(-1) == entry.fileID && object.value(u"sha256").toString() == entry.sha256;
}

QString folderPart(const QString& dst)
{
    return dst.left(std::max<qsizetype>(0, dst.lastIndexOf(u'/')));
}

// A run's own temporary names carry this, so no other run (another process, another
// library) ever takes one of them for its own or for a stale one.
QString newRunToken()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QChar(u'0'));
}

// The temporaries of any run: "<name>.<file id>.<run token>.partial", and the turned copy
// beside one ("... .partial.upright.partial"). Sidecars' are "<name>.json.<id>.<token>.partial".
const QRegularExpression& temporaryPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^.+\\.[0-9]+\\.([0-9a-f]{16})\\.partial(\\.upright\\.partial)?$"));
    return pattern;
}

// mkdir -p; 0 or the errno of the level that could not be made.
int createFolders(const QByteArray& path)
{
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        if (path.at(i - 1) == '/')
            continue;
        if (::mkdir(path.left(i).constData(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

QString cannotWriteText(const QString& folder, const QString& reason)
{
    return QStringLiteral("Tavik cannot write to %1: %2").arg(folder, reason);
}

// Makes the output folder with any missing parents, opens it and checks that it takes new
// files. Throws AppError(kDomain, 2) with one sentence for the person when it cannot.
UniqueFd openOutputFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int made = createFolders(native);
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        const int err = made != 0 ? made : errno;
        throw AppError(kDomain, 2, QStringLiteral("Tavik cannot create %1: %2").arg(path, errnoText(err)));
    }
    if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw AppError(kDomain, 2, cannotWriteText(path, errnoText(errno)));
    return fd;
}

// The output root, opened when a real run starts (a dry run never creates it), and the
// lock that keeps other applies out of it for the whole run.
class OutputRoot {
public:
    explicit OutputRoot(QString path)
        : m_path(std::move(path))
        , m_token(newRunToken())
    {
    }

    const QString& runToken() const { return m_token; }
    // Whether this run holds the folder's lock; only then are other runs' leftovers removed.
    bool locked() const { return m_locked; }

    // Creates the folder, checks that it takes new files and takes its lock. Throws
    // AppError(kDomain, 2) when the folder cannot be created or written, and
    // AppError(kDomain, 9) while another apply holds the lock.
    void open()
    {
        UniqueFd fd = openOutputFolder(m_path);
        const auto cannotWrite
            = [&](const QString& reason) { throw AppError(kDomain, 2, cannotWriteText(m_path, reason)); };
        // Opened through the folder, never through a link put at its name, and without
        // blocking on a FIFO there.
        const QByteArray lockName = QFile::encodeName(Applier::lockFileName());
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        UniqueFd lock(::openat(fd.get(), lockName.constData(), O_RDWR | O_CREAT | flags, 0666));
        // Another person's lock file, which this one may only read, locks as well.
        if (!lock && errno == EACCES)
            lock = UniqueFd(::openat(fd.get(), lockName.constData(), O_RDONLY | flags));
        if (!lock)
            cannotWrite(errnoText(errno));
        struct stat st;
        if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode))
            cannotWrite(QStringLiteral("%1 there is not a regular file").arg(Applier::lockFileName()));
        m_locked = takeLock(lock.get());
        m_lock = std::move(lock);
        m_root.emplace(FolderHandle::adopt(std::move(fd), QDir::cleanPath(m_path)));
    }

    FolderHandle folderFor(const QString& dst)
    {
        if (!m_root)
            open();
        const QString folder = folderPart(dst);
        FolderHandle handle = m_root->openBelow(folder.isEmpty() ? QStringList() : folder.split(u'/'));
        if (m_locked && !m_swept.contains(handle.path())) {
            m_swept.insert(handle.path());
            removeOtherRunsTemporaries(handle);
        }
        return handle;
    }

private:
    // flock(2) belongs to the open file description, so another process and another apply
    // of this one both conflict with it (NFS carries it to the server as a lock of the whole
    // file). False, with a warning, on a file system that keeps no locks: the run goes on
    // as before there.
    bool takeLock(int fd) const
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EWOULDBLOCK || errno == EAGAIN)
            throw AppError(kDomain, 9, QStringLiteral("Another apply is writing into this folder."));
        Logger::shared().warn(QStringLiteral("apply: cannot lock %1 (%2); another apply into it at the same time "
                                             "is not kept out, and no earlier run's temporary files are removed")
                                  .arg(m_path + u'/' + Applier::lockFileName(), errnoText(errno)));
        return false;
    }

    // With the lock held, no other run is writing here: temporary files of other runs are
    // leftovers of runs that stopped.
    void removeOtherRunsTemporaries(const FolderHandle& folder) const
    {
        const int copy = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
        DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
        if (!dir) {
            if (copy >= 0)
                ::close(copy);
            return;
        }
        QStringList stale;
        while (const dirent* e = ::readdir(dir)) {
            const QString name = QFile::decodeName(e->d_name);
            const auto match = temporaryPattern().match(name);
            if (match.hasMatch() && match.captured(1) != m_token)
                stale.append(name);
        }
        ::closedir(dir);
        for (const QString& name : std::as_const(stale)) {
            if (folder.kindOf(name) == FolderHandle::Kind::Regular)
                folder.removeQuietly(name);
        }
    }

    QString m_path;
    QString m_token;
    std::optional<FolderHandle> m_root;
    UniqueFd m_lock;
    bool m_locked = false;
    QSet<QString> m_swept;
};

// The destinations of one run, by Renamer::nameKey: every planned one, so that a numbered
// name never takes another entry's, and those already chosen, so that no two entries of
// a run share a name even on a file system that takes different texts for one name.
struct RunNames {
    QSet<QString> planned;
    QSet<QString> claimed;
};

// The paths the library knows for one content: where the plan copies from first, then
// the recorded source and every alias.
QStringList knownPaths(AppDatabase& db, const PlanEntry& entry)
{
    QStringList paths
        = db.read([id = entry.fileID](Connection& c) {
                QStringList out;
                c.forEachRow(QStringLiteral("SELECT source_path FROM files WHERE id = ?\n"
                                            "UNION ALL\n"
                                            "SELECT source_path FROM (SELECT source_path FROM file_aliases\n"
                                            "    WHERE file_id = ? ORDER BY length(source_path), id)"),
                    { id, id }, [&](const Row& row) {
                        out.append(row.text(u"source_path"));
                        return true;
                    });
                return out;
            }).result();
    paths.prepend(entry.src);
    paths.removeDuplicates();
    return paths;
}

// One entry of a real run. prepare() looks at the destination and, for a copy, writes the
// copy (checked, turned upright) and its sidecar under their temporary names; the batch
// then flushes, renames and logs a number of prepared entries together.
class EntryRun {
public:
    enum class Outcome { Copy, Skip, Error };

    EntryRun(const PlanEntry& entry, const QString& root, OutputRoot& output, AppDatabase& db,
        const QSet<QByteArray>& recorded, PathResolver& resolver, RunNames& names, bool autoRotate, ApplyReport& report)
        : m_entry(entry)
        , m_root(root)
        , m_output(output)
        , m_db(db)
        , m_recorded(recorded)
        , m_resolver(resolver)
        , m_names(names)
        , m_autoRotate(autoRotate)
        , m_report(report)
        , m_destination(joined(root, entry.dst))
        , m_plannedDst(entry.dst)
        , m_plannedName(entry.renderedName)
    {
    }

    void prepare()
    {
        try {
            if (const auto problem = destinationProblem(m_entry.dst, m_entry.fileID, m_output.runToken()))
                throw AppError(
                    kDomain, 4, QStringLiteral("refusing destination \"%1\": %2").arg(m_entry.dst, *problem));
            m_sources = knownPaths(m_db, m_entry);
            for (const QString& path : std::as_const(m_sources)) {
                struct stat st;
                if (LongPath::stat(native(path), &st) == 0)
                    m_sourceFiles.push_back({ st.st_dev, st.st_ino });
            }
            m_folder.emplace(m_output.folderFor(m_entry.dst));
            removeTemporaries(fileNameOf(m_entry.dst));
            const Use use = chooseDestination();
            guardRecordedPaths();
            if (use == Use::Skip)
                prepareSkip();
            else
                prepareCopy();
        } catch (const std::exception& e) {
            fail(e);
        }
    }

    Outcome outcome() const { return m_outcome; }
    qint64 bytes() const { return m_bytes; }
    const FolderHandle& folder() const { return *m_folder; }

    // The copy and its sidecar reach the disk under their temporary names.
    void flushFiles()
    {
        guarded([&] {
            const QString partial = partialName();
            UniqueFd copy = m_folder->openRegular(partial);
            if (!copy)
                throw AppError(QStringLiteral("File"), ENOENT, QStringLiteral("the copy %1 is gone").arg(partial));
            m_placed = identityOf(copy.get());
            m_placedSidecar = identityOf(m_sidecar.get());
            copy.syncAndClose(m_folder->pathOf(partial));
            m_sidecar.syncAndClose(m_folder->pathOf(sidecarTempName()));
        });
    }

    // Sidecar, then copy, take their names: the copy appears only with its sidecar beside it.
    // Neither replaces a file other than this entry's own earlier one. A name found taken
    // now (a file came meanwhile, or the file system takes this name for another one, as
    // a case-folding one takes "ss" for "ß") sends the entry on to the next free "_NNN".
    void rename()
    {
        guarded([&] {
            while (!placeUnderName())
                moveToNextFreeName();
        });
    }

    // After every rename of the batch: the name must still lead to the file this entry
    // verified. On a file system that takes two different texts for one name, a later
    // entry's rename would otherwise replace this copy while its row said "ok".
    void checkPlaced()
    {
        if (m_outcome == Outcome::Error)
            return;
        try {
            const bool copyThere = m_placed && identityAt(*m_folder, m_name) == m_placed;
            const bool sidecarThere = m_outcome != Outcome::Copy
                || (m_placedSidecar && identityAt(*m_folder, Applier::sidecarPath(m_name)) == m_placedSidecar);
            if (!copyThere || !sidecarThere)
                throw AppError(kDomain, 8,
                    QStringLiteral("%1 no longer holds the copy just verified: another file took its name "
                                   "(the output folder's file system may take different names for one)")
                        .arg(m_folder->pathOf(copyThere ? Applier::sidecarPath(m_name) : m_name)));
        } catch (const std::exception& e) {
            fail(e);
        }
    }

    void folderFlushFailed(const std::exception& e)
    {
        if (m_outcome == Outcome::Copy)
            fail(e);
    }

    void log(qint64 runID)
    {
        const QString sidecar = Applier::sidecarPath(m_destination);
        try {
            if (m_outcome == Outcome::Copy) {
                // A copy left unturned is a whole, verified copy; the row says why it was not turned.
                m_db.logApply(m_entry.fileID, runID, m_entry.src, m_destination, sidecar, QStringLiteral("copy"),
                        m_bytes, m_shaVerified, QStringLiteral("ok"),
                        m_note.isEmpty() ? std::nullopt : std::optional(m_note))
                    .waitForFinished();
                ++m_report.copied;
                return;
            }
            if (m_outcome == Outcome::Skip) {
                ApplySteps::reached("skip");
                m_db.logApply(m_entry.fileID, runID, m_entry.src, m_destination, sidecar, QStringLiteral("skip"), 0, 1,
                        QStringLiteral("ok"), std::nullopt)
                    .waitForFinished();
                ++m_report.skipped;
                return;
            }
        } catch (const std::exception& e) {
            fail(e);
        }
        try {
            m_db.logApply(m_entry.fileID, runID, m_entry.src, m_destination, std::nullopt, QStringLiteral("copy"), 0, 0,
                    QStringLiteral("error"), m_error)
                .waitForFinished();
        } catch (const std::exception&) {
        }
        ++m_report.errors;
    }

private:
    enum class Use { Copy, Skip };

    // The row's error and the log line name the source, the destination and the cause.
    void fail(const std::exception& e)
    {
        m_error = QStringLiteral("%1 -> %2: %3").arg(m_entry.src, m_destination, errorText(e));
        m_outcome = Outcome::Error;
        Logger::shared().warn(QStringLiteral("apply copy failed: %1").arg(m_error));
        m_sidecar = UniqueFd();
        if (m_folder && !m_name.isEmpty())
            removeOwnTemporaries(m_name);
    }

    template <typename Step> void guarded(Step step)
    {
        if (m_outcome != Outcome::Copy)
            return;
        try {
            step();
        } catch (const std::exception& e) {
            fail(e);
        }
    }

    // False when a name was taken; nothing of this entry is left under the final names then.
    bool placeUnderName()
    {
        const QString sidecar = Applier::sidecarPath(m_name);
        if (!take(sidecarTempName(), sidecar, m_replaceableSidecar))
            return false;
        ApplySteps::reached("sidecar");
        if (!take(partialName(), m_name, m_replaceable)) {
            // This entry's sidecar must not describe the file that holds the name.
            if (m_placedSidecar && identityAt(*m_folder, sidecar) == m_placedSidecar)
                m_folder->removeQuietly(sidecar);
            return false;
        }
        ApplySteps::reached("moved");
        return true;
    }

    // `from` takes the name `to`. A file there is replaced only when it is the very one
    // judged to be this entry's own earlier copy (or sidecar).
    bool take(const QString& from, const QString& to, const std::optional<FileIdentity>& replaceable)
    {
        if (replaceable && identityAt(*m_folder, to) == replaceable) {
            m_folder->rename(from, to);
            return true;
        }
        return m_folder->renameIfFree(from, to);
    }

    // The copy, still under its temporary name, moves on to the next numbered name that is
    // free of files and of this run's other names; its sidecar is written again for it.
    void moveToNextFreeName()
    {
        const QString taken = m_destination;
        for (++m_suffix; m_suffix < kMaxTries; ++m_suffix) {
            const QString suffix = Renamer::collisionSuffix(m_suffix);
            const QString dst = Renamer::suffixDst(m_plannedDst, suffix);
            const QString key = Renamer::nameKey(dst);
            if (m_names.planned.contains(key) || m_names.claimed.contains(key))
                continue;
            const QString name = fileNameOf(dst);
            if (m_folder->kindOf(name) != FolderHandle::Kind::Absent
                || m_folder->kindOf(Applier::sidecarPath(name)) != FolderHandle::Kind::Absent)
                continue;
            Logger::shared().warn(QStringLiteral("apply: %1 was taken by another file, which stays; copying to %2")
                                      .arg(taken, joined(m_root, dst)));
            const QString oldPartial = partialName();
            const QString oldSidecarTemp = sidecarTempName();
            m_names.planned.insert(key);
            m_names.claimed.insert(key);
            m_entry.renderedName = m_plannedName + suffix;
            m_entry.dst = dst;
            m_destination = joined(m_root, dst);
            m_name = name;
            m_replaceable.reset();
            m_replaceableSidecar.reset();
            m_folder->rename(oldPartial, partialName());
            m_folder->removeQuietly(oldSidecarTemp);
            UniqueFd sidecar = writeSidecarTemp(*m_folder, m_name, m_entry, m_appliedRotation, m_output.runToken());
            m_placedSidecar = identityOf(sidecar.get());
            sidecar.syncAndClose(m_folder->pathOf(sidecarTempName()));
            return;
        }
        throw AppError(kDomain, 7, QStringLiteral("no free name for %1").arg(taken));
    }

    static constexpr qint64 kMaxTries = 10000;

    // The first of the destination and its numbered variants that is free or holds this
    // file's own copy. Anything else lying there (another file, a link, a folder) stays.
    Use chooseDestination()
    {
        for (qint64 k = 0; k < kMaxTries; ++k) {
            QString dst = m_entry.dst;
            if (k > 0) {
                dst = Renamer::suffixDst(m_entry.dst, Renamer::collisionSuffix(k));
                if (m_names.planned.contains(Renamer::nameKey(dst)))
                    continue; // another entry's destination
            }
            const QString key = Renamer::nameKey(dst);
            if (m_names.claimed.contains(key))
                continue; // an earlier entry of this run writes there
            const QString name = fileNameOf(dst);
            if (const auto use = judge(name, joined(m_root, dst))) {
                if (k > 0) {
                    Logger::shared().warn(QStringLiteral("apply: %1 holds another file, which stays; copying to %2")
                                              .arg(m_destination, joined(m_root, dst)));
                    m_entry.renderedName += Renamer::collisionSuffix(k);
                    m_entry.dst = dst;
                    m_destination = joined(m_root, dst);
                    m_names.planned.insert(key);
                }
                m_names.claimed.insert(key);
                m_suffix = k;
                m_name = name;
                if (*use == Use::Copy)
                    removeTemporaries(m_name);
                return *use;
            }
        }
        throw AppError(kDomain, 7, QStringLiteral("no free name for %1").arg(m_destination));
    }

    // Which files under the name and its sidecar's name the copy may replace are noted
    // here, by the file they are.
    std::optional<Use> judge(const QString& name, const QString& absolute)
    {
        using Kind = FolderHandle::Kind;
        m_replaceable.reset();
        m_replaceableSidecar.reset();
        const Kind kind = m_folder->kindOf(name);
        const QString sidecar = Applier::sidecarPath(name);
        const Kind sidecarKind = m_folder->kindOf(sidecar);
        if (sidecarKind == Kind::Other)
            return std::nullopt;
        const bool ownSidecar = sidecarKind == Kind::Regular && sidecarNames(*m_folder, sidecar, m_entry);
        if (ownSidecar)
            m_replaceableSidecar = identityAt(*m_folder, sidecar);
        if (kind == Kind::Absent)
            return sidecarKind == Kind::Absent || ownSidecar ? std::optional(Use::Copy) : std::nullopt;
        if (kind != Kind::Regular)
            return std::nullopt;
        const auto same = holdingHash(*m_folder, name, m_entry.sha256);
        // A link to one of the originals holds their content without being a copy of it.
        if (same && std::find(m_sourceFiles.begin(), m_sourceFiles.end(), *same) == m_sourceFiles.end()) {
            // Identical to the source yet due to be turned: a run stopped before its rotation.
            if (wouldRotate() && Applier::needsRotation(*m_folder, name, m_entry.orientation)) {
                m_replaceable = same;
                return Use::Copy;
            }
            m_placed = same;
            return Use::Skip;
        }
        if (ownSidecar || loggedAsOwnCopy(absolute)) {
            m_replaceable = identityAt(*m_folder, name);
            return Use::Copy;
        }
        return std::nullopt;
    }

    bool loggedAsOwnCopy(const QString& absolute)
    {
        return m_db
            .read([id = m_entry.fileID, absolute](Connection& c) {
                bool found = false;
                c.forEachRow(QStringLiteral("SELECT 1 FROM apply_log WHERE file_id = ? AND dst_path = ? "
                                            "AND op = 'copy' AND status = 'ok' LIMIT 1"),
                    { id, absolute }, [&](const Row&) {
                        found = true;
                        return false;
                    });
                return found;
            })
            .result();
    }

    // Nothing this entry writes, replaces or removes may be a file of the library.
    void guardRecordedPaths()
    {
        const QString partial = Applier::partialPath(m_destination, m_entry.fileID, m_output.runToken());
        const QString names[]
            = { m_destination, partial, Applier::rotationTempPath(partial), Applier::sidecarPath(m_destination),
                  Applier::sidecarTempPath(m_destination, m_entry.fileID, m_output.runToken()) };
        for (const QString& name : names) {
            if (m_recorded.contains(m_resolver.resolve(native(name))))
                throw AppError(
                    kDomain, 3, QStringLiteral("refusing to write %1: it is a file of the library").arg(name));
        }
    }

    // This run's own temporary names of the entry, and, while the run holds the folder's
    // lock, the names of it that runs of earlier versions used (with the file id but no
    // run token, or shared by every entry of a name).
    void removeTemporaries(const QString& name)
    {
        const QString partial = Applier::partialPath(name, m_entry.fileID, m_output.runToken());
        for (const QString& temp : { partial, Applier::rotationTempPath(partial),
                 Applier::sidecarTempPath(name, m_entry.fileID, m_output.runToken()) })
            m_folder->removeQuietly(temp);
        if (!m_output.locked())
            return;
        const QString oldPartial = name + QStringLiteral(".%1.partial").arg(m_entry.fileID);
        for (const QString& temp : { oldPartial, Applier::rotationTempPath(oldPartial),
                 name + QStringLiteral(".json.%1.partial").arg(m_entry.fileID), name + QStringLiteral(".partial"),
                 name + QStringLiteral(".upright.partial"), name + QStringLiteral(".json.partial") })
            m_folder->removeQuietly(temp);
    }

    // Only this run's own: whatever else lies beside the name is another's.
    void removeOwnTemporaries(const QString& name)
    {
        const QString partial = Applier::partialPath(name, m_entry.fileID, m_output.runToken());
        for (const QString& temp : { partial, Applier::rotationTempPath(partial),
                 Applier::sidecarTempPath(name, m_entry.fileID, m_output.runToken()) })
            m_folder->removeQuietly(temp);
    }

    QString partialName() const { return Applier::partialPath(m_name, m_entry.fileID, m_output.runToken()); }
    QString sidecarTempName() const { return Applier::sidecarTempPath(m_name, m_entry.fileID, m_output.runToken()); }

    bool wouldRotate() const { return m_autoRotate && !m_entry.isBack; }

    void prepareSkip()
    {
        m_outcome = Outcome::Skip;
        if (m_folder->kindOf(Applier::sidecarPath(m_name)) != FolderHandle::Kind::Absent)
            return;
        // A run stopped between copy and sidecar.
        UniqueFd sidecar = writeSidecarTemp(*m_folder, m_name, m_entry, 0, m_output.runToken());
        sidecar.syncAndClose(m_folder->pathOf(sidecarTempName()));
        // Something took the sidecar's name meanwhile: it stays, and the copy goes without.
        if (!m_folder->renameIfFree(sidecarTempName(), Applier::sidecarPath(m_name)))
            m_folder->removeQuietly(sidecarTempName());
        m_folder->sync();
    }

    // The copy is checked and turned upright under its temporary name, with its sidecar
    // written beside it; nothing has its final name yet.
    void prepareCopy()
    {
        const QString partial = partialName();
        copyFromAPathHoldingTheContent(partial);

        int appliedRotation = 0;
        bool rewritten = false;
        QString notTurned;
        if (wouldRotate()
            && Applier::rotateInPlace(*m_folder, partial, m_entry.orientation, m_name, false, &notTurned)) {
            rewritten = true;
            ++m_report.rotated;
            appliedRotation = m_entry.orientation;
        }
        if (!notTurned.isEmpty()) {
            m_note = notTurned;
            Logger::shared().warn(QStringLiteral("apply: %1 (from %2) %3").arg(m_destination, m_entry.src, notTurned));
        }
        ApplySteps::reached("rotated");
        m_bytes = m_folder->sizeOf(partial);
        // The copy was checked before it was turned; an upright rewrite no longer matches
        // the source's hash by nature.
        m_shaVerified = rewritten ? 0 : 1;
        m_appliedRotation = appliedRotation;
        m_sidecar = writeSidecarTemp(*m_folder, m_name, m_entry, appliedRotation, m_output.runToken());
        m_outcome = Outcome::Copy;
    }

    // Copies from the first known path that still holds the recorded content: a source
    // edited in place may have an untouched copy elsewhere.
    void copyFromAPathHoldingTheContent(const QString& partial)
    {
        QStringList changed;
        std::optional<AppError> firstFailure;
        for (const QString& from : std::as_const(m_sources)) {
            m_folder->removeQuietly(partial);
            ApplySteps::reached("copy");
            try {
                copyInto(from, *m_folder, partial);
            } catch (const AppError& e) {
                if (!firstFailure)
                    firstFailure = e;
                continue;
            }
            ApplySteps::reached("copied");
            if (hashEquals(*m_folder, partial, m_entry.sha256)) {
                if (from != m_entry.src)
                    Logger::shared().warn(QStringLiteral("apply: %1 no longer holds its recorded content; copying %2")
                                              .arg(m_entry.src, from));
                m_entry.src = from;
                return;
            }
            changed.append(from);
        }
        m_folder->removeQuietly(partial);
        if (!changed.isEmpty())
            throw AppError(kDomain, 5,
                QStringLiteral("no path of this file holds its recorded content hash any more (%1 changed since "
                               "the scan); scan the folder again to record the new content")
                    .arg(changed.join(QStringLiteral(", "))));
        if (firstFailure)
            throw *firstFailure;
        throw AppError(kDomain, 5, QStringLiteral("no known path of %1").arg(m_entry.src));
    }

    PlanEntry m_entry; // as applied: its destination may take a free numbered name
    QString m_root;
    OutputRoot& m_output;
    AppDatabase& m_db;
    const QSet<QByteArray>& m_recorded;
    PathResolver& m_resolver;
    RunNames& m_names;
    bool m_autoRotate;
    ApplyReport& m_report;
    QString m_destination;
    std::optional<FolderHandle> m_folder;
    QString m_name; // the file name chosen in m_folder
    Outcome m_outcome = Outcome::Error;
    QString m_error;
    QString m_note; // said of a copy that succeeded (why it was not turned upright)
    UniqueFd m_sidecar; // the written temporary sidecar
    qint64 m_bytes = 0;
    int m_shaVerified = 0;
    QStringList m_sources; // where the content may be read, in order
    std::vector<FileIdentity> m_sourceFiles; // the files those paths lead to
    std::optional<FileIdentity> m_placed; // the verified file the final name must hold
    std::optional<FileIdentity> m_placedSidecar;
    std::optional<FileIdentity> m_replaceable; // this entry's own earlier copy under the name
    std::optional<FileIdentity> m_replaceableSidecar;
    QString m_plannedDst; // the destination as planned, before numbering
    QString m_plannedName;
    qint64 m_suffix = 0; // the "_NNN" the name carries, 0 for none
    int m_appliedRotation = 0;
};

// Prepared entries waiting to be flushed, renamed and logged together. One flush of many
// files costs the file system about one journal commit, where a flush per file costs one
// each; the batch is bounded so that a stop or a crash leaves little unlogged work.
class Batch {
public:
    static constexpr qsizetype kMaxEntries = 16;
    static constexpr qint64 kMaxBytes = qint64(256) << 20;

    explicit Batch(qint64 runID)
        : m_runID(runID)
    {
    }

    bool full() const { return qsizetype(m_entries.size()) >= kMaxEntries || m_bytes >= kMaxBytes; }

    void add(std::unique_ptr<EntryRun> entry)
    {
        m_bytes += entry->bytes();
        m_entries.push_back(std::move(entry));
    }

    // Copies and sidecars are on the disk before they take their names, and the folders
    // before any row counts a copy; rows are written in entry order.
    void finish()
    {
        for (auto& e : m_entries)
            e->flushFiles();
        for (auto& e : m_entries)
            e->rename();
        for (auto& e : m_entries)
            e->checkPlaced();
        QSet<QString> flushed;
        for (auto& e : m_entries) {
            if (e->outcome() != EntryRun::Outcome::Copy || flushed.contains(e->folder().path()))
                continue;
            try {
                e->folder().sync();
                flushed.insert(e->folder().path());
            } catch (const std::exception& error) {
                const QString path = e->folder().path();
                for (auto& other : m_entries) {
                    if (other->outcome() == EntryRun::Outcome::Copy && other->folder().path() == path)
                        other->folderFlushFailed(error);
                }
            }
        }
        for (auto& e : m_entries)
            e->log(m_runID);
        m_entries.clear();
        m_bytes = 0;
    }

private:
    qint64 m_runID;
    std::vector<std::unique_ptr<EntryRun>> m_entries;
    qint64 m_bytes = 0;
};

} // namespace

std::optional<QString> Applier::prepareOutputFolder(const QString& folder)
{
    try {
        openOutputFolder(folder);
        return std::nullopt;
    } catch (const AppError& e) {
        return e.message();
    }
}

QString Applier::partialPath(const QString& destination, qint64 fileID, const QString& runToken)
{
    return destination + QStringLiteral(".%1.%2.partial").arg(fileID).arg(runToken);
}
QString Applier::sidecarPath(const QString& destination)
{
    return destination + QStringLiteral(".json");
}
QString Applier::sidecarTempPath(const QString& destination, qint64 fileID, const QString& runToken)
{
    return destination + QStringLiteral(".json.%1.%2.partial").arg(fileID).arg(runToken);
}
QString Applier::lockFileName()
{
    return QStringLiteral(".tavik-apply.lock");
}

ApplyReport Applier::apply(const Plan& plan, const QString& dstRoot, AppDatabase& db, bool dryRun, bool autoOnly,
    bool autoRotate, const Progress& progress, std::stop_token stop, const QStringList& scannedFolders)
{
    const auto allowed = [autoOnly](DecisionKind d) {
        return d == DecisionKind::Auto || d == DecisionKind::Accept || (!autoOnly && d == DecisionKind::Review);
    };
    const QSet<QByteArray> recorded = recordedPaths(db);
    refuseOverlappingRoot(dstRoot, recorded, scannedFolders);
    PathResolver resolver;
    OutputRoot output(dstRoot);
    RunNames names;
    for (const PlanEntry& e : plan.entries)
        names.planned.insert(Renamer::nameKey(e.dst));
    // A folder that cannot be made or written stops the run before anything is recorded,
    // with one clear sentence, rather than failing every entry alike; another apply
    // writing into it keeps this one out.
    if (!dryRun && std::any_of(plan.entries.begin(), plan.entries.end(), [&](const PlanEntry& e) {
            return e.decision != DecisionKind::Skip && allowed(e.decision)
                && !destinationProblem(e.dst, e.fileID, output.runToken());
        }))
        output.open();

    const qint64 runID = db.startRun(QStringLiteral("apply")).result();
    ApplyReport report;
    Batch batch(runID);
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
        if (dryRun) {
            // A preview counts what the run would do, so the sheet can show it before
            // anything is written. The copy is turned when rotateInPlace() would rewrite
            // it, which reads the image itself (an EXIF orientation alone turns it too):
            // the same question asked of the source, which the copy equals.
            ++report.copied;
            if (autoRotate && !entry.isBack && needsRotation(entry.src, entry.orientation))
                ++report.rotated;
            continue;
        }
        auto run
            = std::make_unique<EntryRun>(entry, dstRoot, output, db, recorded, resolver, names, autoRotate, report);
        run->prepare();
        batch.add(std::move(run));
        if (batch.full())
            batch.finish();
    }
    batch.finish();
    if (progress)
        progress(n, n, report.canceled ? QStringLiteral("Canceled") : QStringLiteral("Done"));
    db.finishRun(runID, report.canceled ? QStringLiteral("canceled") : QStringLiteral("ok")).waitForFinished();
    return report;
}

QFuture<ApplyReport> Applier::applyAsync(Plan plan, QString dstRoot, std::shared_ptr<AppDatabase> db, bool dryRun,
    bool autoOnly, bool autoRotate, Progress progress, std::stop_token stop, QStringList scannedFolders)
{
    auto promise = std::make_shared<QPromise<ApplyReport>>();
    QFuture<ApplyReport> future = promise->future();
    promise->start();
    std::thread([=, plan = std::move(plan), dstRoot = std::move(dstRoot), progress = std::move(progress),
                    scannedFolders = std::move(scannedFolders)] {
        try {
            promise->addResult(apply(plan, dstRoot, *db, dryRun, autoOnly, autoRotate, progress, stop, scannedFolders));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
        VipsRuntime::releaseThread();
    }).detach();
    return future;
}

} // namespace tavik
