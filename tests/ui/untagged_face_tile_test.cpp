// UntaggedFaceTileItem over a "face" provider whose answers the test releases, judged by
// what the window draws and what the tile signals: the crop's placeholder and the label
// centred under it, then the crop; a click on the button, Space and the accessible press
// action ask for the face with its file and box, a click beside the button does not; the
// tile of a face being named is disabled until the naming ends; a tile handed another face
// role by role, as a recycled delegate is, asks for that face's crop only and never shows
// the last one's.
#include "held_provider.h"
#include "people_helpers.h"
#include "ui/design/tokens.h"
#include "ui/people/face_crop_provider.h"
#include "ui/people/people_sheet.h"
#include "ui/people/untagged_face_tile.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace tavik {
namespace {

constexpr auto kTile = R"(
    import QtQuick
    import Tavik.Core
    UntaggedFaceTileItem { width: 200; faceID: 5; fileID: 7; boxX: 0.1; boxY: 0.2; boxW: 0.3; boxH: 0.4 })";

// In the 200-wide window the button spans 46 to 154 and the crop 50 to 150, 4 to 104.
constexpr QPoint kCropMiddle(100, 54);

QString cropOf(qint64 file, FaceBBox box)
{
    return FaceImageSource::id({ file, box, 100 });
}

QImage filled(QColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The tile of kTile in a 200 x 200 window on black, over a held "face" provider.
struct Tile {
    test::HeldView held;
    QQuickItem* item = nullptr;

    QString show()
    {
        QString error = held.show(QStringLiteral("face"), kTile);
        held.view.setColor(Qt::black);
        item = held.item;
        return error;
    }
    QColor drawn(QPoint at) { return held.view.grabWindow().pixelColor(at); }
    int status() { return item->property("picture").value<QQuickItem*>()->property("status").toInt(); }
};

TEST(UntaggedFaceTile, DrawsThePlaceholderAndTheLabelThenTheCrop)
{
    Tile tile;
    ASSERT_EQ(tile.show(), QString());
    EXPECT_EQ(tile.item->objectName(), QStringLiteral("untaggedFace-5"));
    EXPECT_EQ(tile.item->implicitHeight(), 136);
    const QString crop = cropOf(7, { 0.1, 0.2, 0.3, 0.4 });
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.held.provider->has(crop); }, 5000));
    EXPECT_EQ(tile.drawn(kCropMiddle), QColor::fromRgb(design::colors::surfaceHigh));
    EXPECT_EQ(tile.drawn({ 20, 54 }), QColor(Qt::black));

    // The label: muted ink in the band under the crop, centred on the button.
    const QImage shot = tile.held.view.grabWindow();
    int left = shot.width(), right = -1, inkiest = 0;
    QColor ink;
    for (int y = 105; y < 136; ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c == Qt::black)
                continue;
            EXPECT_GE(y, 110) << x << "," << y;
            left = std::min(left, x);
            right = std::max(right, x);
            if (c.lightness() > inkiest)
                inkiest = c.lightness(), ink = c;
        }
    }
    EXPECT_GT(right - left, 12);
    EXPECT_LE(std::abs(left + right + 1 - 200), 2) << left << ".." << right;
    const QColor muted = QColor::fromRgb(design::colors::textMuted);
    EXPECT_LE(
        std::abs(ink.red() - muted.red()) + std::abs(ink.green() - muted.green()) + std::abs(ink.blue() - muted.blue()),
        60)
        << qPrintable(ink.name());

    tile.held.provider->answer(crop, filled(Qt::red));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.status() == FacePicture::Ready; }, 5000));
    EXPECT_EQ(tile.drawn(kCropMiddle), QColor(Qt::red));
}

