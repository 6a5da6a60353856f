// The painters' shared helpers: continuous corners and the box blur behind the glows.
#include "ui/design/blur.h"
#include "ui/design/continuous_corners.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

namespace tavik::design {
namespace {

TEST(ContinuousCorners, StayInTheRectAndMeetTheCircularCornerAtItsMiddle)
{
    const QRectF rect(10, 20, 200, 100);
    for (qreal radius : { 0.0, 8.0, 30.0, 50.0, 400.0 }) {
        const QPainterPath path = continuousRoundedRect(rect, radius);
        const QRectF bounds = path.boundingRect();
        EXPECT_NEAR(bounds.left(), rect.left(), 1e-6) << radius;
        EXPECT_NEAR(bounds.top(), rect.top(), 1e-6) << radius;
        EXPECT_NEAR(bounds.right(), rect.right(), 1e-6) << radius;
        EXPECT_NEAR(bounds.bottom(), rect.bottom(), 1e-6) << radius;
        EXPECT_TRUE(path.contains(rect.center())) << radius;
    }
    // A corner of radius 30 leaves its edges 1.6 x 30 from the corner and at 45 degrees
    // passes through the circular corner's point.
    const QPainterPath corner = continuousRoundedRect(rect, 30);
    EXPECT_TRUE(corner.contains(QPointF(rect.left() + 48.5, rect.top() + 0.05)));
    const qreal diagonal = 30 * (1 - std::sqrt(0.5));
    EXPECT_TRUE(corner.contains(QPointF(rect.left() + diagonal + 0.3, rect.top() + diagonal + 0.3)));
    EXPECT_FALSE(corner.contains(QPointF(rect.left() + diagonal - 0.3, rect.top() + diagonal - 0.3)));
    // A capsule keeps semicircular ends: its 45 degree point lies on the circle.
    const QPainterPath capsule = continuousCapsule(rect);
    const QPointF onCircle(rect.left() + 50 - 50 * std::sqrt(0.5), rect.top() + 50 - 50 * std::sqrt(0.5));
    EXPECT_TRUE(capsule.contains(onCircle + QPointF(0.3, 0.3)));
    EXPECT_FALSE(capsule.contains(onCircle - QPointF(0.3, 0.3)));
}

TEST(BoxBlur, SpreadsLikeAGaussianAndKeepsCoverage)
{
    QImage image(201, 201, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(90, 90, 21, 21, Qt::white);
    auto alphaSum = [](const QImage& img) {
        qint64 sum = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                sum += qAlpha(img.pixel(x, y));
        return sum;
    };
    const qint64 before = alphaSum(image);
    const qreal sigma = 8;
    boxBlur(image, sigma);
    EXPECT_NEAR(double(alphaSum(image)), double(before), before * 0.02);

    // The spread along the middle row: the square's own variance plus sigma squared.
    double total = 0, moment = 0;
    for (int x = 0; x < 201; ++x) {
        const double a = qAlpha(image.pixel(x, 100));
        total += a;
        moment += a * (x - 100) * (x - 100);
    }
    const double expected = std::sqrt(sigma * sigma + (21.0 * 21.0 - 1) / 12);
    EXPECT_NEAR(std::sqrt(moment / total), expected, expected * 0.08);
    // Premultiplied colour stays white where it is opaque enough to tell.
    const QRgb centre = image.pixel(100, 100);
    EXPECT_NEAR(qRed(centre), qAlpha(centre), 2);
}

} // namespace
} // namespace tavik::design
