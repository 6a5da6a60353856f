// Which pixels a face thumbnail cuts out, how far it is scaled, how large a photo is decoded
// for it, and where the face outline sits on an aspect-filled picture.
#include "ui/people/face_crop.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavik {
namespace {

TEST(FaceCrop, CropRectWidensTheBoxAndStopsAtTheBorders)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::optional<FaceBBox> box;
        int width, height;
        QRect want;
    } cases[] = {
        { "worked example", FaceBBox { 0.5, 0.4, 0.1, 0.2 }, 3000, 2000, QRect(1440, 720, 420, 560) },
        { "no box: whole bitmap", std::nullopt, 640, 480, QRect(0, 0, 640, 480) },
        { "left and top border keep the full size", FaceBBox { 0.0, 0.0, 0.1, 0.1 }, 1000, 1000,
            QRect(0, 0, 140, 140) },
        { "right and bottom border cut it", FaceBBox { 0.9, 0.9, 0.1, 0.1 }, 1000, 1000, QRect(880, 880, 120, 120) },
        { "zero size: one pixel", FaceBBox { 0.5, 0.5, 0.0, 0.0 }, 100, 100, QRect(50, 50, 1, 1) },
        { "not a number: from the corner", FaceBBox { nan, nan, 0.1, 0.1 }, 100, 100, QRect(0, 0, 14, 14) },
        { "outside the bitmap: whole bitmap", FaceBBox { 2.0, 2.0, 0.1, 0.1 }, 100, 50, QRect(0, 0, 100, 50) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FaceCrop::cropRect(c.box, c.width, c.height), c.want) << c.what;
}

TEST(FaceCrop, OutputKeepsTwiceTheDisplaySizeAndNeverEnlarges)
{
    EXPECT_EQ(FaceCrop::outputSize({ 420, 560 }, 100), QSize(150, 200));
    EXPECT_EQ(FaceCrop::outputSize({ 4000, 3000 }, 56), QSize(112, 84));
    EXPECT_EQ(FaceCrop::outputSize({ 90, 60 }, 100), QSize(90, 60));
    EXPECT_EQ(FaceCrop::outputSize({ 10000, 1 }, 10), QSize(20, 1));
}

TEST(FaceCrop, DecodeSizeIsWhatTheCropNeeds)
{
    // A face a tenth of the photo wide at display size 100 needs 100 / 0.14 pixels.
    EXPECT_EQ(FaceCrop::decodeLongSide(FaceBBox { 0.2, 0.2, 0.1, 0.15 }, 100), 715);
    EXPECT_EQ(FaceCrop::decodeLongSide(std::nullopt, 220), 440);
    EXPECT_EQ(FaceCrop::decodeLongSide(FaceBBox { 0.2, 0.2, 0.0, 0.1 }, 100), 0); // any size: the file's own
    // The crop cut from that decode is as large as the output wants.
    const int side = FaceCrop::decodeLongSide(FaceBBox { 0.2, 0.2, 0.1, 0.1 }, 100);
    const QRect crop = FaceCrop::cropRect(FaceBBox { 0.2, 0.2, 0.1, 0.1 }, side, side);
    EXPECT_GE(crop.width(), 100);
    EXPECT_LE(crop.width(), 102);
}

TEST(FaceCrop, PictureIsPlacedAroundTheFaceAndTheOutlineFollows)
{
    const QSizeF frame(300, 220);
    struct Case {
        const char* what;
        FaceBBox box;
        QSizeF picture;
        QRectF placement;
        QRectF outline;
    } cases[] = {
        // Wide, scaled to the frame's height (440 x 220): a face left of the middle pulls the
        // picture right until its left edge meets the frame's.
        { "wide, face left", { 0.25, 0.4, 0.1, 0.2 }, { 880, 440 }, QRectF(0, 0, 440, 220),
            QRectF(0.25 * 440, 0.4 * 220, 0.1 * 440, 0.2 * 220) },
        // A face near the right edge, which the centred crop cut away: the picture moves left
        // as far as it can (140).
        { "wide, face right", { 0.8, 0.4, 0.1, 0.2 }, { 880, 440 }, QRectF(-140, 0, 440, 220),
            QRectF(-140 + 0.8 * 440, 0.4 * 220, 0.1 * 440, 0.2 * 220) },
        // A face in the corner stays whole.
        { "wide, face in the corner", { 0.0, 0.0, 0.05, 0.1 }, { 880, 440 }, QRectF(0, 0, 440, 220),
            QRectF(0, 0, 22, 22) },
        // Wide, face in the middle: centred as before, 70 cut on each side.
        { "wide, face centred", { 0.45, 0.4, 0.1, 0.2 }, { 880, 440 }, QRectF(-70, 0, 440, 220),
            QRectF(-70 + 0.45 * 440, 0.4 * 220, 0.1 * 440, 0.2 * 220) },
        // Tall, scaled to the frame's width (300 x 600): the face's centre (0.5 down) is the
        // middle, 190 cut above and below.
        { "tall", { 0.25, 0.4, 0.1, 0.2 }, { 200, 400 }, QRectF(0, -190, 300, 600),
            QRectF(0.25 * 300, -190 + 0.4 * 600, 0.1 * 300, 0.2 * 600) },
        // Tall, face at the top: the picture's top edge meets the frame's.
        { "tall, face high", { 0.4, 0.05, 0.2, 0.1 }, { 200, 400 }, QRectF(0, 0, 300, 600),
            QRectF(0.4 * 300, 0.05 * 600, 0.2 * 300, 0.1 * 600) },
    };
    for (const auto& c : cases) {
        const QRectF placed = FaceCrop::placementInFrame(c.box, c.picture, frame);
        const QRectF got = FaceCrop::outlineInFrame(c.box, c.picture, frame);
        for (const auto& [have, want] : { std::pair { placed, c.placement }, std::pair { got, c.outline } }) {
            EXPECT_NEAR(have.x(), want.x(), 1e-9) << c.what;
            EXPECT_NEAR(have.y(), want.y(), 1e-9) << c.what;
            EXPECT_NEAR(have.width(), want.width(), 1e-9) << c.what;
            EXPECT_NEAR(have.height(), want.height(), 1e-9) << c.what;
        }
    }
    // Without a face the picture is centred; no picture yet, no placement and no outline.
    EXPECT_EQ(FaceCrop::placementInFrame(std::nullopt, { 880, 440 }, frame), QRectF(-70, 0, 440, 220));
    EXPECT_EQ(FaceCrop::placementInFrame(std::nullopt, { 0, 0 }, frame), QRectF());
    EXPECT_EQ(FaceCrop::outlineInFrame({ 0.25, 0.4, 0.1, 0.2 }, { 0, 0 }, frame), QRectF());
}

} // namespace
} // namespace tavik
