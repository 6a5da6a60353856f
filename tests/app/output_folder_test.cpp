#include "app/state/output_folder.h"
#include "engine/plan/output_check.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tavik;

TEST(OutputFolder, OrganizedBesideTheScannedFolder)
{
    EXPECT_EQ(OutputFolder::defaultFor(QStringLiteral("/Users/x/Scans")), QStringLiteral("/Users/x/Organized"));
    EXPECT_EQ(OutputFolder::defaultFor(QStringLiteral("/Users/x/Scans/")), QStringLiteral("/Users/x/Organized"));
}

TEST(OutputFolder, NoneWhenItWouldOverlapTheScannedFolder)
{
    test::TempDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Organized/deep"));
    QFile::link(dir.file(QStringLiteral("Organized/deep")), dir.file(QStringLiteral("toDeep")));
    QFile::link(dir.path(), dir.file(QStringLiteral("toSelf")));

    const std::vector<QString> refused = {
        QStringLiteral("/"), // "/Organized" would lie inside it
        dir.file(QStringLiteral("Organized")), // the same folder
        dir.file(QStringLiteral("Organized/deep/..")), // the same folder once normalised
        dir.file(QStringLiteral("toDeep")), // "Organized" would contain the scanned folder
        dir.file(QStringLiteral("toSelf")), // "Organized" would lie inside the scanned folder
    };
    for (const auto& scanned : refused) {
        SCOPED_TRACE(scanned.toStdString());
        EXPECT_FALSE(OutputFolder::defaultFor(scanned).has_value());
    }
    EXPECT_FALSE(OutputCheck::overlaps(QStringLiteral("/a/bc"), QStringLiteral("/a/b")));
}

// Whether the copies could land in a folder, told by the check before anything is made, and
// making it, in one sentence. A folder under a regular file can never be made, whoever runs
// the tests.
TEST(OutputFolder, TheCheckAndTheMakingGiveOneSentence)
{
    test::TempDir dir;
    QFile file(dir.file(QStringLiteral("a-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        QString folder;
        std::optional<QString> problem;
    };
    const Case cases[] = {
        { dir.path(), std::nullopt },
        { dir.file(QStringLiteral("new/and/deeper")), std::nullopt },
        { dir.file(QStringLiteral("a-file/Organized")),
            QStringLiteral("Tavik cannot create %1: Not a directory")
                .arg(dir.file(QStringLiteral("a-file/Organized"))) },
        { dir.file(QStringLiteral("a-file/x/y")),
            QStringLiteral("Tavik cannot create %1: Not a directory").arg(dir.file(QStringLiteral("a-file/x/y"))) },
        { dir.file(QStringLiteral("a-file")),
            QStringLiteral("Tavik cannot create %1: Not a directory").arg(dir.file(QStringLiteral("a-file"))) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(OutputCheck::refusal(c.folder, {}), c.problem);
        if (c.folder != dir.path() && !QFileInfo(c.folder).isFile()) {
            EXPECT_FALSE(QFileInfo::exists(c.folder)) << "looking made nothing";
        }
        EXPECT_EQ(OutputFolder::prepare(c.folder), c.problem);
        EXPECT_EQ(QFileInfo(c.folder).isDir(), !c.problem.has_value());
    }
}
