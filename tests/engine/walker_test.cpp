#include "engine/ingest/walker.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

QStringList relative(const TempDir& dir, QStringList paths)
{
    for (auto& p : paths)
        p = QDir(dir.path()).relativeFilePath(p);
    paths.sort();
    return paths;
}

} // namespace

TEST(Walker, ListsSupportedNamesOnly)
{
    TempDir dir;
    QDir root(dir.path());
    for (const char* sub : { "sub", ".hidden", "x.jpg", "deep/er" })
        root.mkpath(QString::fromLatin1(sub));
    for (const char* name : { "a.JPG", "b.txt", "._a.jpg", ".DS_Store", "noext", "sub/c.heic", ".hidden/d.jpg", "e.Tif",
             "x.jpg/inner.png", "deep/er/f.pdf", "sub/g.JPEG.bak" })
        writeBytes(dir.file(QString::fromLatin1(name)), "x");
    // A link to a folder is not followed, so the loop it makes is harmless.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(dir.path()).constData(), QFile::encodeName(dir.file("sub/loop")).constData()), 0);

    const QStringList want { "a.JPG", "deep/er/f.pdf", "e.Tif", "sub/c.heic", "x.jpg", "x.jpg/inner.png" };
    EXPECT_EQ(relative(dir, Walker::walk(dir.path())), want);

    // Depth first: a folder's contents come right after the folder.
    const QStringList order = Walker::walk(dir.path());
    const auto folderAt = order.indexOf(dir.file("x.jpg"));
    ASSERT_GE(folderAt, 0);
    EXPECT_EQ(order.value(folderAt + 1), dir.file("x.jpg/inner.png"));
}

TEST(Walker, MissingOrUnreadableFoldersDoNotFail)
{
    EXPECT_TRUE(Walker::walk(QStringLiteral("/nonexistent/tavik")).isEmpty());

    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not apply to root";
    TempDir dir;
    QDir(dir.path()).mkpath("locked");
    writeBytes(dir.file("locked/a.jpg"), "x");
    writeBytes(dir.file("b.jpg"), "x");
    ::chmod(QFile::encodeName(dir.file("locked")).constData(), 0);
    EXPECT_EQ(relative(dir, Walker::walk(dir.path())), QStringList { "b.jpg" });
    ::chmod(QFile::encodeName(dir.file("locked")).constData(), 0700);
}

TEST(Walker, NeverEntersTheOutputFolder)
{
    TempDir dir;
    QDir(dir.path()).mkpath("Organized/Photos");
    writeBytes(dir.file("a.jpg"), "x");
    writeBytes(dir.file("Organized/Photos/copy.jpg"), "x");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("Organized")).constData(),
                  QFile::encodeName(dir.file("link")).constData()),
        0);
    // Named by its path or through a link.
    for (const QString& output : { dir.file("Organized"), dir.file("link"), dir.file("Organized/") })
        EXPECT_EQ(relative(dir, Walker::walk(dir.path(), { output })), QStringList { "a.jpg" });
    EXPECT_TRUE(Walker::walk(dir.file("Organized"), { dir.file("link") }).isEmpty());
    EXPECT_EQ(Walker::walk(dir.path(), { dir.file("missing") }).size(), 2);
}

namespace {

// Runs `body` on a thread of its own in a private mount namespace, after `prepare` (which
// mounts what the case needs there) succeeded; the mounts vanish with the thread. An empty
// text when it ran, else why the machine could not mount.
std::string inPrivateMounts(const std::function<std::string()>& prepare, const std::function<void()>& body)
{
    if (::geteuid() != 0)
        return "mounting needs root";
    std::string why;
    std::thread([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            why = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("private mounts: ") + std::strerror(errno);
            return;
        }
        why = prepare();
        if (why.empty())
            body();
    }).join();
    return why;
}

} // namespace

TEST(Walker, AFolderInsideItselfIsWalkedOnce)
{
    // The scanned folder bind-mounted inside itself shows the same folder again one level
    // down, as a share does whose server follows a link to an ancestor.
    TempDir dir;
    const QString scans = dir.file("Scans");
    QDir().mkpath(scans + "/sub/loop");
    writeBytes(scans + "/a.jpg", "a");
    writeBytes(scans + "/sub/b.jpg", "b");
    Walker::Listing listing;
    const std::string why = inPrivateMounts(
        [&]() -> std::string {
            if (::mount(QFile::encodeName(scans).constData(), QFile::encodeName(scans + "/sub/loop").constData(),
                    nullptr, MS_BIND, nullptr)
                != 0)
                return std::string("bind mount: ") + std::strerror(errno);
            return {};
        },
        [&] { listing = Walker::list(scans); });
    if (!why.empty())
        GTEST_SKIP() << why;

    EXPECT_EQ(relative(dir, listing.files), QStringList({ "Scans/a.jpg", "Scans/sub/b.jpg" }));
    EXPECT_EQ(listing.errors, 0);
    EXPECT_EQ(logContents().count(scans + "/sub/loop: it is the folder " + scans + " again"), 1)
        << logContents().toStdString();
}
