// Opening a recorded file again: only the file the scan saw, reached without a link, a
// regular file of bounded size, never blocking.

#include "model/errors.h"
#include "support/hostile_files.h"
#include "support/limited_child.h"
#include "support/temp_dir.h"
#include "util/safe_open.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

FileIdentity identityOf(const QString& path)
{
    struct stat st { };
    EXPECT_EQ(::stat(native(path).constData(), &st), 0);
    return FileIdentity::of(st);
}

// The AppError code of opening `file`, 0 when it opened.
int openCode(const RecordedFile& file)
{
    try {
        SafeOpen::recorded(file);
        return 0;
    } catch (const AppError& e) {
        return e.code();
    }
}

} // namespace

TEST(SafeOpen, ReadsTheRecordedFileThroughItsDescriptor)
{
    TempDir dir;
    QDir(dir.path()).mkpath("scan/sub");
    const QString photo = dir.file("scan/sub/a.jpg");
    write(photo, "photo bytes");
    const RecordedFile recorded { photo, dir.file("scan"), identityOf(photo) };
    const OpenFile file = SafeOpen::recorded(recorded);
    ASSERT_TRUE(file);
    EXPECT_EQ(file.readAll(), QByteArray("photo bytes"));
    EXPECT_EQ(file.identity(), *recorded.identity);
    // The descriptor reads from the start whatever its offset, and blocks again.
    EXPECT_EQ(file.readAll(), QByteArray("photo bytes"));
    EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
}

// Whatever stands in the recorded file's place since the scan is not opened.
TEST(SafeOpen, AnythingSwappedInSinceTheScanIsRefused)
{
    struct Case {
        const char* name;
        std::function<void(const QString& dir, const QString& photo)> swap;
        int code;
    };
    const Case cases[] = {
        { "a link to a file outside",
            [](const QString&, const QString& photo) {
                QFile::remove(photo);
                ASSERT_EQ(::symlink("../../outside/secret.jpg", native(photo).constData()), 0);
            },
            SafeOpen::kChangedSinceScan },
        { "its folder swapped for a link",
            [](const QString& dir, const QString&) {
                ASSERT_TRUE(QDir(dir + "/scan/sub").removeRecursively());
                ASSERT_EQ(::symlink(native(dir + "/outside").constData(), native(dir + "/scan/sub").constData()), 0);
            },
            SafeOpen::kChangedSinceScan },
        { "another file renamed over it",
            [](const QString& dir, const QString& photo) {
                write(dir + "/scan/other.jpg", "other bytes");
                ASSERT_EQ(::rename(native(dir + "/scan/other.jpg").constData(), native(photo).constData()), 0);
            },
            SafeOpen::kChangedSinceScan },
        { "its content changed",
            [](const QString&, const QString& photo) {
                QFile f(photo);
                ASSERT_TRUE(f.open(QIODevice::Append));
                f.write("more");
            },
            SafeOpen::kChangedSinceScan },
        { "a FIFO",
            [](const QString&, const QString& photo) {
                QFile::remove(photo);
                ASSERT_EQ(::mkfifo(native(photo).constData(), 0600), 0);
            },
            SafeOpen::kChangedSinceScan },
        { "nothing", [](const QString&, const QString& photo) { QFile::remove(photo); }, ENOENT },
    };
    for (const Case& c : cases) {
        TempDir dir;
        QDir(dir.path()).mkpath("scan/sub");
        QDir(dir.path()).mkpath("outside");
        write(dir.file("outside/secret.jpg"), "secret");
        write(dir.file("outside/a.jpg"), "secret");
        const QString photo = dir.file("scan/sub/a.jpg");
        write(photo, "photo bytes");
        const RecordedFile recorded { photo, dir.file("scan"), identityOf(photo) };
        c.swap(dir.path(), photo);
        int code = -1;
        const bool prompt = returnsWithin(
            std::chrono::seconds(2), [&] { code = openCode(recorded); }, [&] { releaseFifo(photo); });
        EXPECT_TRUE(prompt) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
}

// A file recorded before its folder and identity were kept: reached from "/" with no link
// followed anywhere, and a file it cannot check for change.
TEST(SafeOpen, WithoutAScannedFolderNoLinkIsFollowedFromTheRoot)
{
    TempDir dir;
    QDir(dir.path()).mkpath("real");
    write(dir.file("real/a.jpg"), "photo");
    ASSERT_EQ(::symlink(native(dir.file("real")).constData(), native(dir.file("via")).constData()), 0);
    EXPECT_EQ(openCode({ dir.file("real/a.jpg"), std::nullopt, std::nullopt }), 0);
    EXPECT_NE(openCode({ dir.file("via/a.jpg"), std::nullopt, std::nullopt }), 0);
    // A recorded path outside the folder the record names is reached from the root too.
    EXPECT_NE(openCode({ dir.file("via/a.jpg"), dir.file("elsewhere"), std::nullopt }), 0);
}

// What a path names must be a regular file of a photo's size; nothing is read to find out.
TEST(SafeOpen, ANamedPathIsOnlyARegularFileOfBoundedSize)
{
    inChildWithAddressLimit(512LL << 20, [] {
        TempDir dir;
        ASSERT_EQ(::mkfifo(native(dir.file("fifo.jpg")).constData(), 0600), 0);
        ASSERT_EQ(::symlink("/dev/zero", native(dir.file("zero.jpg")).constData()), 0);
        writeSparse(dir.file("sparse.tif"), 6LL << 30);
        write(dir.file("real.jpg"), "photo");
        ASSERT_EQ(::symlink("real.jpg", native(dir.file("link.jpg")).constData()), 0);

        const auto code = [](const QString& path) {
            try {
                SafeOpen::path(path).readAll();
                return 0;
            } catch (const AppError& e) {
                return e.code();
            }
        };
        int fifo = -1;
        EXPECT_TRUE(returnsWithin(
            std::chrono::seconds(2), [&] { fifo = code(dir.file("fifo.jpg")); },
            [&] { releaseFifo(dir.file("fifo.jpg")); }));
        EXPECT_EQ(fifo, EINVAL);
        EXPECT_EQ(code(dir.file("zero.jpg")), EINVAL);
        EXPECT_EQ(code(dir.file("sparse.tif")), SafeOpen::kTooLarge);
        EXPECT_EQ(code(dir.file("real.jpg")), 0);
        // The caller named the link: it is followed.
        EXPECT_EQ(SafeOpen::path(dir.file("link.jpg")).readAll(), QByteArray("photo"));
    });
}
