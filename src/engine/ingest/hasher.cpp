/*
 * Streams a file's bytes through OpenSSL's EVP SHA-256 one chunk at a time and renders the digest
 * as lower-case hex. sha256() opens a path and passes the descriptor to sha256OfDescriptor(),
 * which checks for a regular file and then reads to end of file. Failures throw AppError carrying
 * the errno, and MdCtxFree frees the digest context on every exit, throws included.
 */
#include "engine/ingest/hasher.h"

#include "engine/ingest/long_path.h"
#include "model/errors.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavik {

namespace {

AppError fileError(int err, const char* what, const QString& path)
{
    // Names only the file, not its full path, e.g. "Could not open a.jpg: No such file or
    // directory".
    return AppError(QStringLiteral("File"), err,
        QStringLiteral("%1 %2: %3")
            .arg(QString::fromLatin1(what), QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(err))));
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

QString Hasher::toHex(const unsigned char* digest, int length)
{
    static const char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(length * 2);
    for (int i = 0; i < length; ++i) {
        // A byte 0xa7 gives 'a' from its high four bits (10), then '7' from its low four bits.
        out.append(QLatin1Char(digits[digest[i] >> 4]));
        out.append(QLatin1Char(digits[digest[i] & 0xf]));
    }
    return out;
}

QString Hasher::sha256(const QString& path, qint64 chunkSize)
{
    // Checked before opening, so a bad size never opens a file.
    if (chunkSize <= 0)
        throw AppError(QStringLiteral("File"), EINVAL, QStringLiteral("chunk size must be positive"));

    // O_NONBLOCK so that opening a FIFO returns at once instead of waiting for a writer.
    const UniqueFd fd = LongPath::open(QFile::encodeName(path), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd)
        throw fileError(errno, "Could not open", path);
    return sha256OfDescriptor(fd.get(), path, chunkSize);
}

QString Hasher::sha256OfDescriptor(int fd, const QString& path, qint64 chunkSize)
{
    if (chunkSize <= 0)
        throw AppError(QStringLiteral("File"), EINVAL, QStringLiteral("chunk size must be positive"));
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        throw fileError(errno, "Could not read", path);
    if (S_ISDIR(st.st_mode))
        throw fileError(EISDIR, "Could not read", path);
    // A FIFO opened with O_NONBLOCK and no writer would read as empty, so anything but a regular
    // file is refused here.
    if (!S_ISREG(st.st_mode))
        throw AppError(QStringLiteral("File"), EINVAL,
            QStringLiteral("Could not read %1: not a regular file").arg(QFileInfo(path).fileName()));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw AppError(QStringLiteral("File"), ENOMEM, QStringLiteral("SHA-256 is not available"));

    // The only buffer, so memory stays at chunkSize however large the file is.
    std::vector<unsigned char> buffer(static_cast<size_t>(chunkSize));
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried; short reads need nothing special, as the
            // loop runs until read gives 0.
            if (errno == EINTR)
                continue;
            throw fileError(errno, "Could not read", path);
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // For SHA-256, length comes back as 32, so toHex gives 64 digits.
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return toHex(digest, static_cast<int>(length));
}

} // namespace tavik
