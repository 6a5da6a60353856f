#pragma once

// SHA-256 of a file's content, streamed in chunks so memory stays at one chunk.

#include <QString>

namespace tavik {

class Hasher {
public:
    static constexpr qint64 defaultChunkSize = 1024 * 1024;

    // 64 lower-case hex digits. Only regular files are hashed: a folder, a FIFO or a device
    // throws instead of hanging or hashing as empty. Throws AppError (domain "File", the
    // errno as code) when the file cannot be opened or read.
    static QString sha256(const QString& path, qint64 chunkSize = defaultChunkSize);

    // The same for a file already open for reading (from its current offset); `name`
    // only serves the error text. The descriptor stays open.
    static QString sha256OfDescriptor(int fd, const QString& name, qint64 chunkSize = defaultChunkSize);

    // Hex form of a digest, two digits per byte, high digit first.
    static QString toHex(const unsigned char* digest, int length);
};

} // namespace tavik
