// One library applied twice at once into one folder, by two processes, where the apply's
// lock does not hold as it does on a local disk: a file system that refuses flock(2), two
// mounts of one folder (whose flock(2) locks are each only their own), and the lock file
// removed while the first run holds it. The second run never removes the first's
// temporaries, and every photo of both runs ends with exactly one verified copy or an
// error row.

#include "engine/plan/applier.h"
#include "engine/plan/apply_steps.h"
#include "model/errors.h"
#include "plan_store_helpers.h"

#include <QDirIterator>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <iostream>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tavik;
using test::await;
using test::readAll;

namespace {

// Stands in a file system without flock(2) for every lock of this process while set.
std::atomic<bool> g_noFlock { false };

} // namespace

extern "C" int flock(int fd, int operation)
{
    if (g_noFlock.load()) {
        errno = ENOSYS;
        return -1;
    }
    return int(::syscall(SYS_flock, fd, operation));
}

namespace {

constexpr int kPhotos = 4;

QString contentOf(int i)
{
    return QStringLiteral("photo %1").arg(i);
}

// The plan of every recorded file, the same in both processes.
Plan planOf(AppDatabase& db, const QString& out)
{
    const auto rows = await(
        db.read([](Connection& c) { return c.fetchAll("SELECT id, source_path, sha256 FROM files ORDER BY id"); }));
    QList<PlanEntry> entries;
    for (const Row& r : rows) {
        PlanEntry e;
        e.fileID = r.int64(u"id");
        e.src = r.text(u"source_path");
        e.sha256 = r.text(u"sha256");
        e.category = QStringLiteral("photo");
        e.renderedName = QFileInfo(e.src).completeBaseName();
        e.ext = QStringLiteral("txt");
        e.dst = "Photos/" + QFileInfo(e.src).fileName();
        e.decision = DecisionKind::Auto;
        entries.append(e);
    }
    return Plan { Plan::newPlanID(), "2026-05-01T00:00:00Z", out, entries, {} };
}

QString describeApply(AppDatabase& db, const QString& out)
{
    try {
        const ApplyReport r = Applier::apply(planOf(db, out), out, db, false, false, false, {});
        return QStringLiteral("report %1 %2").arg(r.copied).arg(r.errors);
    } catch (const AppError& e) {
        return "refused " + e.message();
    }
}

int run(const QList<QByteArray>& args, const QList<QByteArray>& extraEnv = {})
{
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e)
        env.append(*e);
    env += extraEnv;
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    QList<QByteArray> argCopy = args;
    std::vector<char*> argv;
    for (QByteArray& a : argCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This test binary's child case: applies the library at `db` into `out` and says how it ended.
QString runChild(const QString& db, const QString& out, const QString& resultFile)
{
    const QByteArray exe = QFile::encodeName(QFileInfo("/proc/self/exe").canonicalFilePath());
    QFile::remove(resultFile);
    const int rc = run({ exe, "--gtest_filter=ApplyLockChild.DISABLED_Apply", "--gtest_also_run_disabled_tests" },
        { "TAVIK_LOCK_DB=" + QFile::encodeName(db), "TAVIK_LOCK_OUT=" + QFile::encodeName(out),
            "TAVIK_LOCK_RESULT=" + QFile::encodeName(resultFile),
            QByteArray("TAVIK_LOCK_NO_FLOCK=") + (g_noFlock.load() ? "1" : "0") });
    if (rc != 0)
        return QStringLiteral("child ended with %1").arg(rc);
    return QString::fromUtf8(readAll(resultFile));
}

// A FUSE mount of `folder` at `at`, gone with the object; empty where FUSE cannot be had.
struct BindMount {
    QString at;
    BindMount(const QString& folder, const QString& mountPoint)
    {
        QDir().mkpath(mountPoint);
        if (run({ "bindfs", QFile::encodeName(folder), QFile::encodeName(mountPoint) }) == 0)
            at = mountPoint;
    }
    ~BindMount()
    {
        if (!at.isEmpty())
            run({ "fusermount", "-u", "-z", QFile::encodeName(at) });
    }
};

std::function<void()> g_midRun;
void atStep(const char* step)
{
    if (std::string_view(step) != "copied" || !g_midRun)
        return;
    const auto once = std::exchange(g_midRun, nullptr);
    once();
}

QStringList temporariesUnder(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.endsWith(".partial"))
            out << f;
    }
    return out;
}

