// ThumbView over a provider whose answers the test releases one by one, judged by what
// the window draws: the placeholder until a picture arrives, a sharper size loading
// behind the shown picture, a late answer for a file the view has left never shown, and
// a picture of other proportions cropped to fill the frame. And ThumbView over the real
// provider on files that cannot be decoded: the mark, not a spinner for ever.
#include "app/state/app_state.h"
#include "held_provider.h"
#include "support/test_images.h"
#include "ui/bridge/qml_engine_setup.h"
#include "ui/design/tokens.h"
#include "ui_helpers.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace tavik {
namespace {

QImage filled(QColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(ThumbView, ShowsOnlyPicturesOfItsCurrentFile)
{
    test::HeldView held;
    ASSERT_EQ(held.show(QStringLiteral("thumb"), R"(
        import QtQuick
        import Tavik
        ThumbView { fileId: 1; size: 256 })"),
        QString());
    QQuickView& view = held.view;
    QQuickItem* thumb = held.item;
    test::HeldProvider* provider = held.provider;
    auto loaded = [&] { return thumb->property("loaded").toBool(); };
    auto failed = [&] { return thumb->property("failed").toBool(); };
    // What the view draws away from its centre, where the spinner and the mark go.
    auto drawn = [&] { return view.grabWindow().pixelColor(40, 40).name(); };
    const QString placeholder = QColor::fromRgb(design::colors::surfaceHigh).name();

    // The placeholder until the first picture arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->has(QStringLiteral("1/256")); }, 5000));
    EXPECT_EQ(drawn(), placeholder);
    EXPECT_FALSE(loaded());
    provider->answer(QStringLiteral("1/256"), filled(Qt::red));
    ASSERT_TRUE(QTest::qWaitFor(loaded, 5000));
    EXPECT_EQ(drawn(), QColor(Qt::red).name());
    EXPECT_EQ(thumb->property("source").toString(), QStringLiteral("image://thumb/1/256"));

    // A new size loads behind the picture on show.
    thumb->setProperty("size", 1600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->has(QStringLiteral("1/1600")); }, 5000));
    EXPECT_TRUE(loaded());
    EXPECT_EQ(drawn(), QColor(Qt::red).name());
    provider->answer(QStringLiteral("1/1600"), filled(Qt::green));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawn() == QColor(Qt::green).name(); }, 5000));

    // Another file drops the picture at once; a late answer for a file left behind is
    // never shown, and a failed load keeps the placeholder, its spinner replaced by the
    // mark that the file cannot be shown.
    // The spinner and the mark are made only while they show.
    auto shows = [&](const char* name) {
        auto* item = thumb->findChild<QQuickItem*>(QString::fromLatin1(name));
        return item && item->isVisible();
    };
    thumb->setProperty("size", 256);
    thumb->setProperty("fileId", 2);
    EXPECT_FALSE(loaded());
    EXPECT_EQ(drawn(), placeholder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->has(QStringLiteral("2/256")); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows("thumbSpinner"); }, 5000));
    EXPECT_FALSE(shows("thumbCannotShow"));
    thumb->setProperty("fileId", 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->has(QStringLiteral("3/256")); }, 5000));
    provider->answer(QStringLiteral("2/256"), filled(Qt::blue));
    provider->answer(QStringLiteral("3/256"), QImage());
    ASSERT_TRUE(QTest::qWaitFor(failed, 5000));
    EXPECT_FALSE(loaded());
    EXPECT_EQ(drawn(), placeholder);
    EXPECT_FALSE(shows("thumbSpinner"));
    EXPECT_TRUE(shows("thumbCannotShow"));

    // Another size of the same file tries again, with the spinner. A picture of other
    // proportions fills the frame, cut to its middle: here a white middle between black
    // sides, of which none may show.
    thumb->setProperty("size", 512);
    EXPECT_FALSE(failed());
    EXPECT_FALSE(shows("thumbCannotShow"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows("thumbSpinner"); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->has(QStringLiteral("3/512")); }, 5000));
    QImage wide(16, 8, QImage::Format_RGB32);
    wide.fill(Qt::black);
    QPainter(&wide).fillRect(4, 0, 8, 8, Qt::white);
    provider->answer(QStringLiteral("3/512"), wide);
    ASSERT_TRUE(QTest::qWaitFor(loaded, 5000));
    EXPECT_FALSE(shows("thumbSpinner"));
    EXPECT_EQ(thumb->property("pictureSize").toSize(), QSize(16, 8));
    const QImage frame = view.grabWindow();
    for (const QPoint at : { QPoint(40, 40), QPoint(160, 160), QPoint(100, 100) })
        EXPECT_EQ(frame.pixelColor(at).name(), QColor(Qt::white).name()) << at.x() << "," << at.y();
}

