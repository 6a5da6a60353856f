// Files recorded before scanned folders and identities were kept: opened by their path as
// then, taken only when their content is the one recorded, and from then on reached from a
// folder without a link below it.

#include "model/errors.h"
#include "store_helpers.h"
#include "support/test_images.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A library of the version before: disk/photos holds the photos, reached through the link
// home/linked -> ../disk, as a second disk linked into a home folder is.
struct Upgraded : StoreFixture {
    QString home = dir.file(QStringLiteral("home"));
    QString photos = home + QStringLiteral("/linked/photos");

    Upgraded()
    {
        QDir(dir.path()).mkpath(QStringLiteral("disk/photos"));
        QDir(dir.path()).mkpath(QStringLiteral("home"));
        EXPECT_EQ(::symlink("../disk", QFile::encodeName(home + QStringLiteral("/linked")).constData()), 0);
    }

    // A row as the version before recorded it: path and hash, no identity, no scan run.
    qint64 recordBefore(const QString& name, const QByteArray& bytes, const QByteArray& recorded)
    {
        writeBytes(dir.file(QStringLiteral("disk/photos/") + name), bytes);
        return await(db->upsertFile(sha256(recorded), photos + u'/' + name, recorded.size(), 1, QStringLiteral("jpg"),
            std::nullopt, QStringLiteral("2025-01-01T00:00:00Z"), std::nullopt));
    }

    qint64 scanRun(const QString& root)
    {
        const qint64 run = await(db->startRun(QStringLiteral("scan")));
        await(db->setRunRoot(run, root));
        return run;
    }

    // What a reader gets: the bytes, or the AppError code.
    std::variant<QByteArray, int> readAsReaders(qint64 file)
    {
        try {
            return SafeOpen::recorded(*await(db->recordedFile(file))).readAll();
        } catch (const AppError& e) {
            return e.code();
        }
    }

    bool hasIdentity(qint64 file)
    {
        return int64(QStringLiteral("SELECT count(*) FROM files WHERE id=? AND device IS NOT NULL AND "
                                    "inode IS NOT NULL AND scan_run IS NOT NULL"),
                   { file })
            == 1;
    }
};

} // namespace

TEST(RecordedBefore, APhotoUnderALinkedFolderIsReadWhenItIsTheFileRecordedAndKeepsItsFolder)
{
    Upgraded f;
    const qint64 a = f.recordBefore(QStringLiteral("a.jpg"), "photo a", "photo a");
    EXPECT_EQ(f.readAsReaders(a), (std::variant<QByteArray, int>(QByteArray("photo a"))));
    ASSERT_TRUE(f.hasIdentity(a));
    // No scanned folder holds it: its own folder as named, reached through the link as the
    // person's scan would have reached it.
    const std::optional<RecordedFile> stored = await(f.db->recordedFile(a));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->scanRoot, f.photos);
    EXPECT_TRUE(stored->identity);

    // Kept in the store: after a restart it is a row like any scanned one.
    f.db.reset();
    f.db = AppDatabase::open(f.path);
    EXPECT_EQ(await(f.db->recordedFile(a)), stored);
    EXPECT_EQ(f.readAsReaders(a), (std::variant<QByteArray, int>(QByteArray("photo a"))));
    // A second file of that folder shares its run.
    const qint64 b = f.recordBefore(QStringLiteral("b.jpg"), "photo b", "photo b");
    EXPECT_EQ(f.readAsReaders(b), (std::variant<QByteArray, int>(QByteArray("photo b"))));
    EXPECT_EQ(f.int64(QStringLiteral("SELECT count(DISTINCT scan_run) FROM files")), 1);
}

TEST(RecordedBefore, TheNewestScannedFolderHoldingItIsItsRootAndALinkBelowOneStaysRefused)
{
    Upgraded f;
    f.scanRun(f.home + QStringLiteral("/linked"));
    const qint64 newest = f.scanRun(f.photos);
    f.scanRun(f.dir.file(QStringLiteral("elsewhere")));
    const qint64 held = f.recordBefore(QStringLiteral("a.jpg"), "photo a", "photo a");
    EXPECT_EQ(f.readAsReaders(held), (std::variant<QByteArray, int>(QByteArray("photo a"))));
    EXPECT_EQ(f.int64(QStringLiteral("SELECT scan_run FROM files WHERE id=?"), { held }), newest);

    // Content that is not the one recorded, and a file reached only through a link below a
    // scanned folder (which no scan of that folder follows): changed since the scan, and
    // the store keeps nothing of them.
    const qint64 edited = f.recordBefore(QStringLiteral("b.jpg"), "edited", "photo b");
    f.scanRun(f.home);
    const qint64 belowLink = f.recordBefore(QStringLiteral("sub.jpg"), "photo c", "photo c");
    for (const qint64 file : { edited, belowLink }) {
        EXPECT_EQ(f.readAsReaders(file), (std::variant<QByteArray, int>(SafeOpen::kChangedSinceScan)));
        EXPECT_FALSE(f.hasIdentity(file));
    }
}
