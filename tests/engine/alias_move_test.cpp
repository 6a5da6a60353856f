// A record whose own path now holds other content moves to another of its copies, and is
// then reached there as the file it is.

#include "ingest_helpers.h"
#include "model/errors.h"
#include "store/app_database.h"
#include "support/test_images.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(AliasMove, ARecordMovedToItsCopyIsReadThereAsTheFileItIs)
{
    IngestFixture f;
    QDir(f.sourceRoot()).mkpath("Scans1");
    QDir(f.sourceRoot()).mkpath("Scans2");
    writeImage(f.source("Scans1/x.jpg"));
    ASSERT_TRUE(QFile::copy(f.source("Scans1/x.jpg"), f.source("Scans2/x.jpg")));
    const auto first = f.ingestor().scan(f.source("Scans1"), f.progress(), f.stop.get_token());
    ASSERT_EQ(first.size(), 1);
    const qint64 record = first[0].id;
    f.ingestor().scan(f.source("Scans2"), f.progress(), f.stop.get_token());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM file_aliases"), 1);

    // Scans1/x.jpg edited and scanned again: the record lets go of it for its copy.
    ImageOptions edited;
    edited.width = 24;
    writeImage(f.source("Scans1/x.jpg"), edited);
    f.ingestor().scan(f.source("Scans1"), f.progress(), f.stop.get_token());

    const std::optional<RecordedFile> moved = f.db->recordedFile(record).result();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->path, f.source("Scans2/x.jpg"));
    EXPECT_EQ(moved->scanRoot, f.source("Scans2"));
    try {
        EXPECT_EQ(SafeOpen::recorded(*moved).readAll(), contentOf(f.source("Scans2/x.jpg")));
    } catch (const AppError& e) {
        ADD_FAILURE() << e.message().toStdString();
    }
}
