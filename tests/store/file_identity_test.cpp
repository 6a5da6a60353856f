// What a scan saw of each file, kept for whoever opens the file after a restart.

#include "store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

TEST(FileIdentity, TheScannedFolderAndIdentityOfAFileOutliveTheStore)
{
    StoreFixture f;
    const qint64 file = f.addFile(QStringLiteral("/scan/a.jpg"), 1);
    const qint64 legacy = f.addFile(QStringLiteral("/old/b.jpg"), 2);
    f.addFile(QStringLiteral("/scan/copy/a.jpg"), 1); // an alias of the first
    const qint64 run = await(f.db->startRun(QStringLiteral("scan")));
    await(f.db->setRunRoot(run, QStringLiteral("/scan")));
    const FileIdentity own { 7, 70, 10, 1234 };
    await(f.db->recordIdentities(run,
        { { file, QStringLiteral("/scan/a.jpg"), own },
            // Seen at its alias: another file on the disk, which says nothing of the own path.
            { file, QStringLiteral("/scan/copy/a.jpg"), { 7, 71, 10, 99 } } }));

    f.db.reset();
    f.db = AppDatabase::open(f.path);
    EXPECT_EQ(await(f.db->recordedFile(file)),
        (RecordedFile { QStringLiteral("/scan/a.jpg"), QStringLiteral("/scan"), own }));
    // Recorded before identities were kept: the path alone.
    EXPECT_EQ(
        await(f.db->recordedFile(legacy)), (RecordedFile { QStringLiteral("/old/b.jpg"), std::nullopt, std::nullopt }));
    EXPECT_EQ(await(f.db->recordedFile(999)), std::nullopt);
}
