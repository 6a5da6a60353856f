// What a scan saw of a file at one of its other paths (an alias), kept with the alias and
// taken by the record when it moves there.

#include "store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

QStringList aliasRows(StoreFixture& f)
{
    return await(f.db->read([](Connection& c) {
        QStringList out;
        for (const Row& row : c.fetchAll(QStringLiteral("SELECT * FROM file_aliases ORDER BY id"))) {
            QStringList values;
            for (int i = 0; i < row.columnCount(); ++i)
                values << Row::toText(row.at(i)).value_or(QStringLiteral("NULL"));
            out << values.join(u'|');
        }
        return out;
    }));
}

} // namespace

TEST(AliasIdentity, AliasesOfTheVersionBeforeKeepTheirRowsAndGainUnknownIdentities)
{
    StoreFixture f;
    const qint64 file = f.addFile(QStringLiteral("/scans1/x.jpg"), 1);
    f.addFile(QStringLiteral("/scans2/x.jpg"), 1);
    for (const char* column : { "device", "inode", "scan_run" })
        f.exec(QStringLiteral("ALTER TABLE file_aliases DROP COLUMN ") + QString::fromLatin1(column));
    f.exec(QStringLiteral("DELETE FROM tavik_migrations WHERE identifier = 'addAliasIdentity'"));
    const QStringList before = aliasRows(f);
    ASSERT_EQ(before.size(), 1);

    f.db.reset();
    f.db = AppDatabase::open(f.path);
    EXPECT_EQ(aliasRows(f), QStringList { before[0] + QStringLiteral("|NULL|NULL|NULL") });

    // Moved to an alias no scan has seen since: the record's identity is unknown there too,
    // never the one of the path it left.
    const qint64 run = await(f.db->startRun(QStringLiteral("scan")));
    await(f.db->setRunRoot(run, QStringLiteral("/scans1")));
    await(f.db->recordIdentities(run, { { file, QStringLiteral("/scans1/x.jpg"), { 7, 70, 10, 1 } } }));
    f.addFile(QStringLiteral("/scans1/x.jpg"), 2); // other content at its own path
    EXPECT_EQ(await(f.db->recordedFile(file))->path, QStringLiteral("/scans2/x.jpg"));
    EXPECT_EQ(f.int64(QStringLiteral("SELECT count(*) FROM files WHERE id=? AND device IS NULL AND inode IS NULL "
                                     "AND scan_run IS NULL"),
                  { file }),
        1);
}

TEST(AliasIdentity, ARecordMovedToAnAliasTakesTheAliassIdentityAndScanRun)
{
    StoreFixture f;
    const qint64 file = f.addFile(QStringLiteral("/scans1/x.jpg"), 1);
    f.addFile(QStringLiteral("/scans2/x.jpg"), 1);
    const qint64 run1 = await(f.db->startRun(QStringLiteral("scan")));
    await(f.db->setRunRoot(run1, QStringLiteral("/scans1")));
    await(f.db->recordIdentities(run1, { { file, QStringLiteral("/scans1/x.jpg"), { 7, 70, 10, 1 } } }));
    const qint64 run2 = await(f.db->startRun(QStringLiteral("scan")));
    await(f.db->setRunRoot(run2, QStringLiteral("/scans2")));
    const FileIdentity copy { 8, 80, 10, 2 };
    await(f.db->recordIdentities(run2, { { file, QStringLiteral("/scans2/x.jpg"), copy } }));
    // The record itself is untouched by what was seen at its alias.
    EXPECT_EQ(await(f.db->recordedFile(file)),
        (RecordedFile { QStringLiteral("/scans1/x.jpg"), QStringLiteral("/scans1"), FileIdentity { 7, 70, 10, 1 } }));

    f.addFile(QStringLiteral("/scans1/x.jpg"), 2);
    EXPECT_EQ(await(f.db->recordedFile(file)),
        (RecordedFile { QStringLiteral("/scans2/x.jpg"), QStringLiteral("/scans2"), copy }));
    EXPECT_EQ(f.int64(QStringLiteral("SELECT count(*) FROM file_aliases")), 0);
}
