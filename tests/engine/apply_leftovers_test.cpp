// What an apply finds in its output folder that looks like temporary files: the person's
// own files, leftovers of earlier versions and of stopped or running applies of this
// library. Only what it can show a run of this library wrote is removed.

#include "engine/plan/applier.h"
#include "plan_store_helpers.h"
#include "util/process_identity.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace tavik;
using test::readAll;

namespace {

struct ApplyLeftovers : ::testing::Test, test::PlanStore {
    QString out = dir.file("out");

    PlanEntry source(const QString& name, const QByteArray& content)
    {
        PlanEntry e;
        e.src = dir.file("in/" + name);
        e.fileID = addSource(e.src, content, QStringLiteral("txt"));
        e.sha256 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        e.category = QStringLiteral("photo");
        e.renderedName = name.section(u'.', 0, 0);
        e.ext = QStringLiteral("txt");
        e.dst = "Photos/" + name;
        e.decision = DecisionKind::Auto;
        return e;
    }

    ApplyReport apply(const QList<PlanEntry>& entries)
    {
        const Plan plan { Plan::newPlanID(), "2026-05-01T00:00:00Z", out, entries, {} };
        return Applier::apply(plan, out, *db, false, false, false, {});
    }

    // A token recorded by an apply run of this library, run by `owner`.
    QString recordToken(const QString& token, const ProcessIdentity& owner, bool ended)
    {
        const SqlValue finished = ended ? SqlValue("2026-05-01T00:01:00Z") : SqlValue();
        exec("INSERT INTO runs(kind, started_at, finished_at, status) VALUES ('apply', '2026-05-01T00:00:00Z', ?, ?)",
            { finished, ended ? "ok" : "running" });
        exec("INSERT INTO apply_tokens(token, run_id, owner) VALUES (?, last_insert_rowid(), ?)",
            { token, owner.encode() });
        return token;
    }
};

struct Leftover {
    QString name; // under Photos/
    QByteArray content;
    bool goes;
};

void place(const QString& out, const QList<Leftover>& leftovers)
{
    QDir().mkpath(out + "/Photos");
    for (const Leftover& l : leftovers)
        test::writeBytes(out + "/Photos/" + l.name, l.content);
}

// Each leftover that should have gone and stayed, or stayed and went, or stayed but
// changed, or stayed without the log naming it.
QStringList wrong(const QString& out, const QList<Leftover>& leftovers)
{
    QStringList problems;
    const QString log = test::logContents();
    for (const Leftover& l : leftovers) {
        const QString path = out + "/Photos/" + l.name;
        if (QFile::exists(path) == l.goes)
            problems << l.name + (l.goes ? " stayed" : " went");
        else if (!l.goes && readAll(path) != l.content)
            problems << l.name + " changed";
        else if (!l.goes && !log.contains(path + " stays"))
            problems << l.name + " stayed unnamed in the log";
    }
    return problems;
}

} // namespace

TEST_F(ApplyLeftovers, OnlyCopiesOfTheSourceTheirNameStandsForGo)
{
    const PlanEntry a = source("a.txt", "the photo a");
    const PlanEntry b = source("b.txt", "the photo b");
    const QString ida = QString::number(a.fileID);
    const QString idb = QString::number(b.fileID);
    const QList<Leftover> leftovers = {
        // The person's files, named like temporaries.
        { "thesis.2024.0123456789abcdef.partial", "my thesis", false },
        { "backup.7.deadbeefcafe0042.partial", "a backup", false },
        { "scan.1.00000000000000aa.partial.upright.partial", "a scan", false },
        { "a.txt." + ida + ".deadbeefcafe0042.partial", "the photo b", false },
        { "a.txt.partial", "notes on a", false },
        { "b.txt." + idb + ".partial", "the photo b and more", false },
        // Copies earlier versions stopped in: all or the beginning of their source.
        { "b.txt.partial", "the pho", true },
        { "a.txt." + ida + ".partial", "the photo a", true },
        { "b.txt." + idb + ".00000000000000ab.partial", "", true },
        { "a.txt." + ida + ".00000000000000ab.partial", "the ph", true },
        // Turned copies and sidecars without a recorded token stay, whatever they hold.
        { "a.txt.upright.partial", "the photo a", false },
        { "a.txt." + ida + ".partial.upright.partial", "the photo a", false },
        { "a.txt.json.partial", "{}", false },
        { "a.txt.json." + ida + ".00000000000000ab.partial", "{}", false },
    };
    place(out, leftovers);

    EXPECT_EQ(apply({ a, b }), (ApplyReport { 2, 2, 0, 0, 0, 0, false }));
    EXPECT_EQ(wrong(out, leftovers), QStringList());
    EXPECT_EQ(readAll(out + "/Photos/a.txt"), "the photo a");
}

TEST_F(ApplyLeftovers, ARecordedRunsTemporariesGoOnlyOnceItEndedOrItsProcessIsGone)
{
    const PlanEntry a = source("a.txt", "the photo a");
    const QString id = QString::number(a.fileID);
    const ProcessIdentity self = ProcessIdentity::self();
    ProcessIdentity restarted = self; // this process's id, taken by a process started later
    restarted.startTicks += 1;
    ProcessIdentity anotherBoot = self;
    anotherBoot.boot = "00000000-0000-0000-0000-000000000000";
    ProcessIdentity anotherHost = restarted;
    anotherHost.host = "elsewhere";
    ProcessIdentity anotherNamespace = restarted;
    anotherNamespace.pidNamespace = "pid:[1]";

    struct Run {
        QString token;
        ProcessIdentity owner;
        bool ended;
        bool goes;
    };
    const Run runs[] = {
        { "1000000000000001", self, true, true },
        { "1000000000000002", restarted, false, true },
        { "1000000000000003", anotherBoot, false, true },
        { "1000000000000004", self, false, false },
        { "1000000000000005", anotherHost, false, false },
        { "1000000000000006", anotherNamespace, false, false },
    };
    QList<Leftover> leftovers;
    for (const Run& r : runs) {
        recordToken(r.token, r.owner, r.ended);
        // Whatever they hold: the token shows which run wrote them.
        for (const QString& name :
            { "a.txt." + id + "." + r.token + ".partial", "a.txt." + id + "." + r.token + ".partial.upright.partial",
                "a.txt.json." + id + "." + r.token + ".partial", "other.txt.9." + r.token + ".partial" })
            leftovers.append({ name, "written by " + r.token.toLatin1(), r.goes });
    }
    place(out, leftovers);

    EXPECT_EQ(apply({ a }).copied, 1);
    EXPECT_EQ(wrong(out, leftovers), QStringList());
}
