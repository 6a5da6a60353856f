#include "engine/plan/applier.h"
#include "engine/plan/plan_builder.h"
#include "plan_store_helpers.h"

#include <QJsonDocument>
#include <QDirIterator>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tavik;
using test::await;
using test::readAll;

namespace {

struct LogRow {
    QString op;
    QString status;
    qint64 verified = 0;
    QString error;
    bool hasSidecar = false;
};

struct ApplierTest : ::testing::Test, test::PlanStore {
    QString in = dir.file("in");
    QString out = dir.file("out");
    QList<std::tuple<qint64, qint64, QString>> progressCalls;

    PlanEntry entry(qint64 id, const QString& name, DecisionKind d = DecisionKind::Auto, int orientation = 0)
    {
        const QString src = in + "/" + name;
        PlanEntry e;
        e.fileID = id;
        e.src = src;
        e.sha256 = QString::fromLatin1(QCryptographicHash::hash(readAll(src), QCryptographicHash::Sha256).toHex());
        e.category = "photo";
        e.renderedName = name.section(u'.', 0, 0);
        e.ext = name.section(u'.', 1);
        e.dst = "Photos/" + name;
        e.decision = d;
        e.orientation = orientation;
        return e;
    }

    // A source file with its files row; returns the entry planned for it.
    PlanEntry source(const QString& name, DecisionKind d = DecisionKind::Auto, int orientation = 0,
                     const QByteArray& content = {})
    {
        const QString path = in + "/" + name;
        qint64 id;
        if (name.endsWith(".jpg") && content.isEmpty()) {
            QDir().mkpath(in);
            test::writeImage(path, {40, 30, 1});
            // Bytes after the end of the image keep every source's content distinct.
            test::writeBytes(path, readAll(path) + name.toUtf8());
            id = recordFile(path, readAll(path));
        } else {
            id = addSource(path, content.isEmpty() ? name.toUtf8() : content, name.section(u'.', 1));
        }
        return entry(id, name, d, orientation);
    }

    ApplyReport apply(const QList<PlanEntry>& entries, bool dryRun = false, bool autoOnly = false,
                      bool autoRotate = true, std::stop_source* stop = nullptr, int stopAt = -1)
    {
        Plan plan{Plan::newPlanID(), "2026-05-01T00:00:00Z", out, entries, {}};
        progressCalls.clear();
        return Applier::apply(plan, out, *db, dryRun, autoOnly, autoRotate,
                              [&](qint64 done, qint64 total, const QString& name) {
                                  progressCalls.append({done, total, name});
                                  if (stop && done == stopAt)
                                      stop->request_stop();
                              },
                              stop ? stop->get_token() : std::stop_token());
    }

    QList<LogRow> logRows()
    {
        return await(db->read([](Connection& c) {
            QList<LogRow> rows;
            for (const Row& r : c.fetchAll("SELECT * FROM apply_log ORDER BY id"))
                rows.append({r.text(u"op"), r.text(u"status"), r.int64(u"sha256_verified"),
                             r.optionalText(u"error").value_or(QString()), !r.isNull(u"sidecar_path")});
            return rows;
        }));
    }

    QString lastRunStatus() { return text("SELECT status FROM runs WHERE kind = 'apply' ORDER BY id DESC").value_or(""); }

    QJsonObject sidecar(const QString& dst) { return QJsonDocument::fromJson(readAll(out + "/" + dst + ".json")).object(); }

    QStringList filesUnder(const QString& root)
    {
        QStringList found;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next().mid(root.size() + 1));
        found.sort();
        return found;
    }
};

} // namespace