// Per photo, in both runs, anything but exactly one row, "ok" with its content verified
// at its destination, or "error"; and on the disk anything but exactly one copy.
QStringList faults(test::PlanStore& library, const QString& realOut)
{
    QStringList problems;
    QHash<QString, int> rowsOf; // "<run> <src>"
    const auto rows = await(library.db->read([](Connection& c) {
        return c.fetchAll("SELECT run_id, src_path, dst_path, status, sha256_verified FROM apply_log ORDER BY id");
    }));
    for (const Row& r : rows) {
        const QString src = r.text(u"src_path");
        ++rowsOf[QString::number(r.int64(u"run_id")) + u' ' + src];
        if (r.text(u"status") == u"ok"
            && (r.int64(u"sha256_verified") != 1 || readAll(r.text(u"dst_path")) != readAll(src)))
            problems << src + ": an ok row whose destination does not hold it";
    }
    for (auto it = rowsOf.cbegin(); it != rowsOf.cend(); ++it) {
        if (*it != 1)
            problems << QStringLiteral("%1: %2 rows").arg(it.key()).arg(*it);
    }
    QHash<QByteArray, int> copies;
    QDirIterator files(realOut + "/Photos", QDir::Files);
    while (files.hasNext()) {
        const QString f = files.next();
        if (f.endsWith(".txt"))
            ++copies[readAll(f)];
    }
    for (int i = 0; i < kPhotos; ++i) {
        if (copies.value(contentOf(i).toUtf8()) != 1)
            problems << QStringLiteral("%1 copies of photo %2").arg(copies.value(contentOf(i).toUtf8())).arg(i);
    }
    return problems;
}

} // namespace

TEST(ApplyLockChild, DISABLED_Apply)
{
    const QString out = qEnvironmentVariable("TAVIK_LOCK_OUT");
    if (out.isEmpty())
        GTEST_SKIP() << "runs only as the lock test's child";
    g_noFlock = qEnvironmentVariable("TAVIK_LOCK_NO_FLOCK") == u"1";
    const auto db = AppDatabase::open(qEnvironmentVariable("TAVIK_LOCK_DB"));
    test::writeBytes(qEnvironmentVariable("TAVIK_LOCK_RESULT"), describeApply(*db, out).toUtf8());
}

TEST(ApplyLock, ASecondRunNeverRemovesALiveRunsTemporariesNorCopiesAPhotoTwice)
{
    enum class Setting { NoFlock, TwoMounts, LockRemoved };
    struct Case {
        const char* name;
        Setting setting;
        QString child; // how the second run ends
    };
    const QString busy = "refused Another apply is writing into this folder.";
    const Case cases[] = {
        { "a file system without flock", Setting::NoFlock, busy },
        { "two mounts of one folder", Setting::TwoMounts, busy },
        // The second run takes the folder and copies every photo; the first puts none of
        // the copies it prepared before in place, and finds the rest copied.
        { "the lock removed while held", Setting::LockRemoved, QStringLiteral("report %1 0").arg(kPhotos) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PlanStore library;
        for (int i = 0; i < kPhotos; ++i)
            library.addSource(library.dir.file(QStringLiteral("in/p%1.txt").arg(i)), contentOf(i).toUtf8(), "txt");
        const QString realOut = library.dir.file("out");
        QDir().mkpath(realOut);
        QString firstOut = realOut, secondOut = realOut;
        std::optional<BindMount> first, second;
        if (c.setting == Setting::TwoMounts) {
            first.emplace(realOut, library.dir.file("mount1"));
            second.emplace(realOut, library.dir.file("mount2"));
            // A machine without FUSE at all (a container without /dev/fuse) cannot run this case.
            if (!QFile::exists("/dev/fuse")) {
                std::cout << "skipped \"" << c.name << "\": no /dev/fuse\n";
                continue;
            }
            if (first->at.isEmpty() || second->at.isEmpty()) {
                ADD_FAILURE() << "bindfs cannot mount a folder here (scripts/setup installs it)";
                continue;
            }
            firstOut = first->at;
            secondOut = second->at;
        }
        g_noFlock = c.setting == Setting::NoFlock;

        QString child;
        QStringList firstsTemporaries, keptTemporaries;
        g_midRun = [&] {
            if (c.setting == Setting::LockRemoved) {
                QFile::remove(realOut + "/.tavik-apply.lock");
                QFile::remove(realOut + "/.tavik-apply.owner");
            }
            firstsTemporaries = temporariesUnder(realOut);
            child = runChild(library.path, secondOut, library.dir.file("child-result"));
            for (const QString& t : std::as_const(firstsTemporaries)) {
                if (QFile::exists(t))
                    keptTemporaries << t;
            }
        };
        ApplySteps::setObserver(atStep);
        const QString firstResult = describeApply(*library.db, firstOut);
        ApplySteps::setObserver(nullptr);
        g_midRun = nullptr;
        g_noFlock = false;

        EXPECT_EQ(child, c.child);
        EXPECT_FALSE(firstsTemporaries.isEmpty());
        EXPECT_EQ(keptTemporaries, firstsTemporaries);
        if (c.setting != Setting::LockRemoved) {
            EXPECT_EQ(firstResult, QStringLiteral("report %1 0").arg(kPhotos));
        }
        EXPECT_EQ(faults(library, realOut), QStringList());
        EXPECT_EQ(temporariesUnder(realOut), QStringList());
    }
}
