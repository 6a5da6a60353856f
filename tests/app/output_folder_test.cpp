#include "app/state/output_folder.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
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
    EXPECT_FALSE(OutputFolder::overlaps(QStringLiteral("/a/bc"), QStringLiteral("/a/b")));
}
