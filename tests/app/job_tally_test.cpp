// What a job that ended did not do: the counts taken from its last progress add up to its
// files, and the one text the hub, the people sheet and the log share.
#include "app/state/job_tally.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

IngestProgress ingestEnd(qint64 processed, qint64 total)
{
    return IngestProgress { IngestPhase::Done, processed, total, QStringLiteral("x"), std::nullopt };
}

TEST(JobTally, CountsAddUpToTheJobsFiles)
{
    // A finished scan: 55 recorded of 56 files tried, a folder named like a photo unread.
    IngestProgress scan = ingestEnd(55, 55);
    scan.notRecorded = 1;
    scan.unreadPaths = 1;
    // A stopped scan: 10 recorded, 1 not, of 40 files found.
    IngestProgress stoppedScan = ingestEnd(10, 40);
    stoppedScan.notRecorded = 1;
    // A classification of 6: 2 labelled, 3 answers not read, 1 file unread.
    IngestProgress classify = ingestEnd(6, 6);
    classify.readable = 2;
    classify.unreadable = 3;
    // Stopped at 16 of 71 with 2 files unread.
    IngestProgress stoppedClassify = ingestEnd(16, 71);
    stoppedClassify.readable = 16;
    const struct {
        const char* name;
        JobTally got, want;
    } rows[] = {
        { "scan", JobTallies::ofScan(scan, false), { 56, 55, 0, 1, 0, 1, false } },
        { "stopped scan", JobTallies::ofScan(stoppedScan, true), { 40, 10, 0, 1, 29, 0, true } },
        { "classify", JobTallies::ofClassify(classify, false), { 6, 2, 3, 1, 0, 0, false } },
        { "stopped classify", JobTallies::ofClassify(stoppedClassify, true), { 71, 16, 0, 0, 55, 0, true } },
        { "faces stopped", JobTallies::ofFaces({ 16, 71, QStringLiteral("Canceled"), true, 2 }),
            { 71, 14, 0, 2, 55, 0, true } },
        { "faces done", JobTallies::ofFaces({ 96, 96, QStringLiteral("Indexed"), false, 0 }),
            { 96, 96, 0, 0, 0, 0, false } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, row.want);
        EXPECT_EQ(row.got.done + row.got.noLabel + row.got.notRead + row.got.left, row.got.files);
    }
}

TEST(JobTally, TextsCountEveryFileWithItsPlural)
{
    const struct {
        QString got;
        const char* want;
    } rows[] = {
        { JobTallies::scanText({ 56, 55, 0, 1, 0, 1, false }),
            "1 of 56 files could not be recorded. 1 path could not be read." },
        { JobTallies::scanText({ 1, 0, 0, 1, 0, 2, false }),
            "1 of 1 file could not be recorded. 2 paths could not be read." },
        { JobTallies::scanText({ 40, 10, 0, 0, 30, 0, true }), "The scan was stopped with 30 of 40 files left." },
        { JobTallies::scanText({ 5, 5, 0, 0, 0, 0, false }), "" },
        { JobTallies::classifyText({ 6, 2, 4, 0, 0, 0, false }),
            "Classification: 2 of 6 photos labelled, 4 got no label (the model's answer could not be read)." },
        { JobTallies::classifyText({ 71, 16, 0, 2, 53, 0, true }),
            "Classification: 16 of 71 photos labelled, 2 could not be read, 53 left (stopped)." },
        { JobTallies::classifyText({ 1, 1, 0, 0, 0, 0, false }), "" },
        { JobTallies::facesText({ 96, 45, 0, 2, 49, 0, true }),
            "Face detection: 45 of 96 photos searched, 2 could not be read, 49 left (stopped)." },
        { JobTallies::facesText({ 1, 0, 0, 1, 0, 0, false }),
            "Face detection: 0 of 1 photo searched, 1 could not be read." },
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.got, QString::fromUtf8(row.want));
}

} // namespace
} // namespace tavik
