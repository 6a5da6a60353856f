/*
 * Runs Applier::apply over plans built from real source files and a store, then checks the
 * returned ApplyReport, the files under the output folder, their JSON sidecars, the apply_log rows
 * and the runs table. A process-wide fsync override and the ApplySteps observer hook let tests
 * record, and interfere with, the order in which copies are flushed, renamed and logged. The
 * fixture's source() writes a file and its files row, entry() turns it into a PlanEntry under
 * Photos/, and apply() wraps the call with a progress callback that can request a stop at a chosen
 * count. Tests set the hook globals before an apply and clear them afterwards.
 */
#include "engine/plan/applier.h"
#include "engine/plan/apply_steps.h"
#include "engine/plan/plan_builder.h"
#include "plan_store_helpers.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <climits>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// Every fsync(2) of the test process passes here, so a test can see what reached the disk
// and when.
namespace {
// Guards g_flushUnder, g_events and g_atFolderFlush. recordStep takes the same lock, so observer
// steps and flushes land in one ordered list.
std::mutex g_flushMutex;
// Prefix of the paths whose flushes are recorded, ending in a slash. While it is empty the
// override records nothing.
QString g_flushUnder;
QStringList g_events;
std::function<QString()> g_atFolderFlush; // what else to note when the folder is flushed
} // namespace

// Defined with C linkage in the test binary, so it takes the place of the C library's fsync for
// the whole process. The real fsync is looked up once with dlsym(RTLD_NEXT) and is always called
// after the recording, so every flush still happens.
extern "C" int fsync(int fd)
{
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    {
        const std::lock_guard lock(g_flushMutex);
        if (!g_flushUnder.isEmpty()) {
            // Turns the descriptor into a path through /proc/self/fd, which Linux provides.
            // readlink does not add a terminating null, so n sets the length. A failure (n <= 0)
            // gives an empty path, which matches no prefix.
            char target[PATH_MAX];
            const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
            const ssize_t n = ::readlink(link.constData(), target, sizeof target);
            const QString path = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
            if (path.startsWith(g_flushUnder))
                g_events.append("flush " + path.mid(g_flushUnder.size()));
            // A flush of the Photos folder itself also notes whatever g_atFolderFlush returns, so
            // a test can read state at the exact moment the folder is synced.
            if (path == g_flushUnder + "Photos" && g_atFolderFlush)
                g_events.append(g_atFolderFlush());
        }
    }
    return real(fd);
}

using namespace tavik;
using test::await;
using test::readAll;

namespace {

// One apply_log row as the tests compare it. verified is sha256_verified, error is empty when the
// column is NULL, and hasSidecar is whether sidecar_path is set.
struct LogRow {
    QString op;
    QString status;
    qint64 verified = 0;
    QString error;
    bool hasSidecar = false;
};

// in and out are folders under the fixture's temporary directory. in is made as sources are
// written; out is left for the applier to create.
struct ApplierTest : ::testing::Test, test::PlanStore {
    QString in = dir.file("in");
    QString out = dir.file("out");
    // One (done, total, name) triple per progress callback, cleared at the start of each apply().
    QList<std::tuple<qint64, qint64, QString>> progressCalls;

    // Plans a copy of in/name to Photos/name. The hash is read from the file as it is now, so the
    // file must already exist. The rendered name is what comes before the first dot and ext is
    // everything after it: "a.txt" gives "a", "txt" and "Photos/a.txt".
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
    PlanEntry source(
        const QString& name, DecisionKind d = DecisionKind::Auto, int orientation = 0, const QByteArray& content = {})
    {
        const QString path = in + "/" + name;
        qint64 id;
        // A .jpg with no content given becomes a real 40 by 30 JPEG with EXIF orientation 1.
        if (name.endsWith(".jpg") && content.isEmpty()) {
            QDir().mkpath(in);
            test::writeImage(path, { 40, 30, 1 });
            // Bytes after the end of the image keep every source's content distinct.
            test::writeBytes(path, readAll(path) + name.toUtf8());
            id = recordFile(path, readAll(path));
        } else {
            // Other names hold the given bytes, or the name itself, so a.txt holds the five bytes
            // "a.txt".
            id = addSource(path, content.isEmpty() ? name.toUtf8() : content, name.section(u'.', 1));
        }
        return entry(id, name, d, orientation);
    }

    // Uses out both as the plan's root and as the target. When stop is given, the callback
    // requests the stop as soon as done equals stopAt. Without it, a default stop_token that never
    // stops is passed.
    ApplyReport apply(const QList<PlanEntry>& entries, bool dryRun = false, bool autoOnly = false,
        bool autoRotate = true, std::stop_source* stop = nullptr, int stopAt = -1)
    {
        Plan plan { Plan::newPlanID(), "2026-05-01T00:00:00Z", out, entries, {} };
        progressCalls.clear();
        return Applier::apply(
            plan, out, *db, dryRun, autoOnly, autoRotate,
            [&](qint64 done, qint64 total, const QString& name) {
                progressCalls.append({ done, total, name });
                if (stop && done == stopAt)
                    stop->request_stop();
            },
            stop ? stop->get_token() : std::stop_token());
    }

    // Every apply_log row in id order, so rows from successive applies follow each other.
    QList<LogRow> logRows()
    {
        return await(db->read([](Connection& c) {
            QList<LogRow> rows;
            for (const Row& r : c.fetchAll("SELECT * FROM apply_log ORDER BY id"))
                rows.append({ r.text(u"op"), r.text(u"status"), r.int64(u"sha256_verified"),
                    r.optionalText(u"error").value_or(QString()), !r.isNull(u"sidecar_path") });
            return rows;
        }));
    }

    // The status of the newest apply run, or an empty string when there is none.
    QString lastRunStatus()
    {
        return text("SELECT status FROM runs WHERE kind = 'apply' ORDER BY id DESC").value_or("");
    }

