// The path walk, both ways it is done: by the kernel in one call and component by
// component, which must agree on every outcome.

#include "support/temp_dir.h"
#include "support/test_images.h"
#include "util/path_walk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Turns a QString into the bytes the file system uses for the name, as the POSIX calls here need.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Reads up to 64 bytes from offset 0 with pread, so the descriptor's own offset is neither used
// nor moved.
QByteArray readAll(int fd)
{
    QByteArray out(64, '\0');
    const ssize_t n = ::pread(fd, out.data(), size_t(out.size()), 0);
    // A failed read (-1) gives an empty array instead of a negative size.
    out.resize(n < 0 ? 0 : n);
    return out;
}

// root/a/b/photo.jpg, a link to it beside it, a FIFO in a, and a link to a beside it.
struct Tree {
    TempDir dir;
    // A directory descriptor of the temporary folder; every walk in the tests starts from it.
    UniqueFd root;

    Tree()
    {
        QDir(dir.path()).mkpath("a/b");
        writeBytes(dir.file("a/b/photo.jpg"), "photo");
        // The link's target is relative, so it points at a/b/photo.jpg.
        EXPECT_EQ(::symlink("photo.jpg", native(dir.file("a/b/link.jpg")).constData()), 0);
        EXPECT_EQ(::mkfifo(native(dir.file("a/fifo")).constData(), 0600), 0);
        EXPECT_EQ(::symlink("a", native(dir.file("linked")).constData()), 0);
        root = UniqueFd(::open(native(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(root);
    }
};

// A path of about 6,000 bytes below `top`, made folder by folder; its components.
QList<QByteArray> makeDeep(int top)
{
    QList<QByteArray> components;
    // A duplicate of `top`, so the loop can replace `current` without closing the caller's
    // descriptor.
    UniqueFd current(::fcntl(top, F_DUPFD_CLOEXEC, 0));
    for (int i = 0; i < 30; ++i) {
        // 30 folders of 200 bytes, with the letter cycling from a: 30 × (200 + 1 for the slash) =
        // 6,030 bytes, plus "deep.jpg".
        const QByteArray name = QByteArray(200, char('a' + i % 26));
        EXPECT_EQ(::mkdirat(current.get(), name.constData(), 0700), 0);
        // Each folder is opened relative to the last, so no single call ever sees the whole long
        // path.
        current = UniqueFd(::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        components.append(name);
    }
    const UniqueFd file(::openat(current.get(), "deep.jpg", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(::write(file.get(), "deep", 4), 4);
    components.append("deep.jpg");
    return components;
}

// The parameter picks the walk: true walks with openat2 in one kernel call, false walks component
// by component.
class PathWalkBothWays : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Only the kernel walk is skipped; the component walk always runs.
        if (GetParam() && !PathWalk::kernelWalkAvailable())
            GTEST_SKIP() << "this kernel or sandbox refuses openat2";
    }

    PathWalk::Options options(PathWalk::Target target, bool create = false) const
    {
        PathWalk::Options o;
        o.target = target;
        o.createFolders = create;
        // The walk method follows the test parameter, so each test runs both ways.
        o.kernelWalk = GetParam();
        return o;
    }
};

} // namespace

TEST_P(PathWalkBothWays, ReachesOnlyWhatLiesBelowWithoutALink)
{
    Tree tree;
    using T = PathWalk::Target;
    enum Outcome { Opens, NotRegular, Fails };
    struct Case {
        const char* path;
        T target;
        Outcome outcome;
        QList<int> errors; // any of these when it fails
    };
    // Where the two walks may fail differently, for example at a link to a folder, a case lists
    // every error code it accepts.
    const Case cases[] = {
        { "a/b/photo.jpg", T::RegularFile, Opens, {} },
        { "a//b/photo.jpg", T::RegularFile, Opens, {} },
        { "a/b", T::Folder, Opens, {} },
        { "a/b/link.jpg", T::RegularFile, Fails, { ELOOP } },
        { "linked/b/photo.jpg", T::RegularFile, Fails, { ELOOP, ENOTDIR } },
        { "linked", T::Folder, Fails, { ELOOP, ENOTDIR } },
        { "a/fifo", T::RegularFile, NotRegular, {} },
        { "a/b", T::RegularFile, NotRegular, {} },
        { "a/b/photo.jpg", T::Folder, Fails, { ENOTDIR } },
        { "a/b/none.jpg", T::RegularFile, Fails, { ENOENT } },
        { "a/../a/b/photo.jpg", T::RegularFile, Fails, { EINVAL } },
        { "a/./b/photo.jpg", T::RegularFile, Fails, { EINVAL } },
        { "", T::RegularFile, Fails, { EISDIR } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const PathWalk::Opened got = PathWalk::below(tree.root.get(), PathWalk::components(c.path), options(c.target));
        // A NotRegular outcome yields no descriptor and no error to check.
        EXPECT_EQ(bool(got), c.outcome == Opens);
        EXPECT_EQ(got.notRegular, c.outcome == NotRegular);
        if (c.outcome == Fails) {
            EXPECT_TRUE(c.errors.contains(got.error)) << got.error;
        }
        // A file that opens must read "photo" and still have O_NONBLOCK set on its descriptor.
        if (got && c.target == T::RegularFile) {
            EXPECT_EQ(readAll(got.fd.get()), "photo");
            EXPECT_TRUE(::fcntl(got.fd.get(), F_GETFL) & O_NONBLOCK);
        }
    }

    // A device is looked at, never opened.
    const UniqueFd dev(::open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const PathWalk::Opened null = PathWalk::below(dev.get(), { "null" }, options(T::RegularFile));
    EXPECT_FALSE(null);
    EXPECT_TRUE(null.notRegular);
}

TEST_P(PathWalkBothWays, MakesMissingFoldersButNeverThroughALink)
{
    Tree tree;
    const PathWalk::Opened made
        = PathWalk::below(tree.root.get(), { "a", "new", "deeper" }, options(PathWalk::Target::Folder, true));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made.created);
    EXPECT_EQ(made.reached, 3);
    EXPECT_TRUE(QFileInfo(tree.dir.file("a/new/deeper")).isDir());

    const PathWalk::Opened again
        = PathWalk::below(tree.root.get(), { "a", "new", "deeper" }, options(PathWalk::Target::Folder, true));
    ASSERT_TRUE(again);
    // A second walk finds all three folders already there, so nothing is created.
    EXPECT_FALSE(again.created);

    const PathWalk::Opened refused
        = PathWalk::below(tree.root.get(), { "linked", "x" }, options(PathWalk::Target::Folder, true));
    EXPECT_FALSE(refused);
    // The first component, "linked", is a link, so the walk stops before it and creates nothing in
    // a, where the link leads.
    EXPECT_EQ(refused.reached, 0);
    EXPECT_FALSE(QFileInfo::exists(tree.dir.file("a/x")));
}

TEST_P(PathWalkBothWays, ReachesAPathPastTheKernelsLimit)
{
    Tree tree;
    const QList<QByteArray> deep = makeDeep(tree.root.get());
    const PathWalk::Opened got = PathWalk::below(tree.root.get(), deep, options(PathWalk::Target::RegularFile));
    ASSERT_TRUE(got) << got.error;
    EXPECT_EQ(readAll(got.fd.get()), "deep");
}

// Names the two instances "Kernel" and "Components", so a failure shows which walk it came from.
INSTANTIATE_TEST_SUITE_P(, PathWalkBothWays, ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Kernel" : "Components"; });

TEST(PathWalk, OpensAPathAsNamedFollowingItsLinks)
{
    Tree tree;
    // Unlike below, openFile follows links: both "linked" and link.jpg are links here.
    const PathWalk::Opened linked = PathWalk::openFile(native(tree.dir.file("linked/b/link.jpg")));
    ASSERT_TRUE(linked);
    EXPECT_EQ(readAll(linked.fd.get()), "photo");
    EXPECT_TRUE(PathWalk::openFile(native(tree.dir.file("a/fifo"))).notRegular);
    EXPECT_TRUE(PathWalk::openFile("/dev/null").notRegular);
    EXPECT_EQ(PathWalk::openFile(native(tree.dir.file("a/none.jpg"))).error, ENOENT);

    const QList<QByteArray> deep = makeDeep(tree.root.get());
    const QByteArray path = native(tree.dir.path()) + '/' + deep.join('/');
    // The path must be longer than Linux's 4096-byte PATH_MAX, so that opening or stating the
    // whole string in one call would fail with ENAMETOOLONG.
    ASSERT_GT(path.size(), 4096);
    const PathWalk::Opened far = PathWalk::openFile(path);
    ASSERT_TRUE(far) << far.error;
    EXPECT_EQ(readAll(far.fd.get()), "deep");
    struct stat st { };
    EXPECT_EQ(PathWalk::stat(path, &st), 0);
    // stat of the long path reports the 4 bytes of "deep".
    EXPECT_EQ(st.st_size, 4);
}
