/*
 * Checks that Hasher::sha256 gives, for a file, the same hex digest QCryptographicHash gives for
 * its bytes in one call, at sizes around the chunk boundary. It also checks that a folder, a FIFO
 * or a missing path makes it throw AppError instead of returning a value.
 */
#include "engine/ingest/hasher.h"
#include "model/errors.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tavik;
using namespace tavik::test;

TEST(Hasher, StreamedEqualsOneShot)
{
    TempDir dir;
    const qint64 mib = Hasher::defaultChunkSize;
    // Zero, one chunk, one chunk plus a byte and three chunks plus seven give an empty read, an
    // exact last chunk and short tails.
    for (qint64 size : { qint64(0), mib, mib + 1, 3 * mib + 7 }) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + i / 7) & 0xff);
        const QString path = dir.file(QString::number(size));
        writeBytes(path, bytes);
        EXPECT_EQ(Hasher::sha256(path),
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()))
            << size;
    }
    // The zero-size file is also checked against a fixed digest, not only against the library's.
    EXPECT_EQ(Hasher::sha256(dir.file("0")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hasher, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    QDir(dir.path()).mkpath("folder.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe.jpg")).constData(), 0600), 0);
    // The FIFO has no writer: a blocking open would hang here.
    for (const char* name : { "folder.jpg", "pipe.jpg", "missing.jpg" })
        EXPECT_THROW(Hasher::sha256(dir.file(QString::fromLatin1(name))), AppError) << name;
}