    // Parses dst's sidecar, dst + ".json" under out. A missing or unparsable file gives an empty
    // object.
    QJsonObject sidecar(const QString& dst)
    {
        return QJsonDocument::fromJson(readAll(out + "/" + dst + ".json")).object();
    }

    // Paths relative to root, hidden and system entries included, sorted so that lists compare as
    // equal.
    QStringList filesUnder(const QString& root)
    {
        QStringList found;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next().mid(root.size() + 1);
            if (file != Applier::lockFileName()) // the apply's lock stays in the output folder
                found.append(file);
        }
        found.sort();
        return found;
    }
};

} // namespace

TEST_F(ApplierTest, AllowedDecisions)
{
    const QList<PlanEntry> plan = { source("a.txt", DecisionKind::Auto), source("b.txt", DecisionKind::Accept),
        source("c.txt", DecisionKind::Review), source("d.txt", DecisionKind::Skip) };
    // Auto, Accept and Review entries are copied and the Skip entry is passed over. The first
    // figure, 4, counts every entry, the Skip one included.
    ApplyReport all = apply(plan);
    EXPECT_EQ(all, (ApplyReport { 4, 3, 0, 0, 0, 0, false }));
    EXPECT_EQ(readAll(out + "/Photos/a.txt"), "a.txt");
    EXPECT_FALSE(QFile::exists(out + "/Photos/d.txt"));
    EXPECT_EQ(lastRunStatus(), "ok");

    // Wiping out makes the second run copy again instead of finding its copies in place.
    QDir(out).removeRecursively();
    // With autoOnly the Review entry is held back, counted in the fifth figure, and only a and b
    // are copied.
    ApplyReport autoOnly = apply(plan, false, true);
    EXPECT_EQ(autoOnly, (ApplyReport { 4, 2, 0, 0, 1, 0, false }));
    EXPECT_FALSE(QFile::exists(out + "/Photos/c.txt"));
}

TEST_F(ApplierTest, DryRunCountsWhatWouldHappenAndTouchesNothing)
{
    PlanEntry back = source("b.jpg", DecisionKind::Auto, 90);
    back.isBack = true;
    const QList<PlanEntry> plan = { source("a.txt"), source("c.txt", DecisionKind::Review),
        source("d.txt", DecisionKind::Skip), source("e.jpg", DecisionKind::Accept, 270), back };
    // Only the turned front counts as rotated; the back is filed as it was scanned.
    EXPECT_EQ(apply(plan, true, true), (ApplyReport { 5, 3, 0, 1, 1, 0, false }));
    // With auto-rotate off, all four entries that are not Skip count as copies and nothing counts
    // as rotated.
    EXPECT_EQ(apply(plan, true, false, false), (ApplyReport { 5, 4, 0, 0, 0, 0, false }));
    // Neither dry run creates out or writes log rows, yet an apply run is still recorded with
    // status ok.
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_TRUE(logRows().isEmpty());
    EXPECT_EQ(lastRunStatus(), "ok");
}

// The dry run counts every copy the real run turns, whatever turns it: the model's angle,
// the EXIF orientation alone, or nothing (a back side, a PDF, auto-rotate off).
TEST_F(ApplierTest, DryRunTurnsWhatTheRealRunTurns)
{
    // exifOrientation is nullopt for the PDF case. angle is the planned orientation, and rotated
    // is the count the real run must report.
    struct Case {
        const char* name;
        QString file;
        std::optional<int> exifOrientation; // for a JPEG
        int angle;
        bool back;
        bool autoRotate;
        int rotated;
    };
    const Case cases[] = {
        { "exif 6 only", "exif6.jpg", 6, 0, false, true, 1 },
        { "exif 6, auto-rotate off", "exif6off.jpg", 6, 0, false, false, 0 },
        { "exif 3 and an angle", "exif3.jpg", 3, 90, false, true, 1 },
        { "upright", "upright.jpg", 1, 0, false, true, 0 },
        { "an angle", "angle.jpg", 1, 270, false, true, 1 },
        { "exif 6 on a back side", "back.jpg", 6, 90, true, true, 0 },
        { "a PDF with an angle", "doc.pdf", std::nullopt, 90, false, true, 0 },
    };
    // Each case gets its own files row and its own name. The dry run and the real run are compared
    // on the same entry.
    for (const Case& c : cases) {
        const QString path = in + "/" + c.file;
        QDir().mkpath(in);
        if (c.exifOrientation)
            test::writeImage(path, { 40, 30, *c.exifOrientation });
        else
            test::writePdf(path, 200, 100);
        test::writeBytes(path, readAll(path) + c.file.toUtf8()); // distinct contents
        PlanEntry e
            = entry(recordFile(path, readAll(path), c.file.section(u'.', 1)), c.file, DecisionKind::Auto, c.angle);
        e.isBack = c.back;
        const ApplyReport dry = apply({ e }, true, false, c.autoRotate);
        // Clearing out after each run lets every run start from an empty output folder, so the
        // real run copies instead of skipping.
        QDir(out).removeRecursively();
        const ApplyReport real = apply({ e }, false, false, c.autoRotate);
        QDir(out).removeRecursively();
        EXPECT_EQ(real.rotated, c.rotated) << c.name;
        EXPECT_EQ(dry.rotated, real.rotated) << c.name;
        EXPECT_EQ(dry.copied, real.copied) << c.name;
        EXPECT_EQ(real.errors, 0) << c.name;
    }
}

