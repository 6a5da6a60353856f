// FaceThumb over a "face" provider whose answers the test releases one by one, judged by
// what the window draws: the placeholder until the crop arrives, the crop cut to fill the
// frame or stretched into the caller's placement, its corners rounded with the frame's,
// and nothing of an earlier address once
// the box changed; and the Image-like status and size the tiles read.
#include "app/state/app_state.h"
#include "held_provider.h"
#include "ui/bridge/qml_engine_setup.h"
#include "ui/design/tokens.h"
#include "ui/people/face_crop_provider.h"
#include "ui/people/face_picture.h"

#include <QPainter>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(FacePicture, DrawsTheCropOfItsCurrentAddressOnly)
{
    test::HeldView held;
    ASSERT_EQ(held.show(QStringLiteral("face"), R"(
        import QtQuick
        import Tavik
        FaceThumb { fileID: 7; size: 100 })"),
        QString());
    QQuickView& view = held.view;
    QQuickItem* thumb = held.item;
    test::HeldProvider* provider = held.provider;
    auto* picture = thumb->property("picture").value<QQuickItem*>();
    ASSERT_TRUE(picture);
    auto status = [&] { return picture->property("status").toInt(); };
    auto requested = [&] { return picture->property("source").toString().mid(QStringLiteral("image://face/").size()); };
    auto drawn = [&](int x, int y) { return view.grabWindow().pixelColor(x, y).name(); };
    const QString placeholder = QColor::fromRgb(design::colors::surfaceHigh).name();
    const QString white = QColor(Qt::white).name(), black = QColor(Qt::black).name();

    // The whole photo, cut to the square frame: a white middle between black sides.
    EXPECT_EQ(requested(), QStringLiteral("7/all/100"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->has(QStringLiteral("7/all/100")); }, 5000));
    EXPECT_EQ(status(), FacePicture::Loading);
    EXPECT_EQ(drawn(100, 100), placeholder);
    QImage wide(16, 8, QImage::Format_RGB32);
    wide.fill(Qt::black);
    QPainter(&wide).fillRect(4, 0, 8, 8, Qt::white);
    provider->answer(QStringLiteral("7/all/100"), wide);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == FacePicture::Ready; }, 5000));
    EXPECT_EQ(picture->implicitWidth(), 16);
    EXPECT_EQ(picture->implicitHeight(), 8);
    for (const QPoint at : { QPoint(40, 40), QPoint(160, 160), QPoint(100, 100) })
        EXPECT_EQ(drawn(at.x(), at.y()), white) << at.x() << "," << at.y();

    // Placed by the caller: stretched into that rectangle, the placeholder around it.
    thumb->setProperty("placement", QRectF(0, 50, 200, 100));
    EXPECT_EQ(drawn(10, 100), black);
    EXPECT_EQ(drawn(100, 100), white);
    EXPECT_EQ(drawn(100, 20), placeholder);
    // A rounded frame: the picture's corners give way to the placeholder under them, and
    // square again without a radius.
    thumb->setProperty("radius", 20);
    EXPECT_EQ(drawn(1, 51), placeholder);
    EXPECT_EQ(drawn(10, 100), black);
    EXPECT_EQ(drawn(100, 100), white);
    thumb->setProperty("radius", 0);
    EXPECT_EQ(drawn(1, 51), black);

    // Another face of the photo: the old crop goes at once, and the box reaches the
    // provider intact. A failed load leaves the placeholder.
    thumb->setProperty("placement", QRectF());
    QQmlComponent box(view.engine());
    box.setData("import QtQml\nQtObject { property var box: ({ x: 0.1, y: 0.2, w: 0.3, h: 0.4 }) }", QUrl());
    std::unique_ptr<QObject> holder(box.create());
    thumb->setProperty("box", holder->property("box"));
    EXPECT_EQ(status(), FacePicture::Loading);
    EXPECT_EQ(picture->implicitWidth(), 0);
    EXPECT_EQ(drawn(100, 100), placeholder);
    const std::optional<FaceImageKey> key = FaceImageSource::parse(requested());
    ASSERT_TRUE(key && key->box);
    EXPECT_EQ(key->fileID, 7);
    EXPECT_EQ(*key->box, (FaceBBox { 0.1, 0.2, 0.3, 0.4 }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->has(requested()); }, 5000));
    provider->answer(requested(), QImage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == FacePicture::Error; }, 5000));
    EXPECT_EQ(drawn(100, 100), placeholder);

    // No file: nothing asked, nothing shown.
    thumb->setProperty("fileID", QVariant());
    EXPECT_EQ(status(), FacePicture::Null);
    EXPECT_EQ(requested(), QString());
}

} // namespace
} // namespace tavik
