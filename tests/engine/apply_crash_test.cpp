// Applies a plan in a child process that is killed with SIGKILL at one named moment after
// another, and checks after every kill what the applier promises: sources untouched, only
// complete files under final names, a store that opens, and a next apply that mends it all.

#include "engine/plan/applier.h"
#include "engine/plan/apply_steps.h"
#include "plan_store_helpers.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

// Declared here so runChild can hand the child a copy of this process's environment.
extern char** environ;

using namespace tavik;
using test::await;
using test::readAll;

namespace {

// Gives the hex SHA-256 of the bytes, in the same form as the plan entry's sha256 field.
QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Child side: records the moments it passes and stops dead at the chosen one.
std::atomic<long> g_steps{0};
// A value of -1 never matches, because ++g_steps yields 1, 2, 3 and so on. A probe run therefore
// passes every moment and records all of them.
long g_killAt = -1;
QByteArrayList g_passed;
void countOrDie(const char* step)
{
    // The moment is appended before the kill check, so a run that finishes has the full ordered
    // sequence of moments it passed.
    g_passed.append(step);
    if (++g_steps != g_killAt)
        return;
    // The moment's name is written to the count file before the kill, which tells the parent which
    // kind of moment was hit. SIGKILL cannot be caught, so nothing in the child gets to clean up.
    test::writeBytes(qEnvironmentVariable("TAVIK_CRASH_COUNT"), step);
    ::raise(SIGKILL);
}

// Kill points: the first occurrence of every kind of moment, then evenly spread ones.
QList<long> killPoints(const QByteArrayList& sequence, int count)
{
    QList<long> points;
    QSet<QByteArray> kinds;
    // Point numbers are 1-based because they are compared with g_steps, which starts counting at
    // 1.
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        if (!kinds.contains(sequence[i])) {
            kinds.insert(sequence[i]);
            points.append(long(i) + 1);
        }
    }
    // This adds spread points until there are count of them in all. For example, with 101 moments,
    // 9 kinds and a count of 16, the points 1, 7, 13, 19 and so on are added, from 1+100*k/16.
    // Nothing is added if the kinds already reach count.
    for (int k = 0; points.size() < count; ++k)
        points.append(1 + long(sequence.size() - 1) * k / count);
    return points;
}