TEST_F(ApplierTest, CopyVerifiedWithSidecarAndLog)
{
    const PlanEntry e = source("a.txt");
    ASSERT_EQ(apply({ e }).copied, 1);
    const QList<LogRow> rows = logRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].op, "copy");
    EXPECT_EQ(rows[0].status, "ok");
    EXPECT_EQ(rows[0].verified, 1);
    EXPECT_TRUE(rows[0].hasSidecar);
    // The sidecar is the entry's own JSON and parses back equal to e. A text file records
    // applied_rotation 0.
    EXPECT_EQ(PlanEntry::fromJson(sidecar(e.dst)), e);
    EXPECT_EQ(sidecar(e.dst).value("applied_rotation").toInt(), 0);
    EXPECT_EQ(filesUnder(out), QStringList({ "Photos/a.txt", "Photos/a.txt.json" }));
    // bytes is the size copied: the source holds "a.txt", five bytes.
    EXPECT_EQ(int64("SELECT bytes FROM apply_log"), 5);
}

TEST_F(ApplierTest, ReapplySkipsCopiesAndRotatesAgain)
{
    const QList<PlanEntry> plan = { source("up.jpg"), source("turn.jpg", DecisionKind::Auto, 90) };
    // The first run copies both and turns turn.jpg by 90, so its 40 by 30 pixels come out 30 by
    // 40.
    EXPECT_EQ(apply(plan), (ApplyReport { 2, 2, 0, 1, 0, 0, false }));
    EXPECT_EQ(sidecar("Photos/turn.jpg").value("applied_rotation").toInt(), 90);
    EXPECT_EQ(test::imageSize(out + "/Photos/turn.jpg"), QSize(30, 40));
    // In the second run up.jpg's copy still matches and is skipped. turn.jpg's turned copy no
    // longer matches its source, so it is copied and turned again.
    EXPECT_EQ(apply(plan), (ApplyReport { 2, 1, 1, 1, 0, 0, false }));
    const QList<LogRow> rows = logRows();
    // Two rows per run, so rows 2 and 3 are the second run's skip of up.jpg and its new copy of
    // turn.jpg.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1].verified, 0); // the rotated copy no longer matches its source
    EXPECT_EQ(rows[2].op, "skip");
    EXPECT_EQ(rows[3].op, "copy");
}

TEST_F(ApplierTest, BakedTagCountsAsRotationOfNothing)
{
    const QString path = in + "/tag6.jpg";
    QDir().mkpath(in);
    test::writeImage(path, { 40, 30, 6 });
    const PlanEntry e = entry(recordFile(path, readAll(path)), "tag6.jpg");
    // EXIF orientation 6 with no planned angle is still turned and counts as one rotation. The
    // pixels come out 30 by 40, yet applied_rotation stays at the plan's 0.
    EXPECT_EQ(apply({ e }).rotated, 1);
    EXPECT_EQ(test::imageSize(out + "/Photos/tag6.jpg"), QSize(30, 40));
    EXPECT_EQ(sidecar("Photos/tag6.jpg").value("applied_rotation").toInt(), 0);
}

TEST_F(ApplierTest, BackSidesAndDisabledRotationStayAsCopied)
{
    PlanEntry back = source("b_b.jpg", DecisionKind::Auto, 90);
    back.isBack = true;
    const PlanEntry off = source("off.jpg", DecisionKind::Auto, 180);
    EXPECT_EQ(apply({ back }).rotated, 0);
    EXPECT_EQ(apply({ off }, false, false, false).rotated, 0);
    EXPECT_EQ(readAll(out + "/Photos/off.jpg"), readAll(off.src));
    EXPECT_EQ(sidecar("Photos/off.jpg").value("applied_rotation").toInt(), 0);
    EXPECT_EQ(sidecar("Photos/off.jpg").value("orientation").toInt(), 180);
}

// A turn decodes the whole image; past the pixel limit every other reader keeps, the copy
// stays as copied, verified, and its row and the log say why.
TEST_F(ApplierTest, ImagesPastThePixelLimitStayAsCopied)
{
    // Sets the limit to 40 * 30 - 1 = 1199 pixels, one below the test images. The destructor sets
    // 0, restoring the default, even when an assertion returns early.
    struct LimitGuard {
        LimitGuard() { Applier::setRotationPixelLimit(40 * 30 - 1); }
        ~LimitGuard() { Applier::setRotationPixelLimit(0); }
    } limit;
    const QString path = in + "/tag6.jpg";
    QDir().mkpath(in);
    test::writeImage(path, { 40, 30, 6 });
    const PlanEntry tagged = entry(recordFile(path, readAll(path)), "tag6.jpg");
    const PlanEntry turned = source("turn.jpg", DecisionKind::Auto, 90);
    // A 20 by 10 image is 200 pixels, under the limit, so it is turned to 10 by 20.
    const PlanEntry small = [&] {
        test::writeImage(in + "/small.jpg", { 20, 10, 1 });
        return entry(recordFile(in + "/small.jpg", readAll(in + "/small.jpg")), "small.jpg", DecisionKind::Auto, 90);
    }();

    // The dry run and the real run agree: all three are copied and only small counts as rotated.
    EXPECT_EQ(apply({ tagged, turned, small }, true), (ApplyReport { 3, 3, 0, 1, 0, 0, false }));
    EXPECT_EQ(apply({ tagged, turned, small }), (ApplyReport { 3, 3, 0, 1, 0, 0, false }));
    EXPECT_EQ(readAll(out + "/Photos/tag6.jpg"), readAll(tagged.src));
    EXPECT_EQ(readAll(out + "/Photos/turn.jpg"), readAll(turned.src));
    EXPECT_EQ(test::imageSize(out + "/Photos/small.jpg"), QSize(10, 20));
    EXPECT_EQ(sidecar("Photos/turn.jpg").value("applied_rotation").toInt(), 0);
    const QList<LogRow> rows = logRows();
    ASSERT_EQ(rows.size(), 3);
    // The two large images keep an ok, verified row that still carries the reason they were not
    // turned. small's row has no error.
    for (int i : { 0, 1 }) {
        EXPECT_EQ(rows[i].status, "ok");
        EXPECT_EQ(rows[i].verified, 1);
        EXPECT_TRUE(rows[i].error.contains("not turned upright: the image is 40 x 30 pixels, more than the 1199"))
            << rows[i].error.toStdString();
    }
    EXPECT_TRUE(rows[2].error.isEmpty());
    // The log line names both the destination and its source.
    EXPECT_TRUE(test::logContents().contains(out + "/Photos/turn.jpg (from " + turned.src + ") not turned upright"));

    // The same file under the default limit is turned.
    Applier::setRotationPixelLimit(0);
    // Setting 0 restores the default of 250,000,000 pixels, under which the 1200-pixel turn.jpg is
    // turned.
    EXPECT_EQ(Applier::rotationPixelLimit(), 250'000'000);
    EXPECT_EQ(apply({ turned }).rotated, 1);
}