TEST(UntaggedFaceTile, AsksForItsFaceUnlessItIsBeingNamed)
{
    const std::unique_ptr<AppState> state = test::bootedPeopleState();
    const qint64 file = test::addPhoto(*state->database(), QStringLiteral("/nowhere/a.jpg"));
    const qint64 first = test::addFace(*state->database(), file, { 0.1, 0.2, 0.3, 0.4 });
    const qint64 second = test::addFace(*state->database(), file, { 0.5, 0.2, 0.3, 0.4 });
    PeopleSheet sheet;
    sheet.setApp(state.get());
    ASSERT_TRUE(test::spinUntil([&] { return !sheet.loading() && sheet.untaggedCount() == 2; }));

    Tile tile;
    ASSERT_EQ(tile.show(), QString());
    QQuickItem* item = tile.item;
    item->setProperty("sheet", QVariant::fromValue(&sheet));
    item->setProperty("faceID", first);
    QSignalSpy asked(item, SIGNAL(tagRequested(QVariant, QVariant, QVariant)));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Tag this face"));

    const struct {
        const char* what;
        std::function<void()> act;
        bool asks;
    } cases[] = {
        { "a click on the crop", [&] { QTest::mouseClick(&tile.held.view, Qt::LeftButton, {}, kCropMiddle); }, true },
        { "a click on the label",
            [&] {
                QTest::mouseClick(&tile.held.view, Qt::LeftButton, {}, { 100, 116 });
            },
            true },
        { "a click beside the button",
            [&] {
                QTest::mouseClick(&tile.held.view, Qt::LeftButton, {}, { 20, 54 });
            },
            false },
        { "Space",
            [&] {
                item->forceActiveFocus();
                QTest::keyClick(&tile.held.view, Qt::Key_Space);
            },
            true },
        { "the press action",
            [&] { accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); }, true },
    };
    for (const auto& c : cases) {
        asked.clear();
        c.act();
        ASSERT_EQ(asked.count(), c.asks ? 1 : 0) << c.what;
        if (!c.asks)
            continue;
        const QList<QVariant> args = asked.takeFirst();
        EXPECT_EQ(args[0].toLongLong(), first) << c.what;
        EXPECT_EQ(args[1].toLongLong(), 7) << c.what;
        const QVariantMap box = args[2].toMap();
        EXPECT_EQ(QList<double>({ box["x"].toDouble(), box["y"].toDouble(), box["w"].toDouble(), box["h"].toDouble() }),
            QList<double>({ 0.1, 0.2, 0.3, 0.4 }))
            << c.what;
    }

    // Another face's naming leaves the tile be; shown that face, the tile is disabled and
    // asks for nothing until the naming has ended.
    ASSERT_TRUE(sheet.nameFace(second, QStringLiteral("Mara")));
    EXPECT_TRUE(item->isEnabled());
    item->setProperty("faceID", second);
    EXPECT_FALSE(item->isEnabled());
    asked.clear();
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(asked.count(), 0);
    ASSERT_TRUE(test::spinUntil([&] { return !sheet.isNaming(second); }));
    EXPECT_TRUE(item->isEnabled());
}

TEST(UntaggedFaceTile, ARecycledTileShowsItsNextFaceOnly)
{
    Tile tile;
    ASSERT_EQ(tile.show(), QString());
    test::HeldProvider& provider = *tile.held.provider;
    const QString before = cropOf(7, { 0.1, 0.2, 0.3, 0.4 });
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider.has(before); }, 5000));
    provider.answer(before, filled(Qt::red));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.drawn(kCropMiddle) == QColor(Qt::red); }, 5000));

    // Role by role, the file first: the crop of the new file with the old box is never
    // asked for, and the old crop is gone before the new one arrives.
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, QVariant>> {
             { "fileID", 8 }, { "boxX", 0.5 }, { "boxY", 0.6 }, { "boxW", 0.2 }, { "boxH", 0.25 }, { "faceID", 6 } })
        tile.item->setProperty(name, value);
    EXPECT_EQ(tile.item->objectName(), QStringLiteral("untaggedFace-6"));
    EXPECT_EQ(tile.drawn(kCropMiddle), QColor::fromRgb(design::colors::surfaceHigh));
    const QString after = cropOf(8, { 0.5, 0.6, 0.2, 0.25 });
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider.has(after); }, 5000));
    EXPECT_FALSE(provider.has(cropOf(8, { 0.1, 0.2, 0.3, 0.4 })));
    provider.answer(after, filled(Qt::green));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.status() == FacePicture::Ready; }, 5000));
    EXPECT_EQ(tile.drawn(kCropMiddle), QColor(Qt::green));
}

} // namespace
} // namespace tavik