TEST_F(ApplierTest, AllowedDecisions)
{
    const QList<PlanEntry> plan = {source("a.txt", DecisionKind::Auto), source("b.txt", DecisionKind::Accept),
                                   source("c.txt", DecisionKind::Review), source("d.txt", DecisionKind::Skip)};
    ApplyReport all = apply(plan);
    EXPECT_EQ(all, (ApplyReport{4, 3, 0, 0, 0, 0, false}));
    EXPECT_EQ(readAll(out + "/Photos/a.txt"), "a.txt");
    EXPECT_FALSE(QFile::exists(out + "/Photos/d.txt"));
    EXPECT_EQ(lastRunStatus(), "ok");

    QDir(out).removeRecursively();
    ApplyReport autoOnly = apply(plan, false, true);
    EXPECT_EQ(autoOnly, (ApplyReport{4, 2, 0, 0, 1, 0, false}));
    EXPECT_FALSE(QFile::exists(out + "/Photos/c.txt"));
}

TEST_F(ApplierTest, DryRunTouchesNothing)
{
    const QList<PlanEntry> plan = {source("a.txt"), source("c.txt", DecisionKind::Review), source("d.txt", DecisionKind::Skip)};
    EXPECT_EQ(apply(plan, true, true), (ApplyReport{3, 0, 0, 0, 1, 0, false}));
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_TRUE(logRows().isEmpty());
    EXPECT_EQ(lastRunStatus(), "ok");
}

TEST_F(ApplierTest, CopyVerifiedWithSidecarAndLog)
{
    const PlanEntry e = source("a.txt");
    ASSERT_EQ(apply({e}).copied, 1);
    const QList<LogRow> rows = logRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].op, "copy");
    EXPECT_EQ(rows[0].status, "ok");
    EXPECT_EQ(rows[0].verified, 1);
    EXPECT_TRUE(rows[0].hasSidecar);
    EXPECT_EQ(PlanEntry::fromJson(sidecar(e.dst)), e);
    EXPECT_EQ(sidecar(e.dst).value("applied_rotation").toInt(), 0);
    EXPECT_EQ(filesUnder(out), QStringList({"Photos/a.txt", "Photos/a.txt.json"}));
    EXPECT_EQ(int64("SELECT bytes FROM apply_log"), 5);
}

TEST_F(ApplierTest, ReapplySkipsCopiesAndRotatesAgain)
{
    const QList<PlanEntry> plan = {source("up.jpg"), source("turn.jpg", DecisionKind::Auto, 90)};
    EXPECT_EQ(apply(plan), (ApplyReport{2, 2, 0, 1, 0, 0, false}));
    EXPECT_EQ(sidecar("Photos/turn.jpg").value("applied_rotation").toInt(), 90);
    EXPECT_EQ(test::imageSize(out + "/Photos/turn.jpg"), QSize(30, 40));
    EXPECT_EQ(apply(plan), (ApplyReport{2, 1, 1, 1, 0, 0, false}));
    const QList<LogRow> rows = logRows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1].verified, 0); // the rotated copy no longer matches its source
    EXPECT_EQ(rows[2].op, "skip");
    EXPECT_EQ(rows[3].op, "copy");
}

TEST_F(ApplierTest, BakedTagCountsAsRotationOfNothing)
{
    const QString path = in + "/tag6.jpg";
    QDir().mkpath(in);
    test::writeImage(path, {40, 30, 6});
    const PlanEntry e = entry(recordFile(path, readAll(path)), "tag6.jpg");
    EXPECT_EQ(apply({e}).rotated, 1);
    EXPECT_EQ(test::imageSize(out + "/Photos/tag6.jpg"), QSize(30, 40));
    EXPECT_EQ(sidecar("Photos/tag6.jpg").value("applied_rotation").toInt(), 0);
}

TEST_F(ApplierTest, BackSidesAndDisabledRotationStayAsCopied)
{
    PlanEntry back = source("b_b.jpg", DecisionKind::Auto, 90);
    back.isBack = true;
    const PlanEntry off = source("off.jpg", DecisionKind::Auto, 180);
    EXPECT_EQ(apply({back}).rotated, 0);
    EXPECT_EQ(apply({off}, false, false, false).rotated, 0);
    EXPECT_EQ(readAll(out + "/Photos/off.jpg"), readAll(off.src));
    EXPECT_EQ(sidecar("Photos/off.jpg").value("applied_rotation").toInt(), 0);
    EXPECT_EQ(sidecar("Photos/off.jpg").value("orientation").toInt(), 180);
}