// An output folder that cannot be made or written fails the run once, before anything
// is recorded, naming the folder; a dry run into it still counts.
TEST_F(ApplierTest, AnOutputFolderThatCannotBeMadeOrWrittenStopsTheRunFirst)
{
    const PlanEntry e = source("a.txt");
    // A plain file stands where a folder is wanted, both as a parent and as the root itself.
    const QString file = dir.file("file");
    test::writeBytes(file, "a file");
    struct Case {
        QString root;
        QString message;
    };
    QList<Case> cases = {
        { file + "/sub/out", "Tavik cannot create " + file + "/sub/out: Not a directory" },
        { file, "Tavik cannot create " + file + ": Not a directory" },
        // The reason depends on how the test is sandboxed (EACCES or EPERM).
        { "/proc/self", "Tavik cannot write to /proc/self: " },
    };
    // root is not stopped by permission bits, so the read-only cases only run for other users.
    if (::geteuid() != 0) {
        const QString readOnly = dir.file("read-only");
        QDir().mkpath(readOnly);
        QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        cases.append({ readOnly, "Tavik cannot write to " + readOnly + ": Permission denied" });
        cases.append({ readOnly + "/out", "Tavik cannot create " + readOnly + "/out: Permission denied" });
    }
    const qint64 runsBefore = int64("SELECT COUNT(*) FROM runs").value_or(-1);
    for (const Case& c : cases) {
        Plan plan { Plan::newPlanID(), "2026-05-01T00:00:00Z", c.root, { e }, {} };
        try {
            // A real run must throw AppError with domain Applier and code 2. Reaching the next
            // line means nothing was thrown.
            Applier::apply(plan, c.root, *db, false, false, true, {});
            ADD_FAILURE() << c.root.toStdString() << ": applied";
        } catch (const AppError& error) {
            EXPECT_EQ(error.domain(), "Applier");
            EXPECT_EQ(error.code(), 2);
            // A message ending in ": " is checked as a prefix that must be followed by some
            // reason.
            if (c.message.endsWith(": "))
                EXPECT_TRUE(error.message().startsWith(c.message) && error.message().size() > c.message.size())
                    << error.message().toStdString();
            else
                EXPECT_EQ(error.message(), c.message);
        }
        // A dry run into the same folder throws nothing and still counts the copy.
        EXPECT_EQ(Applier::apply(plan, c.root, *db, true, false, true, {}).copied, 1) << c.root.toStdString();
    }
    // Each case adds exactly one run, from its dry run, since the failed real runs record none.
    EXPECT_EQ(int64("SELECT COUNT(*) FROM runs").value_or(-1), runsBefore + cases.size());
    EXPECT_TRUE(logRows().isEmpty());
    EXPECT_FALSE(test::logContents().contains("apply copy failed"));
    // Besides writing no log rows or per-file failures, the runs leave the file standing in for a
    // folder unchanged.
    EXPECT_EQ(readAll(file), "a file");
}

TEST_F(ApplierTest, AnotherFileAtTheDestinationStays)
{
    // This file's own earlier copy, edited since and without its sidecar: the log knows it.
    const PlanEntry mine = source("m.txt");
    ASSERT_EQ(apply({ mine }).copied, 1);
    // The earlier copy is edited and its sidecar removed, leaving only the first apply's log row
    // to tie it to m.txt.
    test::writeBytes(out + "/Photos/m.txt", "edited copy");
    QFile::remove(out + "/Photos/m.txt.json");
    // An earlier batch's copy under the planned name, and a planned name that differs from
    // the first free numbered one only in letter case.
    test::writeBytes(out + "/Photos/a.txt", "earlier batch");
    // A copy an earlier version stopped in the middle of: the beginning of the source.
    test::writeBytes(out + "/Photos/a.txt.partial", "a.t");
    const PlanEntry e = source("a.txt");
    PlanEntry upper = source("b.txt");
    upper.dst = "Photos/A_001.txt";
    const QList<PlanEntry> plan = { mine, e, upper };

    // All three are copied: m.txt is copied again over its own edited copy, e goes to a_002
    // because a.txt is taken and a_001 clashes in letter case with the A_001 planned for b, and
    // the leftover a.txt.partial is gone.
    EXPECT_EQ(apply(plan), (ApplyReport { 3, 3, 0, 0, 0, 0, false }));
    EXPECT_EQ(readAll(out + "/Photos/m.txt"), "m.txt");
    EXPECT_EQ(readAll(out + "/Photos/a.txt"), "earlier batch");
    EXPECT_EQ(readAll(out + "/Photos/a_002.txt"), "a.txt");
    EXPECT_EQ(filesUnder(out),
        QStringList({ "Photos/A_001.txt", "Photos/A_001.txt.json", "Photos/a.txt", "Photos/a_002.txt",
            "Photos/a_002.txt.json", "Photos/m.txt", "Photos/m.txt.json" }));
    // The sidecar's dst and renderedName follow the name actually used, and the log row keeps its
    // full path.
    EXPECT_EQ(sidecar("Photos/a_002.txt").value("dst").toString(), "Photos/a_002.txt");
    EXPECT_EQ(sidecar("Photos/a_002.txt").value("renderedName").toString(), "a_002");
    EXPECT_EQ(text("SELECT dst_path FROM apply_log WHERE file_id = ? ORDER BY id DESC", { e.fileID }),
        out + "/Photos/a_002.txt");

    // The next apply finds each copy where the last one put it.
    EXPECT_EQ(apply(plan), (ApplyReport { 3, 0, 3, 0, 0, 0, false }));
    EXPECT_EQ(filesUnder(out).size(), 7);
}

