/*
 * Writes and checks one entry's files inside an open folder. copyInto streams a source into a new
 * file, and writeSidecarTemp writes the encoded sidecar under its temporary name. holdingHash,
 * hashEquals and sidecarNames decide whether existing files are this entry's content. Flushing and
 * renaming are left to the caller.
 */
#include "engine/plan/entry_files.h"

#include "engine/ingest/hasher.h"
#include "engine/ingest/long_path.h"
#include "engine/plan/applier.h"
#include "engine/plan/apply_steps.h"
#include "model/errors.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavik::applying {
namespace {

constexpr size_t kCopyChunk = size_t(8) << 20;

} // namespace

std::optional<FileIdentity> holdingHash(const FolderHandle& folder, const QString& name, const QString& sha256)
{
    // Anything that does not open as a regular file, or fails to hash, counts as not holding the
    // hash; the identity comes from the descriptor that was hashed, so it names the file actually
    // read.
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
        // A short write loops on the remainder; EINTR retries, and any other error throws.
        const ssize_t w = ::write(out, data + done, size_t(size - done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            failFile(QStringLiteral("cannot write %1").arg(path), errno);
        }
        done += w;
    }
}

void copyInto(const QString& from, const FolderHandle& folder, const QString& name)
{
    // O_NONBLOCK keeps the open from blocking on a FIFO or device, which the S_ISREG check then
    // refuses.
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
    // written holds the offset of the next range; e.g. two 8 MiB chunks start writeback at 0 and
    // at 8 MiB.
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
            // The kernel copy cannot serve these files; since both offsets advanced, read/write
            // simply continues from where it stopped.
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
                kernel = false;
                continue;
            }
            failFile(QStringLiteral("cannot copy %1 to %2").arg(from, to), errno);
        }
        // Reused per thread: one MiB per read.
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
    // close is checked, since a deferred write error can surface there.
    if (::close(out.release()) != 0)
        failFile(QStringLiteral("cannot finish writing %1").arg(to), errno);
}

UniqueFd writeSidecarTemp(const FolderHandle& folder, const QString& name, const PlanEntry& entry, int appliedRotation,
    const QString& runToken)
{
    const QString temp = Applier::sidecarTempPath(name, entry.fileID, runToken);
    const QByteArray text = Sidecar::encode(entry, appliedRotation);
    // A leftover under the same temporary name is removed before the new file is created.
    folder.removeQuietly(temp);
    UniqueFd out = folder.createNew(temp);
    writeAll(out.get(), text.constData(), text.size(), folder.pathOf(temp));
    ApplySteps::reached("sidecar written");
    return out;
}

bool sidecarNames(const FolderHandle& folder, const QString& name, const PlanEntry& entry)
{
    const UniqueFd file = folder.openRegular(name);
    if (!file)
        return false;
    QFile f;
    if (!f.open(file.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    // At most 1 MiB is read; unparsable JSON gives an empty object, whose fileID then defaults to
    // -1.
    const QJsonObject object = QJsonDocument::fromJson(f.read(1 << 20)).object();
    return object.value(u"fileID").toInteger(-1) == entry.fileID && object.value(u"sha256").toString() == entry.sha256;
}

} // namespace tavik::applying