TEST_F(ApplierTest, ReplacesADifferentFileAndClearsStalePartials)
{
    const PlanEntry e = source("a.txt");
    QDir().mkpath(out + "/Photos");
    test::writeBytes(out + "/Photos/a.txt", "older copy");
    test::writeBytes(out + "/Photos/a.txt.partial", "stale");
    test::writeBytes(out + "/Photos/a.txt.json.partial", "stale");
    EXPECT_EQ(apply({e}).copied, 1);
    EXPECT_EQ(readAll(out + "/Photos/a.txt"), "a.txt");
    EXPECT_EQ(filesUnder(out), QStringList({"Photos/a.txt", "Photos/a.txt.json"}));
}

TEST_F(ApplierTest, MissingSourceIsAnErrorAndTheRunGoesOn)
{
    const PlanEntry gone = source("gone.txt");
    QFile::remove(gone.src);
    const PlanEntry there = source("there.txt");
    EXPECT_EQ(apply({gone, there}), (ApplyReport{2, 1, 0, 0, 0, 1, false}));
    const QList<LogRow> rows = logRows();
    EXPECT_EQ(rows[0].status, "error");
    EXPECT_TRUE(rows[0].error.contains("cannot copy")) << rows[0].error.toStdString();
    EXPECT_TRUE(rows[0].error.contains("No such file")) << rows[0].error.toStdString();
    EXPECT_TRUE(test::logContents().contains("apply copy failed: cannot copy"));
    EXPECT_FALSE(rows[0].hasSidecar);
    EXPECT_EQ(filesUnder(out), QStringList({"Photos/there.txt", "Photos/there.txt.json"}));
}

TEST_F(ApplierTest, ChangedSourceNeverTakesTheDestinationName)
{
    PlanEntry e = source("a.txt");
    test::writeBytes(e.src, "edited since the scan");
    EXPECT_EQ(apply({e}).errors, 1);
    EXPECT_TRUE(filesUnder(out).isEmpty());
    EXPECT_TRUE(logRows()[0].error.contains("recorded content hash"));
}

TEST_F(ApplierTest, CancelAfterThreeOfTen)
{
    QList<PlanEntry> plan;
    for (int i = 0; i < 10; ++i)
        plan.append(source(QString("f%1.txt").arg(i)));
    std::stop_source stop;
    const ApplyReport r = apply(plan, false, false, true, &stop, 2);
    EXPECT_EQ(r, (ApplyReport{3, 3, 0, 0, 0, 0, true}));
    EXPECT_EQ(progressCalls.last(), std::make_tuple(qint64(10), qint64(10), QString("Canceled")));
    EXPECT_EQ(lastRunStatus(), "canceled");
}

TEST_F(ApplierTest, EmptyPlan)
{
    EXPECT_EQ(apply({}), ApplyReport{});
    EXPECT_EQ(progressCalls, (QList<std::tuple<qint64, qint64, QString>>{{0, 0, "Done"}}));
    EXPECT_EQ(lastRunStatus(), "ok");
}

TEST_F(ApplierTest, OutputFolderHoldingLibraryFilesIsRefused)
{
    const PlanEntry e = source("a.txt");
    const qint64 runsBefore = int64("SELECT COUNT(*) FROM runs").value_or(-1);
    for (const QString& root : {in, dir.path(), in + "/sub/..", QString("/")}) {
        Plan plan{Plan::newPlanID(), "2026-05-01T00:00:00Z", root, {e}, {}};
        try {
            Applier::apply(plan, root, *db, false, false, true, {});
            ADD_FAILURE() << "accepted " << root.toStdString();
        } catch (const AppError& error) {
            EXPECT_EQ(error.domain(), "Applier");
            EXPECT_TRUE(error.message().contains("holds files of the library")) << error.message().toStdString();
        }
    }
    // An alias path counts as well, and a link to the scanned folder is seen through.
    QDir().mkpath(dir.file("elsewhere"));
    recordFile(dir.file("elsewhere/copy.txt"), "a.txt");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("elsewhere")).constData(), QFile::encodeName(dir.file("link")).constData()), 0);
    Plan plan{Plan::newPlanID(), "2026-05-01T00:00:00Z", dir.file("link"), {e}, {}};
    EXPECT_THROW(Applier::apply(plan, dir.file("link"), *db, false, false, true, {}), AppError);
    EXPECT_EQ(int64("SELECT COUNT(*) FROM runs"), runsBefore);
    EXPECT_EQ(readAll(e.src), "a.txt");
}

