#include "engine/plan/output_check.h"

#include "util/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavik::OutputCheck {
namespace {

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The absolute, normalised path with every existing prefix's links resolved.
QString resolved(const QString& path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(
        std::filesystem::absolute(std::filesystem::path(path.toStdString()), ec), ec);
    if (ec)
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return QDir::cleanPath(QString::fromStdString(p.string()));
}

bool inside(const QString& child, const QString& parent)
{
    if (parent == QLatin1String("/"))
        return true;
    return child.startsWith(parent + QLatin1Char('/'));
}

// 0 when the folder takes a new file, else the errno that says why not. Nothing named is
// left behind: an unnamed temporary file vanishes when closed, and the named probe of a
// file system without them is removed at once.
int newFileError(const QByteArray& folder)
{
    const UniqueFd dir(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return errno;
    {
        const UniqueFd unnamed(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (unnamed)
            return 0;
        // Other errors (EACCES, EPERM, EROFS, ENOSPC, ...) are the answer itself.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QByteArray name = ".tavik-probe-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        const UniqueFd probe(
            ::openat(dir.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (probe) {
            ::unlinkat(dir.get(), name.constData(), 0);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

enum class Entry { Missing, Folder, Other, DanglingLink };

Entry entryAt(const QByteArray& path)
{
    struct stat st;
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? Entry::Folder : Entry::Other;
    if (::lstat(path.constData(), &st) == 0)
        return Entry::DanglingLink;
    return Entry::Missing;
}

std::optional<Refusal> creationProblem(const QString& folder)
{
    const auto cannotCreate = [&](int error) {
        return Refusal { Refusal::Kind::CannotCreate,
            QStringLiteral("Tavik cannot create %1: %2").arg(folder, reasonOf(error)) };
    };
    // The folder itself, else the nearest part of the path that is there, decides: anything
    // but a folder stops every folder below it, and a folder must take a new entry.
    for (QString at = folder;; at = QFileInfo(at).path()) {
        const QByteArray native = QFile::encodeName(at);
        switch (entryAt(native)) {
        case Entry::Folder:
            if (const int error = newFileError(native))
                return at == folder ? Refusal { Refusal::Kind::CannotWrite,
                    QStringLiteral("Tavik cannot write to %1: %2").arg(folder, reasonOf(error)) }
                                    : cannotCreate(error);
            return std::nullopt;
        case Entry::Other:
            return cannotCreate(ENOTDIR);
        case Entry::DanglingLink:
            return cannotCreate(ENOENT);
        case Entry::Missing:
            break;
        }
        if (at == QLatin1String("/"))
            return cannotCreate(ENOENT);
    }
}

} // namespace

bool overlaps(const QString& a, const QString& b)
{
    const QString ra = resolved(a);
    const QString rb = resolved(b);
    return ra == rb || inside(ra, rb) || inside(rb, ra);
}

std::optional<Refusal> check(const QString& folder, const QStringList& scannedFolders)
{
    // Resource paths (":/...") count as absolute for QDir; only a path from the root will do.
    if (!folder.startsWith(QLatin1Char('/')))
        return Refusal { Refusal::Kind::NotAbsolute,
            QStringLiteral("The destination must be an absolute folder path.") };
    const QString clean = QDir::cleanPath(folder);
    for (const QString& scanned : scannedFolders) {
        if (!scanned.isEmpty() && overlaps(clean, scanned))
            return Refusal { Refusal::Kind::Overlaps,
                QStringLiteral("The destination must lie outside the ingested folder %1.").arg(scanned) };
    }
    return creationProblem(clean);
}

std::optional<QString> refusal(const QString& folder, const QStringList& scannedFolders)
{
    if (auto refused = check(folder, scannedFolders))
        return std::move(refused->sentence);
    return std::nullopt;
}

} // namespace tavik::OutputCheck