TEST_F(ApplierTest, OnlyARegularFileCanBeAnExistingCopy)
{
    const PlanEntry e = source("a.txt");
    const QString keep = dir.file("keep.txt");
    test::writeBytes(keep, "keep");
    // A second copy of the content elsewhere in the library.
    const QString copy = in + "/copies/a.txt";
    // The same content added at a second path returns e's id, so copy belongs to the same record.
    ASSERT_EQ(addSource(copy, "a.txt", "txt"), e.fileID);
    const auto link = [](const QString& target) {
        return
            [target](const QByteArray& at) { return ::symlink(QFile::encodeName(target).constData(), at.constData()); };
    };
    // Hard links hold the verified content, yet they are the originals themselves.
    const auto hardLink = [](const QString& target) {
        return [target](const QByteArray& at) { return ::link(QFile::encodeName(target).constData(), at.constData()); };
    };
    const std::vector<std::pair<const char*, std::function<int(const QByteArray&)>>> kinds = {
        { "hard link of the original", hardLink(e.src) },
        { "hard link of its copy elsewhere", hardLink(copy) },
        { "link to the original", link(e.src) },
        { "link to another file", link(keep) },
        { "dangling link", link(dir.file("nowhere")) },
        { "folder", [](const QByteArray& at) { return ::mkdir(at.constData(), 0777); } },
        { "fifo", [](const QByteArray& at) { return ::mkfifo(at.constData(), 0666); } },
    };
    // Each kind of entry is made at the planned name. The apply must leave it the same type, write
    // the copy to a_001.txt instead, and touch neither a link's target nor the original.
    for (const auto& [what, make] : kinds) {
        SCOPED_TRACE(what);
        QDir(out).removeRecursively();
        QDir().mkpath(out + "/Photos");
        const QByteArray at = QFile::encodeName(out + "/Photos/a.txt");
        ASSERT_EQ(make(at), 0);
        // lstat does not follow links, so the type compared is that of the entry itself.
        struct stat before, after;
        ASSERT_EQ(::lstat(at.constData(), &before), 0);
        EXPECT_EQ(apply({ e }), (ApplyReport { 1, 1, 0, 0, 0, 0, false }));
        ASSERT_EQ(::lstat(at.constData(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        EXPECT_EQ(readAll(out + "/Photos/a_001.txt"), "a.txt");
        EXPECT_TRUE(QFileInfo(out + "/Photos/a_001.txt").isFile() && !QFileInfo(out + "/Photos/a_001.txt").isSymLink());
        EXPECT_EQ(readAll(keep), "keep");
        EXPECT_EQ(readAll(e.src), "a.txt");
    }
}

TEST_F(ApplierTest, MissingSourceIsAnErrorAndTheRunGoesOn)
{
    const PlanEntry gone = source("gone.txt");
    QFile::remove(gone.src);
    const PlanEntry there = source("there.txt");
    // gone fails and there is still copied: one error and one copy, and the run goes on.
    EXPECT_EQ(apply({ gone, there }), (ApplyReport { 2, 1, 0, 0, 0, 1, false }));
    const QList<LogRow> rows = logRows();
    EXPECT_EQ(rows[0].status, "error");
    EXPECT_TRUE(rows[0].error.contains("cannot copy")) << rows[0].error.toStdString();
    EXPECT_TRUE(rows[0].error.contains("No such file")) << rows[0].error.toStdString();
    EXPECT_TRUE(test::logContents().contains(
        "apply copy failed: " + gone.src + " -> " + out + "/Photos/gone.txt: cannot copy"));
    // A failed entry gets no sidecar and leaves nothing of its own under out.
    EXPECT_FALSE(rows[0].hasSidecar);
    EXPECT_EQ(filesUnder(out), QStringList({ "Photos/there.txt", "Photos/there.txt.json" }));
}

TEST_F(ApplierTest, ChangedSourceNeverTakesTheDestinationName)
{
    PlanEntry e = source("a.txt");
    // The source is edited after entry() hashed it. Verification against that hash fails, and
    // nothing is left under out, not even a temporary file.
    test::writeBytes(e.src, "edited since the scan");
    EXPECT_EQ(apply({ e }).errors, 1);
    EXPECT_TRUE(filesUnder(out).isEmpty());
    EXPECT_TRUE(logRows()[0].error.contains("recorded content hash"));
}

TEST_F(ApplierTest, CancelAfterThreeOfTen)
{
    QList<PlanEntry> plan;
    for (int i = 0; i < 10; ++i)
        plan.append(source(QString("f%1.txt").arg(i)));
    std::stop_source stop;
    // Requesting the stop at the callback where done is 2 ends the run after three copies, with
    // the canceled flag set.
    const ApplyReport r = apply(plan, false, false, true, &stop, 2);
    EXPECT_EQ(r, (ApplyReport { 3, 3, 0, 0, 0, 0, true }));
    // The last progress call still reports 10 of 10, named Canceled, and the run is recorded as
    // canceled.
    EXPECT_EQ(progressCalls.last(), std::make_tuple(qint64(10), qint64(10), QString("Canceled")));
    EXPECT_EQ(lastRunStatus(), "canceled");
}

TEST_F(ApplierTest, EmptyPlan)
{
    // An empty plan gives a default report, a single progress call (0, 0, "Done") and a run
    // recorded ok.
    EXPECT_EQ(apply({}), ApplyReport {});
    EXPECT_EQ(progressCalls, (QList<std::tuple<qint64, qint64, QString>> { { 0, 0, "Done" } }));
    EXPECT_EQ(lastRunStatus(), "ok");
}

TEST_F(ApplierTest, OutputFolderHoldingLibraryFilesIsRefused)
{
    const PlanEntry e = source("a.txt");
    const qint64 runsBefore = int64("SELECT COUNT(*) FROM runs").value_or(-1);
    // in itself, its parent, a path that normalises to in, and /: each holds the source, so each
    // is refused.
    for (const QString& root : { in, dir.path(), in + "/sub/..", QString("/") }) {
        Plan plan { Plan::newPlanID(), "2026-05-01T00:00:00Z", root, { e }, {} };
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
    // dir/link leads to elsewhere, which holds a second path of a recorded file.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("elsewhere")).constData(),
                  QFile::encodeName(dir.file("link")).constData()),
        0);
    Plan plan { Plan::newPlanID(), "2026-05-01T00:00:00Z", dir.file("link"), { e }, {} };
    EXPECT_THROW(Applier::apply(plan, dir.file("link"), *db, false, false, true, {}), AppError);
    // No refusal records a run, and the source stays as it was.
    EXPECT_EQ(int64("SELECT COUNT(*) FROM runs"), runsBefore);
    EXPECT_EQ(readAll(e.src), "a.txt");
}

namespace {

// Swaps a link to `g_swapTarget` in for the category folder once the copy is written.
QString g_swapOut;
QString g_swapTarget;
// At the copied step, renames out/Photos to out/Real and puts a link to g_swapTarget in its place.
// Clearing g_swapOut makes it act only once.
void swapFolderForLink(const char* step)
{
    if (std::string_view(step) != "copied" || g_swapOut.isEmpty())
        return;
    QDir().rename(g_swapOut + "/Photos", g_swapOut + "/Real");
    ::symlink(QFile::encodeName(g_swapTarget).constData(), QFile::encodeName(g_swapOut + "/Photos").constData());
    g_swapOut.clear();
}

} // namespace

TEST_F(ApplierTest, WritesNeverFollowALinkOutOfTheOutputFolder)
{
    // A category folder that links to a person's own folder, or back into the scanned folder.
    const PlanEntry e = source("a.txt");
    const QString theirs = dir.file("theirs");
    QDir().mkpath(theirs);
    test::writeBytes(theirs + "/a.txt", "theirs");
    // A link to someone else's folder and a link back into in. Each must fail the entry while
    // adding nothing to the target.
    for (const QString& target : { theirs, in }) {
        SCOPED_TRACE(target.toStdString());
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(out + "/Photos").constData()), 0);
        const QStringList before = filesUnder(target);
        EXPECT_EQ(apply({ e }).errors, 1);
        EXPECT_EQ(filesUnder(target), before);
        EXPECT_TRUE(logRows().last().error.contains("is a link or not a folder"))
            << logRows().last().error.toStdString();
    }
    EXPECT_EQ(readAll(theirs + "/a.txt"), "theirs");
    EXPECT_EQ(readAll(e.src), "a.txt");

    // A link swapped in while the entry is being written does not redirect the rest of it.
    QDir(out).removeRecursively();
    // The folder renamed to Real still receives the copy and its sidecar, while the link's target
    // keeps only its own a.txt.
    g_swapOut = out;
    g_swapTarget = theirs;
    ApplySteps::setObserver(swapFolderForLink);
    const ApplyReport r = apply({ e });
    ApplySteps::setObserver(nullptr);
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(filesUnder(out + "/Real"), QStringList({ "a.txt", "a.txt.json" }));
    EXPECT_EQ(filesUnder(theirs), QStringList({ "a.txt" }));
    EXPECT_EQ(readAll(theirs + "/a.txt"), "theirs");
}