// Runs this test binary's child case; returns its wait status.
int runChild(const QString& db, const QString& planFile, const QString& out, long killAt, const QString& countFile)
{
    // The child is this very test binary, found through Linux's /proc/self/exe.
    const QByteArray exe = QFile::encodeName(QFileInfo("/proc/self/exe").canonicalFilePath());
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e)
        env.append(*e);
    env.append("TAVIK_CRASH_DB=" + QFile::encodeName(db));
    env.append("TAVIK_CRASH_PLAN=" + QFile::encodeName(planFile));
    env.append("TAVIK_CRASH_OUT=" + QFile::encodeName(out));
    env.append("TAVIK_CRASH_KILL_AT=" + QByteArray::number(qint64(killAt)));
    env.append("TAVIK_CRASH_COUNT=" + QFile::encodeName(countFile));
    std::vector<char*> envp;
    // envp points into the buffers of env, which stays alive until waitpid has returned.
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The filter selects only the child case. The second flag is needed because the DISABLED_
    // prefix makes gtest skip that case otherwise.
    QByteArray filter = "--gtest_filter=ApplyCrashChild.DISABLED_Apply";
    QByteArray disabled = "--gtest_also_run_disabled_tests";
    QByteArray exeArg = exe;
    char* argv[] = {exeArg.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.constData(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// What one source file is expected to become: its entry, its original bytes and, for images, the
// size it has once upright.
struct Planned {
    PlanEntry entry;
    QByteArray content;
    QSize rotatedSize; // valid for entries the apply turns upright
};

// Whether the file is a whole, decodable image of the given size with no orientation tag.
bool isUprightImage(const QString& path, const QSize& size)
{
    // The "fail" option makes damaged data an error. Because vips_avg reads every pixel, a file
    // cut off mid-write fails here even if its header is whole.
    VipsImage* v = vips_image_new_from_file(QFile::encodeName(path).constData(), "fail", TRUE, nullptr);
    if (!v) {
        vips_error_clear();
        return false;
    }
    double mean = 0;
    // Orientation 1 means nothing is left to turn.
    const bool ok = vips_image_get_width(v) == size.width() && vips_image_get_height(v) == size.height()
        && vips_image_get_orientation(v) == 1 && vips_avg(v, &mean, nullptr) == 0;
    g_object_unref(v);
    vips_error_clear();
    return ok;
}

struct ApplyCrashTest : ::testing::Test, test::PlanStore {
    QString in = dir.file("in");
    QString out = dir.file("out");
    QString planFile = dir.file("plan.json");
    QList<Planned> planned;

    void SetUp() override
    {
        // A fixed seed gives the same file sizes and bytes on every run.
        QRandomGenerator random(7);
        QList<PlanEntry> entries;
        for (int i = 0; i < 30; ++i) {
            Planned p;
            // Every third file is an image: 10 of the 30.
            const bool image = i % 3 == 0;
            const QString name = QStringLiteral("f%1.%2").arg(i).arg(image ? "jpg" : "bin");
            const QString path = in + "/" + name;
            int orientation = 0;
            if (image) {
                QDir().mkpath(in);
                // Tagged images are i = 0, 9, 18 and 27. For untagged ones, (i/3)%3 is 1 or 2,
                // giving 180 or 270 degrees. So i=3 turns 180 and keeps 160x120, while i=6 turns
                // 270 and becomes 120x160, as do tagged ones.
                const bool tagged = i % 9 == 0; // orientation tag 6, nothing more to turn
                orientation = tagged ? 0 : 90 * (1 + (i / 3) % 3);
                test::writeImage(path, {160, 120, tagged ? 6 : 1});
                // Appending the name after the encoded image makes each image's bytes, and so its
                // hash, distinct.
                test::writeBytes(path, readAll(path) + name.toUtf8());
                p.rotatedSize = (tagged || orientation != 180) ? QSize(120, 160) : QSize(160, 120);
            } else {
                // One file large enough to be copied in several chunks.
                const qsizetype size = i == 1 ? 17'000'000 : 1000 + random.bounded(200000);
                QByteArray bytes(size, Qt::Uninitialized);
                random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
                test::writeBytes(path, bytes);
            }
            p.content = readAll(path);
            // The id returned for the recorded file becomes the entry's fileID.
            const qint64 id = recordFile(path, p.content, name.section(u'.', 1));
            p.entry = {id,  path, sha256Of(p.content), "photo", "", name.section(u'.', 0, 0), name.section(u'.', 1),
                       "Photos/" + name, 0.9, DecisionKind::Auto, orientation, false};
            planned.append(p);
            entries.append(p.entry);
        }
        // The plan goes to a file so that every child process reads the same plan.
        const Plan plan{Plan::newPlanID(), "2026-05-01T00:00:00Z", out, entries, {}};
        test::writeBytes(planFile, QJsonDocument(plan.toJson()).toJson());
    }

    // After a run, each source must still hold its bytes. Any destination or sidecar that exists
    // must be whole, though either may be absent.
    void checkAfterKill(int run)
    {
        SCOPED_TRACE(run);
        for (const Planned& p : planned) {
            ASSERT_TRUE(readAll(p.entry.src) == p.content) << "source changed: " << p.entry.src.toStdString();
            const QString dst = out + "/" + p.entry.dst;
            if (QFile::exists(dst)) {
                // An image to be turned is accepted either as the plain copy or as the finished
                // upright image, since the kill may fall before or after the turn.
                const bool whole = readAll(dst) == p.content || (p.rotatedSize.isValid() && isUprightImage(dst, p.rotatedSize));
                EXPECT_TRUE(whole) << "incomplete file at " << dst.toStdString();
            }
            if (QFile::exists(dst + ".json")) {
                EXPECT_EQ(PlanEntry::fromJson(QJsonDocument::fromJson(readAll(dst + ".json")).object()), p.entry);
            }
        }
    }

    void checkRecovery(int run)
    {
        SCOPED_TRACE(run);
        // The store the killed child had open must pass SQLite's integrity check.
        auto reopened = AppDatabase::open(path);
        EXPECT_EQ(await(reopened->read([](Connection& c) { return c.fetchText("PRAGMA integrity_check"); })),
                  QString("ok"));
        const Plan plan = Plan::fromJson(QJsonDocument::fromJson(readAll(planFile)).object());
        // This runs in the parent, where no observer is set, so the apply runs to its end and must
        // mend whatever the kill left.
        const ApplyReport r = Applier::apply(plan, out, *reopened, false, false, true, {});
        EXPECT_EQ(r.errors, 0);
        // Every entry must be either copied now or skipped as already in place.
        EXPECT_EQ(r.copied + r.skipped, qint64(planned.size()));
        for (const Planned& p : planned) {
            const QString dst = out + "/" + p.entry.dst;
            if (p.rotatedSize.isValid()) {
                EXPECT_TRUE(isUprightImage(dst, p.rotatedSize)) << dst.toStdString();
            } else {
                EXPECT_EQ(readAll(dst), p.content) << dst.toStdString();
            }
            const QJsonObject sidecar = QJsonDocument::fromJson(readAll(dst + ".json")).object();
            EXPECT_EQ(PlanEntry::fromJson(sidecar), p.entry);
        }
        // Hidden is included so that dot-named temporaries are checked too.
        QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            EXPECT_FALSE(f.endsWith(".partial")) << "left behind: " << f.toStdString();
        }
    }
};

} // namespace

