// The thumbnail provider and the merging of image jobs behind it.
#include "engine/imaging/thumbnailer.h"
#include "ui/images/merged_jobs.h"
#include "ui/images/thumb_provider.h"
#include "ui_helpers.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <semaphore>
#include <unistd.h>

namespace tavik {
namespace {

// Waits for the response's finished() (bounded), then owns it.
std::unique_ptr<QQuickImageResponse> finished(QQuickImageResponse* response)
{
    // EXPECT rather than ASSERT, so a response that never finishes fails the test but is still
    // owned and deleted.
    QSignalSpy spy(response, &QQuickImageResponse::finished);
    EXPECT_TRUE(spy.wait(20000));
    return std::unique_ptr<QQuickImageResponse>(response);
}

QImage imageOf(QQuickImageResponse& response)
{
    // The caller owns the factory textureFactory returns, hence the unique_ptr; a response with no
    // factory gives a null image.
    std::unique_ptr<QQuickTextureFactory> factory(response.textureFactory());
    return factory ? factory->image() : QImage();
}

TEST(ThumbProvider, MakesAMissingThumbnailFromTheStoreAndServesTheCachedFile)
{
    auto state = test::bootedState();
    QTemporaryDir photos;
    test::writeImages(photos.path(), 1);
    QCoro::waitFor(state->scanFolder(photos.path()));
    ASSERT_EQ(state->library().size(), 1);
    const qint64 id = state->library().first().id;
    // The cache path for this id at size 40 is worked out first, and its absence here proves the
    // later file was written by this request.
    const QString cached = Thumbnailer::cacheURL(state->thumbCache(), id, 40);
    ASSERT_FALSE(QFileInfo::exists(cached));

    ThumbProvider provider(state.get());
    const QString address = QStringLiteral("%1/40").arg(id);
    auto made = finished(provider.requestImageResponse(address, {}));
    EXPECT_EQ(made->errorString(), QString());
    const QImage image = imageOf(*made);
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(std::max(image.width(), image.height()), 40);
    EXPECT_TRUE(QFileInfo::exists(cached));

    // The cached file is served as it is, without the store.
    provider.setDatabase(nullptr);
    auto again = finished(provider.requestImageResponse(address, {}));
    EXPECT_EQ(imageOf(*again).size(), image.size());
}

// A photo swapped for a link to a file outside the scanned folder after the scan: the
// provider reads nothing from it and the view keeps its placeholder.
TEST(ThumbProvider, MakesNothingFromAFileSwappedSinceTheScan)
{
    auto state = test::bootedState();
    QTemporaryDir photos, outside;
    test::writeImages(photos.path(), 1);
    test::writeImages(outside.path(), 1);
    QCoro::waitFor(state->scanFolder(photos.path()));
    ASSERT_EQ(state->library().size(), 1);
    const qint64 id = state->library().first().id;
    const QString photo = state->library().first().sourcePath;
    // The first file in the outside folder, which the scan never saw, becomes the target of the
    // link.
    const QString secret = QDir(outside.path()).filePath(QDir(outside.path()).entryList(QDir::Files).value(0));
    ASSERT_TRUE(QFile::remove(photo));
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(photo).constData()), 0);

    ThumbProvider provider(state.get());
    auto response = finished(provider.requestImageResponse(QStringLiteral("%1/40").arg(id), {}));
    EXPECT_TRUE(response->errorString().contains(QStringLiteral("changed since the scan")))
        << response->errorString().toStdString();
    EXPECT_TRUE(imageOf(*response).isNull());
    // Nothing is cached for the swapped file, so a later request cannot serve the outside picture
    // either.
    EXPECT_FALSE(QFileInfo::exists(Thumbnailer::cacheURL(state->thumbCache(), id, 40)));
}

TEST(ThumbProvider, BadAddressesAndUnknownFilesEndWithAnError)
{
    auto state = test::bootedState();
    ThumbProvider provider(state.get());
    // In turn: no size part, an id that is not a number, a size of zero, and an id that no file
    // has.
    for (const QString& address :
        { QStringLiteral("12"), QStringLiteral("x/40"), QStringLiteral("3/0"), QStringLiteral("999999/40") }) {
        auto response = finished(provider.requestImageResponse(address, {}));
        EXPECT_FALSE(response->errorString().isEmpty()) << address.toStdString();
        EXPECT_TRUE(imageOf(*response).isNull());
    }
}

TEST(MergedJobs, RequestsForOneKeyShareOneRunAndACancelledJobNeverRuns)
{
    // One worker thread, so "b" can start only after "a"; the semaphore holds the work for "a"
    // until both its requests and "b" are made.
    MergedJobs jobs(1);
    std::binary_semaphore gate(0);
    auto work = [&gate](QString&) {
        gate.acquire();
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image;
    };
    QQuickImageResponse* a1 = jobs.request(QStringLiteral("a"), work);
    QQuickImageResponse* a2 = jobs.request(QStringLiteral("a"), work);
    // Waits behind "a" on the one thread, and is no longer wanted when its turn comes.
    QQuickImageResponse* b = jobs.request(QStringLiteral("b"), work);
    b->cancel();
    QSignalSpy second(a2, &QQuickImageResponse::finished);
    gate.release();
    auto r1 = finished(a1);
    // a2 may have finished before this line, so a count of one already passes without waiting.
    EXPECT_TRUE(second.count() == 1 || second.wait(20000));
    std::unique_ptr<QQuickImageResponse> r2(a2);
    // Waits until the worker has passed over the cancelled "b", so its response is checked only
    // when nothing can still answer it.
    jobs.waitForIdle();
    std::unique_ptr<QQuickImageResponse> rb(b);
    EXPECT_EQ(imageOf(*r1).size(), QSize(4, 4));
    EXPECT_EQ(imageOf(*r2).size(), QSize(4, 4));
    EXPECT_TRUE(imageOf(*rb).isNull());
    // Two requests for "a" ran the work once, and the cancelled "b" never ran it.
    EXPECT_EQ(jobs.workRuns(), 1);
}

TEST(MergedJobs, AResponseDeletedBeforeTheResultArrivesIsNotCalled)
{
    MergedJobs jobs(1);
    std::binary_semaphore gate(0);
    auto work = [&gate](QString&) {
        gate.acquire();
        return QImage(2, 2, QImage::Format_RGB32);
    };
    // The first response is deleted while the work is held; the one shared run then delivers only
    // to the kept response.
    delete jobs.request(QStringLiteral("k"), work);
    QQuickImageResponse* kept = jobs.request(QStringLiteral("k"), work);
    gate.release();
    auto response = finished(kept);
    EXPECT_EQ(imageOf(*response).size(), QSize(2, 2));
}

} // namespace
} // namespace tavik