TEST_F(ApplierTest, DestinationsNeverLeaveTheOutputFolder)
{
    const PlanEntry base = source("a.txt");
    QList<PlanEntry> plan;
    for (const QString& dst : QStringList {
             "../a.txt", "/tmp/a.txt", "Photos//a.txt", "./a.txt", "Photos/..", "", QString(300, u'x') + ".txt" }) {
        PlanEntry e = base;
        e.dst = dst;
        plan.append(e);
    }
    EXPECT_EQ(apply(plan).errors, plan.size());
    EXPECT_FALSE(QFile::exists(dir.file("a.txt")));
    // Not even out is created.
    EXPECT_FALSE(QFile::exists(out));
    for (const LogRow& row : logRows())
        EXPECT_TRUE(row.error.contains(": refusing destination")) << row.error.toStdString();
}

TEST_F(ApplierTest, AStoppedRunIsMendedOnTheNextApply)
{
    // A copy whose sidecar was never written, and a copy that was never turned upright.
    const PlanEntry plain = source("a.txt");
    const PlanEntry turn = source("t.jpg", DecisionKind::Auto, 90);
    // Bare copies of the kind a stopped run leaves: a.txt matches its source but has no sidecar,
    // and t.jpg is not turned.
    QDir().mkpath(out + "/Photos");
    QFile::copy(plain.src, out + "/Photos/a.txt");
    QFile::copy(turn.src, out + "/Photos/t.jpg");
    // One copy is skipped and one is copied and turned. a.txt ends with its sidecar, and t.jpg
    // comes out 30 by 40.
    EXPECT_EQ(apply({ plain, turn }), (ApplyReport { 2, 1, 1, 1, 0, 0, false }));
    EXPECT_EQ(PlanEntry::fromJson(sidecar("Photos/a.txt")), plain);
    EXPECT_EQ(test::imageSize(out + "/Photos/t.jpg"), QSize(30, 40));
    EXPECT_TRUE(logRows()[0].hasSidecar);
}