// Each file scanned into the store and shown by a ThumbView through the application's own
// "thumb" provider: a good JPEG ends loaded, a damaged one ends with the mark that it
// cannot be shown and no spinner.
TEST(ThumbView, TheRealProviderEndsAFileThatCannotBeDecodedWithTheMark)
{
    QTemporaryDir photos;
    const QString goodPath = photos.filePath(QStringLiteral("source.jpg"));
    test::writeImage(goodPath, { .width = 640, .height = 480, .noise = true });
    QFile good(goodPath);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray jpeg = good.readAll();
    good.remove();
    QByteArray noise(4096, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const struct {
        const char* name;
        QByteArray bytes;
        bool shows;
    } cases[] = {
        { "good.jpg", jpeg, true },
        // The decoder would fill the missing rows with grey and call it a picture.
        { "cut-mid-picture.jpg", jpeg.left(jpeg.size() * 6 / 10), false },
        { "headers-only.jpg", jpeg.left(400), false },
        { "random.jpg", noise, false },
        { "empty.jpg", QByteArray(), false },
    };
    for (const auto& c : cases)
        test::writeBytes(photos.filePath(QString::fromLatin1(c.name)), c.bytes);

    auto state = test::bootedState();
    // File ids start again with the fresh store: no thumbnail of an earlier run may answer.
    QDir(state->thumbCache()).removeRecursively();
    QCoro::waitFor(state->scanFolder(photos.path()));
    ASSERT_TRUE(test::waitFor([&] { return state->library().size() == qsizetype(std::size(cases)); }));
    QHash<QString, qint64> ids;
    for (const auto& item : state->library())
        ids.insert(QFileInfo(item.sourcePath).fileName(), item.id);

    QQuickView view;
    setUpQmlEngine(*view.engine(), state.get());
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ids.contains(QString::fromLatin1(c.name)));
        QQmlComponent component(view.engine());
        component.setData(R"(
            import QtQuick
            import Tavik
            ThumbView { size: 256; width: 160; height: 160 })",
            QUrl());
        std::unique_ptr<QObject> object(component.create());
        auto* thumb = qobject_cast<QQuickItem*>(object.get());
        ASSERT_TRUE(thumb) << component.errorString().toStdString();
        thumb->setParentItem(view.contentItem());
        thumb->setProperty("fileId", ids.value(QString::fromLatin1(c.name)));
        ASSERT_TRUE(
            test::waitFor([&] { return thumb->property("loaded").toBool() || thumb->property("failed").toBool(); }));
        EXPECT_EQ(thumb->property("loaded").toBool(), c.shows);
        EXPECT_EQ(thumb->property("failed").toBool(), !c.shows);
        if (!c.shows) {
            auto* cannotShow = thumb->findChild<QQuickItem*>(QStringLiteral("thumbCannotShow"));
            ASSERT_TRUE(cannotShow);
            EXPECT_TRUE(cannotShow->isVisible());
            auto* spinner = thumb->findChild<QQuickItem*>(QStringLiteral("thumbSpinner"));
            EXPECT_TRUE(!spinner || !spinner->isVisible());
        }
    }
}

} // namespace
} // namespace tavik
