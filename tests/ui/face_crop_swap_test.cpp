// The people views' face crops read only the file the scan hashed: a photo swapped for a
// link to a file outside the scanned folder after the scan shows no picture.
#include "people_helpers.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "ui/people/face_crop_service.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <atomic>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tavik {
namespace {

using namespace tavik::test;

TEST(FaceCropSwap, AFileSwappedForALinkSinceTheScanGivesNoCrop)
{
    TempDir dir;
    auto state = bootedPeopleState();
    ASSERT_TRUE(state->database());
    QQmlEngine engine;
    FaceCropService* crops = faceCropServiceOf(engine, state.get());
    ASSERT_TRUE(crops);
    FaceCropService& service = *crops;

    QDir(dir.path()).mkpath(QStringLiteral("scan"));
    writeImage(dir.file(QStringLiteral("scan/kept.jpg")), { .width = 400, .height = 300 });
    writeImage(dir.file(QStringLiteral("scan/swapped.jpg")), { .width = 300, .height = 400 });
    writeImage(dir.file(QStringLiteral("secret.jpg")), { .width = 400, .height = 300, .noise = true });
    finish(state->scanFolder(dir.file(QStringLiteral("scan"))));
    ASSERT_EQ(state->library().size(), 2);
    const QString swapped = dir.file(QStringLiteral("scan/swapped.jpg"));
    ASSERT_TRUE(QFile::remove(swapped));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file(QStringLiteral("secret.jpg"))).constData(),
                  QFile::encodeName(swapped).constData()),
        0);

    for (const LibraryItem& item : state->library()) {
        std::atomic<int> answered = 0;
        bool shown = false;
        service.request(item.id, FaceBBox { 0.2, 0.2, 0.3, 0.3 }, 80, [&](QImage image) {
            shown = !image.isNull();
            ++answered;
        });
        ASSERT_TRUE(spinUntil([&] { return answered == 1; }));
        EXPECT_EQ(shown, item.sourcePath != swapped) << item.sourcePath.toStdString();
    }
}

} // namespace
} // namespace tavik