TEST_F(ApplierTest, RunsOnAThreadOfItsOwn)
{
    const PlanEntry e = source("a.txt");
    const Plan plan { Plan::newPlanID(), "2026-05-01T00:00:00Z", out, { e }, {} };
    std::thread::id seen;
    QFuture<ApplyReport> report = Applier::applyAsync(
        plan, out, db, false, false, true, [&](qint64, qint64, const QString&) { seen = std::this_thread::get_id(); });
    EXPECT_EQ(report.result().copied, 1);
    EXPECT_TRUE(seen != std::this_thread::get_id());
    // An apply into in, which holds library files, surfaces its AppError when the future's result
    // is read.
    EXPECT_THROW(Applier::applyAsync(plan, in, db, false, false, true, {}).result(), AppError);
}

namespace {
// Adds each observer step as "@step" to the flush list under the same lock, leaving out "copying".
void recordStep(const char* step)
{
    const std::lock_guard lock(g_flushMutex);
    if (std::string_view(step) != "copying")
        g_events.append(QString("@") + step);
}
} // namespace

TEST_F(ApplierTest, EveryFileIsOnTheDiskBeforeItTakesItsNameAndIsLogged)
{
    const QList<PlanEntry> plan = { source("a.txt"), source("t.jpg", DecisionKind::Auto, 90) };
    // The trailing slash makes the recorded paths relative to out.
    g_flushUnder = out + "/";
    g_events.clear();
    // Runs inside fsync while the lock is held and notes how many log rows exist at the moment the
    // folder is flushed.
    g_atFolderFlush = [&] { return QString("log rows: %1").arg(logRows().size()); };
    ApplySteps::setObserver(recordStep);
    const ApplyReport r = apply(plan);
    ApplySteps::setObserver(nullptr);
    g_flushUnder.clear();
    g_atFolderFlush = nullptr;
    EXPECT_EQ(r.copied, 2);
    // Copies (the rotated one included) and sidecars are written under temporary names of
    // their own entry, flushed, and only then renamed into place; the folder is flushed after the renames,
    // before the log rows are written.
    // The owner entry that keeps other applies out is on the disk before the first copy.
    const QStringList expected = {
        "flush .tavik-apply.owner",
        "@copy",
        "@copied",
        "@rotated",
        "@sidecar written",
        "@copy",
        "@copied",
        "@rotation written",
        "@rotated",
        "@sidecar written",
        QString("flush Photos/a.txt.%1.<run>.partial").arg(plan[0].fileID),
        QString("flush Photos/a.txt.json.%1.<run>.partial").arg(plan[0].fileID),
        QString("flush Photos/t.jpg.%1.<run>.partial").arg(plan[1].fileID),
        QString("flush Photos/t.jpg.json.%1.<run>.partial").arg(plan[1].fileID),
        "@sidecar",
        "@moved",
        "@sidecar",
        "@moved",
        "flush Photos",
        "log rows: 0",
    };
    // Both rows exist after the run, though none existed at the folder flush, so the log is
    // written after that flush.
    EXPECT_EQ(logRows().size(), 2);
    // Every temporary name carries the run's token.
    QStringList events = g_events;
    // Each temporary name ends in a 16-hex-digit run token. Replacing it makes the list comparable
    // with expected.
    events.replaceInStrings(QRegularExpression("\\.[0-9a-f]{16}\\.partial$"), ".<run>.partial");
    EXPECT_EQ(events, expected);
}

TEST_F(ApplierTest, OutputFolderInsideAScannedFolderIsRefused)
{
    // The scanned folder holds files only in a subfolder, so only its own name shows that
    // "in/Organized" lies inside it; a library file's folder shows it for "in/sub/Organized".
    PlanEntry e = source("sub/a.txt");
    // The source sits in in/sub, so no library file lies directly in in.
    e.dst = "Photos/a.txt";
    ASSERT_EQ(::symlink(QFile::encodeName(in).constData(), QFile::encodeName(dir.file("link")).constData()), 0);
    // A folder an earlier scan run of the library started from counts without being given.
    const QString earlier = dir.file("earlier");
    QDir().mkpath(earlier);
    // Records a scan run whose root is earlier. The apply is given no scanned folders for that
    // case.
    db->setRunRoot(db->startRun("scan").result(), earlier).waitForFinished();
    const qint64 runsBefore = int64("SELECT COUNT(*) FROM runs").value_or(-1);
    const std::vector<std::pair<QString, QStringList>> cases = {
        { in + "/Organized", { in } },
        { dir.file("link") + "/Organized", { in } },
        { in + "/Organized", { dir.file("link") } },
        { in + "/sub/Organized", {} },
        { earlier + "/Sorted/Out", {} },
    };
    for (const auto& [root, scanned] : cases) {
        SCOPED_TRACE(root.toStdString());
        const Plan plan { Plan::newPlanID(), "2026-05-01T00:00:00Z", root, { e }, {} };
        try {
            // The last argument lists the scanned folders. These refusals carry code 1, unlike the
            // code 2 for a folder that cannot be made.
            Applier::apply(plan, root, *db, false, false, true, {}, {}, scanned);
            ADD_FAILURE() << "accepted";
        } catch (const AppError& error) {
            EXPECT_EQ(error.domain(), "Applier");
            EXPECT_EQ(error.code(), 1);
            EXPECT_TRUE(error.message().contains("lies inside") || error.message().contains("must lie outside"))
                << error.message().toStdString();
        }
        // Each refusal comes before the output folder is created, and none records a run.
        EXPECT_FALSE(QFileInfo::exists(root));
    }
    EXPECT_FALSE(QFileInfo::exists(earlier + "/Sorted"));
    EXPECT_EQ(int64("SELECT COUNT(*) FROM runs"), runsBefore);
    const Plan plan { Plan::newPlanID(), "2026-05-01T00:00:00Z", out, { e }, {} };
    // out lies outside both in and earlier, so it is accepted with in given as scanned.
    EXPECT_EQ(Applier::apply(plan, out, *db, false, false, true, {}, {}, { in }).copied, 1);
}