TEST_F(ApplierTest, NeverReplacesALibraryFileOrAFolder)
{
    // The output's category folder links back into the scanned folder.
    const PlanEntry victim = source("v.txt");
    PlanEntry e = source("a.txt");
    e.dst = "Photos/v.txt";
    QDir().mkpath(out);
    ASSERT_EQ(::symlink(QFile::encodeName(in).constData(), QFile::encodeName(out + "/Photos").constData()), 0);
    PlanEntry folder = source("b.txt");
    folder.dst = "Other/b.txt";
    QDir().mkpath(out + "/Other/b.txt");
    EXPECT_EQ(apply({e, folder}).errors, 2);
    EXPECT_EQ(readAll(victim.src), "v.txt");
    EXPECT_TRUE(QFileInfo(out + "/Other/b.txt").isDir());
    const QList<LogRow> rows = logRows();
    EXPECT_TRUE(rows[0].error.contains("is a file of the library")) << rows[0].error.toStdString();
    EXPECT_TRUE(rows[1].error.contains("a folder is in the way")) << rows[1].error.toStdString();
}

TEST_F(ApplierTest, DestinationsNeverLeaveTheOutputFolder)
{
    const PlanEntry base = source("a.txt");
    QList<PlanEntry> plan;
    for (const QString& dst : QStringList{"../a.txt", "/tmp/a.txt", "Photos//a.txt", "./a.txt", "Photos/..", "",
                               QString(300, u'x') + ".txt"}) {
        PlanEntry e = base;
        e.dst = dst;
        plan.append(e);
    }
    EXPECT_EQ(apply(plan).errors, plan.size());
    EXPECT_FALSE(QFile::exists(dir.file("a.txt")));
    EXPECT_FALSE(QFile::exists(out));
    for (const LogRow& row : logRows())
        EXPECT_TRUE(row.error.startsWith("refusing destination")) << row.error.toStdString();
}

TEST_F(ApplierTest, AStoppedRunIsMendedOnTheNextApply)
{
    // A copy whose sidecar was never written, and a copy that was never turned upright.
    const PlanEntry plain = source("a.txt");
    const PlanEntry turn = source("t.jpg", DecisionKind::Auto, 90);
    QDir().mkpath(out + "/Photos");
    QFile::copy(plain.src, out + "/Photos/a.txt");
    QFile::copy(turn.src, out + "/Photos/t.jpg");
    EXPECT_EQ(apply({plain, turn}), (ApplyReport{2, 1, 1, 1, 0, 0, false}));
    EXPECT_EQ(PlanEntry::fromJson(sidecar("Photos/a.txt")), plain);
    EXPECT_EQ(test::imageSize(out + "/Photos/t.jpg"), QSize(30, 40));
    EXPECT_TRUE(logRows()[0].hasSidecar);
}

TEST_F(ApplierTest, RunsOnAThreadOfItsOwn)
{
    const PlanEntry e = source("a.txt");
    const Plan plan{Plan::newPlanID(), "2026-05-01T00:00:00Z", out, {e}, {}};
    std::thread::id seen;
    QFuture<ApplyReport> report = Applier::applyAsync(plan, out, db, false, false, true,
                                                      [&](qint64, qint64, const QString&) {
                                                          seen = std::this_thread::get_id();
                                                      });
    EXPECT_EQ(report.result().copied, 1);
    EXPECT_TRUE(seen != std::this_thread::get_id());
    EXPECT_THROW(Applier::applyAsync(plan, in, db, false, false, true, {}).result(), AppError);
}
