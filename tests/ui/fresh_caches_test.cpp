// Start fresh empties the views' caches of pictures: the ids of the old library will name
// other files, and the memory is better given back.
#include "people_helpers.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "ui/people/face_crop_service.h"

#include <QQmlEngine>
#include <atomic>
#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace tavik::test;

TEST(FreshCaches, StartFreshEmptiesTheFaceCropCaches)
{
    TempDir dir;
    auto state = bootedPeopleState();
    ASSERT_TRUE(state->database());
    QQmlEngine engine;
    FaceCropService* crops = faceCropServiceOf(engine, state.get());
    ASSERT_TRUE(crops);
    FaceCropService& service = *crops;

    const QString photo = dir.file(QStringLiteral("face.jpg"));
    writeImage(photo, { .width = 400, .height = 300 });
    const qint64 file = addPhoto(*state->database(), photo);
    std::atomic<int> answered = 0;
    service.request(file, FaceBBox { 0.2, 0.2, 0.3, 0.3 }, 80, [&](QImage image) {
        EXPECT_FALSE(image.isNull());
        ++answered;
    });
    ASSERT_TRUE(spinUntil([&] { return answered == 1; }));
    ASSERT_GT(service.stats().cachedBytes, 0);
    ASSERT_GT(service.stats().cachedCropBytes, 0);

    finish(state->startFresh());
    EXPECT_EQ(service.stats().cachedBytes, 0);
    EXPECT_EQ(service.stats().cachedCropBytes, 0);
}

} // namespace
} // namespace tavik