namespace {
// Puts another file under a name just after the applier renamed its copy there, as a file
// system does that takes two different names for one.
QString g_replaceAt;
QString g_replaceWith;
int g_movesBeforeReplace = 0;
// At a moved step, once g_movesBeforeReplace earlier moves have passed, renames g_replaceWith over
// g_replaceAt. The post-decrement counts those moves down, and clearing g_replaceAt makes it fire
// only once; with 0 it fires at the first move.
void replaceAfterMove(const char* step)
{
    if (std::string_view(step) != "moved" || g_replaceAt.isEmpty() || g_movesBeforeReplace-- > 0)
        return;
    ::rename(QFile::encodeName(g_replaceWith).constData(), QFile::encodeName(g_replaceAt).constData());
    g_replaceAt.clear();
}
} // namespace

TEST_F(ApplierTest, ANameThatNoLongerLeadsToTheVerifiedFileIsNoSuccess)
{
    struct Case {
        const char* what;
        bool copiedBefore; // so that the entry finds its copy in place and skips
    };
    // With copiedBefore, a is applied once first so that this run finds its copy and skips it. The
    // log is cleared so only this run's two rows remain.
    for (const Case c : { Case { "copy", false }, Case { "existing copy", true } }) {
        SCOPED_TRACE(c.what);
        QDir(out).removeRecursively();
        exec("DELETE FROM apply_log");
        // The flag goes into the file names, so each case has its own content.
        const PlanEntry a = source(QString("a%1.txt").arg(c.copiedBefore));
        const PlanEntry b = source(QString("b%1.txt").arg(c.copiedBefore));
        if (c.copiedBefore) {
            ASSERT_EQ(apply({ a }).copied, 1);
        }
        exec("DELETE FROM apply_log");
        // The other entry of the batch is renamed after it: its move is the moment a
        // normalising file system would replace this entry's file.
        const QString stranger = dir.file("stranger.txt");
        test::writeBytes(stranger, "another photo");
        g_replaceAt = out + "/" + a.dst;
        g_replaceWith = stranger;
        g_movesBeforeReplace = 0;
        ApplySteps::setObserver(replaceAfterMove);
        const ApplyReport r = apply({ a, b });
        ApplySteps::setObserver(nullptr);

        // a ends as an error, counted as neither copied nor skipped, while b succeeds with its own
        // content.
        EXPECT_EQ(r.errors, 1);
        EXPECT_EQ(r.copied + r.skipped, 1);
        const QList<LogRow> rows = logRows();
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[0].status, "error");
        EXPECT_TRUE(rows[0].error.contains("no longer holds the copy just verified")) << rows[0].error.toStdString();
        EXPECT_EQ(rows[1].status, "ok");
        EXPECT_EQ(readAll(out + "/" + b.dst), b.dst.section(u'/', 1).toUtf8());
    }
}

namespace {
// Puts a stranger's file under `g_occupy` at the applier's step `g_occupyAt`, as another
// program does meanwhile, or as a file system does that takes the copy's name for a name
// an earlier file holds.
QString g_occupy;
std::string g_occupyAt;
// Writes a stranger's file at g_occupy when the step named g_occupyAt is reached, then clears
// g_occupy so it acts once.
void occupyName(const char* step)
{
    if (g_occupy.isEmpty() || g_occupyAt != step)
        return;
    test::writeBytes(g_occupy, "a stranger's file");
    g_occupy.clear();
}
} // namespace

TEST_F(ApplierTest, TheFinalRenameNeverReplacesAnotherFile)
{
    struct Case {
        const char* step; // when the name is taken
        const char* name; // which name
    };
    const Case cases[] = {
        { "sidecar written", "a.txt" }, // before the sidecar takes its name
        { "sidecar written", "a.txt.json" }, { "sidecar", "a.txt" }, // between the sidecar's rename and the copy's
    };
    const PlanEntry a = source("a.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + c.name);
        QDir(out).removeRecursively();
        exec("DELETE FROM apply_log");
        g_occupy = out + "/Photos/" + c.name;
        g_occupyAt = c.step;
        ApplySteps::setObserver(occupyName);
        const ApplyReport r = apply({ a });
        ApplySteps::setObserver(nullptr);

        // The entry still counts as copied without error. The copy moves to a_001.txt with a
        // sidecar naming it, and the stranger's file is kept.
        EXPECT_EQ(r.copied, 1);
        EXPECT_EQ(r.errors, 0);
        EXPECT_EQ(readAll(out + "/Photos/" + c.name), "a stranger's file");
        EXPECT_EQ(readAll(out + "/Photos/a_001.txt"), "a.txt");
        EXPECT_EQ(sidecar("Photos/a_001.txt").value("dst").toString(), "Photos/a_001.txt");
        EXPECT_EQ(sidecar("Photos/a_001.txt").value("renderedName").toString(), "a_001");
        // Nothing else is left behind: no temporary file and no second sidecar.
        EXPECT_EQ(
            filesUnder(out), QStringList({ "Photos/" + QString(c.name), "Photos/a_001.txt", "Photos/a_001.txt.json" }));
        const QList<LogRow> rows = logRows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].status, "ok");
        EXPECT_EQ(text("SELECT dst_path FROM apply_log"), out + "/Photos/a_001.txt");
    }
}
