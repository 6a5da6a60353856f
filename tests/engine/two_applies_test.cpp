// Two applies into one output folder at the same time: a second process (another library)
// started while the first apply is in the middle of its run, and a second library in the
// same process. One of them writes; the other is refused before it touches anything, and
// every photo of both libraries ends with one verified copy once the second runs alone.

#include "engine/plan/applier.h"
#include "engine/plan/apply_steps.h"
#include "model/errors.h"
#include "plan_store_helpers.h"

#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace tavik;
using test::await;
using test::readAll;

namespace {

constexpr int kPhotos = 8;

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One library: its own store and sources, whose names are the same in every library and
// whose contents are not.
struct Library : test::PlanStore {
    QList<PlanEntry> entries;
    QHash<QString, QByteArray> contentBySrc;

    explicit Library(const QByteArray& tag)
    {
        for (int i = 0; i < kPhotos; ++i) {
            const QString name = QStringLiteral("p%1.txt").arg(i);
            const QString src = dir.file("in/" + name);
            const QByteArray content = tag + '-' + QByteArray::number(i);
            PlanEntry e;
            e.fileID = addSource(src, content, QStringLiteral("txt"));
            e.src = src;
            e.sha256 = sha256Of(content);
            e.category = QStringLiteral("photo");
            e.renderedName = name.section(u'.', 0, 0);
            e.ext = QStringLiteral("txt");
            e.dst = "Photos/" + name;
            e.decision = DecisionKind::Auto;
            entries.append(e);
            contentBySrc.insert(src, content);
        }
    }

    ApplyReport apply(const QString& out) const
    {
        const Plan plan { Plan::newPlanID(), "2026-05-01T00:00:00Z", out, entries, {} };
        return Applier::apply(plan, out, *db, false, false, false, {});
    }

    // Photos with exactly one "ok" row whose destination holds their content; the rest are
    // described.
    QStringList notCopied()
    {
        QStringList problems;
        QHash<QString, int> okRows;
        const auto rows = await(db->read([](Connection& c) {
            return c.fetchAll("SELECT src_path, dst_path, status, sha256_verified FROM apply_log ORDER BY id");
        }));
        for (const Row& r : rows) {
            if (r.text(u"status") != u"ok")
                continue;
            const QString src = r.text(u"src_path");
            ++okRows[src];
            if (readAll(r.text(u"dst_path")) != contentBySrc.value(src) || r.int64(u"sha256_verified") != 1)
                problems.append(src + ": " + r.text(u"dst_path") + " does not hold its content");
        }
        for (const PlanEntry& e : entries) {
            if (okRows.value(e.src) != 1)
                problems.append(QStringLiteral("%1: %2 ok rows").arg(e.src).arg(okRows.value(e.src)));
        }
        return problems;
    }
};

// What the child's apply ended with: "refused <message>" or "report <copied> <errors>",
// then its photos not copied, one a line.
QString describe(Library& library, const QString& out)
{
    try {
        const ApplyReport r = library.apply(out);
        return QStringLiteral("report %1 %2\n").arg(r.copied).arg(r.errors) + library.notCopied().join(u'\n');
    } catch (const AppError& e) {
        return "refused " + e.message();
    }
}

// Runs this test binary's child case against `out`; returns what it wrote.
QString runChild(const QString& out, const QString& resultFile)
{
    const QByteArray exe = QFile::encodeName(QFileInfo("/proc/self/exe").canonicalFilePath());
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e)
        env.append(*e);
    env.append("TAVIK_TWO_APPLIES_OUT=" + QFile::encodeName(out));
    env.append("TAVIK_TWO_APPLIES_RESULT=" + QFile::encodeName(resultFile));
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    QByteArray filter = "--gtest_filter=TwoAppliesChild.DISABLED_Apply";
    QByteArray disabled = "--gtest_also_run_disabled_tests";
    QByteArray exeArg = exe;
    char* argv[] = { exeArg.data(), filter.data(), disabled.data(), nullptr };
    QFile::remove(resultFile);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.constData(), nullptr, nullptr, argv, envp.data()) != 0)
        return "cannot start the child";
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("child ended with status %1").arg(status);
    return QString::fromUtf8(readAll(resultFile));
}

// The moment inside the first apply at which the others are tried: its first copy is
// written under its temporary name, nothing has its final name yet.
std::function<void()> g_midRun;
void atStep(const char* step)
{
    if (std::string_view(step) != "copied" || !g_midRun)
        return;
    const auto once = std::exchange(g_midRun, nullptr);
    once();
}

} // namespace

TEST(TwoAppliesChild, DISABLED_Apply)
{
    const QString out = qEnvironmentVariable("TAVIK_TWO_APPLIES_OUT");
    if (out.isEmpty())
        GTEST_SKIP() << "runs only as the two-applies test's child";
    Library library("child");
    test::writeBytes(qEnvironmentVariable("TAVIK_TWO_APPLIES_RESULT"), describe(library, out).toUtf8());
}

TEST(TwoApplies, AnotherApplyIntoTheFolderIsRefusedUntilTheFirstEnds)
{
    Library first("first");
    Library sameProcess("second");
    const QString out = first.dir.file("out");
    const QString resultFile = first.dir.file("child-result");

    // Copies stopped runs of earlier versions left, with a token and without: the beginning
    // of the source they name. A file of the person's that only looks like one stays.
    QDir().mkpath(out + "/Photos");
    const QString staleNew = out + "/Photos/p0.txt.1.0123456789abcdef.partial";
    const QString staleOld = out + "/Photos/p0.txt.1.partial";
    const QString theirs = out + "/Photos/notes.partial";
    for (const QString& f : { staleNew, staleOld })
        test::writeBytes(f, "first-");
    test::writeBytes(theirs, "left");

    QString childMidRun, sameProcessMidRun;
    g_midRun = [&] {
        childMidRun = runChild(out, resultFile);
        sameProcessMidRun = describe(sameProcess, out);
    };
    ApplySteps::setObserver(atStep);
    const ApplyReport firstReport = first.apply(out);
    ApplySteps::setObserver(nullptr);

    EXPECT_EQ(childMidRun, "refused Another apply is writing into this folder.");
    EXPECT_EQ(sameProcessMidRun, "refused Another apply is writing into this folder.");
    EXPECT_EQ(firstReport.copied, kPhotos);
    EXPECT_EQ(firstReport.errors, 0);
    EXPECT_EQ(first.notCopied(), QStringList());
    EXPECT_FALSE(QFile::exists(staleNew));
    EXPECT_FALSE(QFile::exists(staleOld));
    EXPECT_EQ(readAll(theirs), "left");

    // Alone, each of the others copies every photo, beside the first library's copies.
    EXPECT_EQ(runChild(out, resultFile), QStringLiteral("report %1 0\n").arg(kPhotos));
    EXPECT_EQ(describe(sameProcess, out), QStringLiteral("report %1 0\n").arg(kPhotos));
    EXPECT_EQ(first.notCopied(), QStringList());

    QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int copies = 0;
    while (it.hasNext()) {
        const QString f = it.next();
        EXPECT_FALSE(f.endsWith(".partial") && f != theirs) << "left behind: " << f.toStdString();
        copies += f.endsWith(".txt") ? 1 : 0;
    }
    EXPECT_EQ(copies, 3 * kPhotos);
}
