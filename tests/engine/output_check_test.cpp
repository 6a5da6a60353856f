// The one check of an output folder: what it refuses, with which sentence, and that asking
// makes nothing.
#include "engine/plan/output_check.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tavik {
namespace {

// Lists every entry below the folder, hidden and system ones included, and sorts them, so two
// snapshots match only if nothing was made or removed.
QStringList entriesUnder(const QString& folder)
{
    QStringList all;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        all.append(it.next());
    all.sort();
    return all;
}

TEST(OutputCheck, RefusesEachFolderWithItsSentenceAndMakesNothing)
{
    test::TempDir dir;
    const QString first = dir.file(QStringLiteral("First"));
    const QString last = dir.file(QStringLiteral("Last"));
    QDir().mkpath(first + QStringLiteral("/Sorted"));
    QDir().mkpath(last);
    // A destination reached through this link lies inside First, so the check must resolve links
    // before comparing it with the scanned folders.
    QFile::link(first + QStringLiteral("/Sorted"), dir.file(QStringLiteral("link-into-first")));
    test::writeBytes(dir.file(QStringLiteral("display")), "a file");
    // The target never exists, so making a folder below the link fails with "No such file or
    // directory".
    QFile::link(dir.file(QStringLiteral("gone")), dir.file(QStringLiteral("dangling")));
    // Every folder the library scanned counts, not only the last one.
    const QStringList scanned = { last, first };

    // The expected sentences are built here so that each case states which scanned folder its
    // refusal names.
    const auto outside = [](const QString& scannedFolder) {
        return QStringLiteral("The destination must lie outside the ingested folder %1.").arg(scannedFolder);
    };
    const auto cannotCreate = [](const QString& folder, const char* reason) {
        return QStringLiteral("Tavik cannot create %1: %2").arg(folder, QString::fromUtf8(reason));
    };
    const QString notAbsolute = QStringLiteral("The destination must be an absolute folder path.");
    struct Case {
        QString folder;
        std::optional<QString> refusal;
    };
    // Relative, resource-style and tilde paths are not absolute. Paths inside a scanned folder are
    // refused, including those reached through "..", a link, or the folder itself. First-other
    // shares only a name prefix with First and is accepted. A regular file or a dangling link on
    // the path gives the system's error text.
    const Case cases[] = {
        { QStringLiteral("Organized"), notAbsolute },
        { QStringLiteral(":/Organized"), notAbsolute },
        { QStringLiteral("~/Organized"), notAbsolute },
        { dir.file(QStringLiteral("Out")), std::nullopt },
        { dir.file(QStringLiteral("Out/deeper/still")), std::nullopt },
        { last + QStringLiteral("/Organized"), outside(last) },
        { first + QStringLiteral("/Sorted/Out"), outside(first) },
        { first, outside(first) },
        { dir.file(QStringLiteral("First/../Last/x")), outside(last) },
        { dir.file(QStringLiteral("link-into-first/Out")), outside(first) },
        { dir.file(QStringLiteral("First-other")), std::nullopt },
        { dir.file(QStringLiteral("display")), cannotCreate(dir.file(QStringLiteral("display")), "Not a directory") },
        { dir.file(QStringLiteral("display/out")),
            cannotCreate(dir.file(QStringLiteral("display/out")), "Not a directory") },
        { dir.file(QStringLiteral("dangling/out")),
            cannotCreate(dir.file(QStringLiteral("dangling/out")), "No such file or directory") },
    };
    // The tree is captured before any case runs and compared at the end, so no case may create a
    // folder.
    const QStringList before = entriesUnder(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(OutputCheck::refusal(c.folder, scanned), c.refusal);
    }
    // A folder that holds a scanned folder is refused as well; alone it takes files.
    EXPECT_EQ(OutputCheck::refusal(dir.path(), scanned), outside(last));
    // With no scanned folders the same path is accepted.
    EXPECT_EQ(OutputCheck::refusal(dir.path(), {}), std::nullopt);
    EXPECT_EQ(entriesUnder(dir.path()), before) << "the check made or left something";
}

// Permissions say nothing for root, and /proc takes no new entry for anyone: the check
// tries, so it refuses there whoever runs it. Folders a plain user cannot write are
// refused from their permissions too.
TEST(OutputCheck, TriesWhetherTheFolderTakesANewFile)
{
    // Root cannot create entries in /proc either, so this refusal can only come from actually
    // trying; the attempt must not leave the entry behind.
    const auto procRefusal = OutputCheck::refusal(QStringLiteral("/proc/tavik-out"), {});
    ASSERT_TRUE(procRefusal.has_value());
    EXPECT_TRUE(procRefusal->startsWith(QStringLiteral("Tavik cannot create /proc/tavik-out: ")))
        << procRefusal->toStdString();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/tavik-out")));
    // /proc/self exists but takes no new file, which gives the "cannot write to" wording instead
    // of "cannot create".
    const auto selfRefusal = OutputCheck::refusal(QStringLiteral("/proc/self"), {});
    ASSERT_TRUE(selfRefusal.has_value());
    EXPECT_TRUE(selfRefusal->startsWith(QStringLiteral("Tavik cannot write to /proc/self: ")))
        << selfRefusal->toStdString();

    // Root ignores permission bits, so the read-only cases below would be accepted and are
    // skipped.
    if (::geteuid() == 0)
        return;
    test::TempDir dir;
    const QString readOnly = dir.file(QStringLiteral("ro-out"));
    QDir().mkpath(readOnly);
    // Owner read and search only: entries in the folder can be listed but no new file can be
    // added.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(OutputCheck::refusal(readOnly, {}),
        QStringLiteral("Tavik cannot write to %1: Permission denied").arg(readOnly));
    // A missing subfolder of the read-only folder gets the "cannot create" wording, while the
    // existing folder got "cannot write to".
    EXPECT_EQ(OutputCheck::refusal(readOnly + QStringLiteral("/sub"), {}),
        QStringLiteral("Tavik cannot create %1/sub: Permission denied").arg(readOnly));
    // Write permission is restored so the temporary folder can be removed; the folder must also be
    // empty, with nothing left from the check's attempt.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(entriesUnder(readOnly), QStringList());
}

} // namespace
} // namespace tavik
