// Sources edited in place after a scan, with and without another path that still holds
// the recorded content: what the plan copies from, what the apply logs, and what a rescan
// records.

#include "engine/plan/applier.h"
#include "engine/plan/plan_builder.h"
#include "ingest_helpers.h"
#include "plan_store_helpers.h"
#include "support/test_images.h"

#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

struct Outcome {
    qint64 copied = 0;
    qint64 errors = 0;
    QStringList errorTexts;
};

Outcome applyInto(IngestFixture& f, const Plan& plan, const QString& out)
{
    const qint64 rowsBefore = f.count("SELECT COUNT(*) FROM apply_log");
    const ApplyReport r = Applier::apply(plan, out, *f.db, false, false, false, {});
    Outcome o { r.copied, r.errors, {} };
    for (const QString& row : f.rows(QString("SELECT error FROM apply_log WHERE status = 'error' AND id > %1")
                                         .arg(rowsBefore)))
        o.errorTexts.append(row);
    return o;
}

Plan planOf(IngestFixture& f)
{
    // Every file planned for copying, whatever the model said.
    f.db->write([](Connection& c) {
            c.execute("DELETE FROM review_actions");
            c.execute("INSERT INTO review_actions(file_id, action, category, actor, created_at) "
                      "SELECT id, 'accept', 'photo', 'app', '2026-05-02T00:00:00Z' FROM files");
        })
        .waitForFinished();
    return PlanBuilder::buildPlan(*f.db, Thresholds {}, f.dir.file("out"), false).result();
}

void scan(IngestFixture& f)
{
    f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
}

} // namespace

TEST(ChangedSources, AnEditedSourceIsCopiedFromAPathThatStillHoldsItsContentOrIsOneErrorUntilTheRescan)
{
    enum class Other { None, Copy, HardLink };
    struct Case {
        const char* what;
        Other other;
        bool copiedBeforeRescan; // the recorded content is still somewhere
    };
    const Case cases[] = {
        { "copy elsewhere", Other::Copy, true },
        { "no other path", Other::None, false },
        { "hard link", Other::HardLink, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IngestFixture f;
        const QString a = f.source("a.jpg");
        const QString other = f.source("copies/a.jpg");
        writeBytes(a, "original");
        QDir().mkpath(f.source("copies"));
        if (c.other == Other::Copy)
            writeBytes(other, "original");
        if (c.other == Other::HardLink) {
            ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(other).constData()), 0);
        }
        scan(f);
        const qint64 original = f.count("SELECT id FROM files");

        // Edited in place: the same file gets new bytes (and so does every hard link of it).
        {
            QFile file(a);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.write("edited since the scan, longer");
        }

        const Plan before = planOf(f);
        ASSERT_EQ(before.entries.size(), 1);
        const Outcome first = applyInto(f, before, f.dir.file("out1"));
        if (c.copiedBeforeRescan) {
            EXPECT_EQ(before.entries[0].src, other);
            EXPECT_EQ(first.copied, 1);
            EXPECT_EQ(first.errors, 0);
            EXPECT_EQ(readAll(f.dir.file("out1/Photos/photo.jpg")), "original");
        } else {
            EXPECT_EQ(first.copied, 0);
            ASSERT_EQ(first.errorTexts.size(), 1);
            EXPECT_TRUE(first.errorTexts[0].contains("no path of this file holds its recorded content"))
                << first.errorTexts[0].toStdString();
        }

        // The rescan records the new content as a new file; the old record stays present
        // only while some path still holds its content.
        scan(f);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM files"), 2);
        EXPECT_EQ(f.count(QString("SELECT missing FROM files WHERE id = %1").arg(original)),
            c.copiedBeforeRescan ? 0 : 1);
        const Plan after = planOf(f);
        EXPECT_EQ(after.entries.size(), c.copiedBeforeRescan ? 2 : 1);
        const Outcome second = applyInto(f, after, f.dir.file("out2"));
        EXPECT_EQ(second.errors, 0) << second.errorTexts.join("; ").toStdString();
        EXPECT_EQ(second.copied, after.entries.size());
    }
}