TEST(ApplyCrashChild, DISABLED_Apply)
{
    const QString db = qEnvironmentVariable("TAVIK_CRASH_DB");
    // Under a normal test run the variables are absent and the case does nothing.
    if (db.isEmpty())
        GTEST_SKIP() << "runs only as the crash test's child";
    g_killAt = qEnvironmentVariable("TAVIK_CRASH_KILL_AT").toLong();
    ApplySteps::setObserver(countOrDie);
    auto store = AppDatabase::open(db);
    const Plan plan = Plan::fromJson(QJsonDocument::fromJson(readAll(qEnvironmentVariable("TAVIK_CRASH_PLAN"))).object());
    Applier::apply(plan, qEnvironmentVariable("TAVIK_CRASH_OUT"), *store, false, false, true, {});
    // This is reached only when no kill happened, and it leaves the full sequence of moments for
    // killPoints.
    test::writeBytes(qEnvironmentVariable("TAVIK_CRASH_COUNT"), g_passed.join('\n'));
}

TEST_F(ApplyCrashTest, KilledAtEveryKindOfMomentThenMended)
{
    // Two whole runs first, to learn the moments an apply passes into an empty output
    // folder and into one that already holds every copy.
    const QString countFile = dir.file("steps");
    const int runs = 32;
    // points[0] comes from a probe into an empty folder. points[1] comes from a second probe over
    // the copies the first one made.
    QList<long> points[2];
    for (QList<long>& p : points) {
        const int status = runChild(path, planFile, dir.file("probe"), -1, countFile);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Each list gets 16 points: runs / 2.
        p = killPoints(readAll(countFile).split('\n'), runs / 2);
    }

    // Kill at each of them, starting fresh or over the last run's result in turn.
    int killed = 0;
    QSet<QByteArray> moments;
    for (int k = 0; k < runs; ++k) {
        // Even runs start from an empty output and use points[0]. Odd runs start over the output
        // the previous run's recovery completed, and use points[1]. value() falls back to moment
        // 1.
        if (k % 2 == 0)
            QDir(out).removeRecursively();
        const int s = runChild(path, planFile, out, points[k % 2].value(k / 2, 1), countFile);
        // A point past the run's last moment lets the child finish, so only real kills are
        // counted.
        if (WIFSIGNALED(s) && WTERMSIG(s) == SIGKILL) {
            ++killed;
            moments.insert(readAll(countFile));
        }
        checkAfterKill(k);
        checkRecovery(k);
        if (HasFailure())
            return;
    }
    // At least 30 of the 32 runs must have died at their point.
    EXPECT_GE(killed, 30);
    // Across all runs, every one of these moments must have been hit at least once.
    EXPECT_EQ(moments, (QSet<QByteArray>{"copy", "copying", "copied", "moved", "rotation written", "rotated",
                                         "sidecar written", "sidecar", "skip"}));
}
