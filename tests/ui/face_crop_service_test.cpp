// The face crop service: one decode per file for the crops waiting on it, shrunk to what they
// need; cancelled requests go unanswered; the cache stays within its budget.
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "ui/people/face_crop_provider.h"
#include "ui/people/face_crop_service.h"

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QQuickImageResponse>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace tavik {
namespace {

// A decoder the test holds until it lets it go, recording every decode.
struct GatedDecoder {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    QList<std::pair<QString, int>> calls;

    FaceCropService::Decoder decoder()
    {
        return [this](const OpenFile& file, int longSide) -> std::optional<cv::Mat> {
            std::unique_lock lock(mutex);
            calls.append({ file.fileName(), longSide });
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
            return cv::Mat(300, 400, CV_8UC3, cv::Scalar(10, 200, 30));
        };
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    void waitForCalls(int n)
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return calls.size() >= n; });
    }
};

// Collects the answers, from whatever thread they come.
struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    QList<std::pair<int, QImage>> got;

    FaceCropService::Done slot(int tag)
    {
        return [this, tag](QImage image) {
            std::lock_guard lock(mutex);
            got.append({ tag, std::move(image) });
            cv.notify_all();
        };
    }
    void waitFor(int n)
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return got.size() >= n; });
    }
};

// Files 1.jpg to 6.jpg (their bytes are never decoded here), opened by id; others have none.
struct Photos {
    test::TempDir dir;
    Photos()
    {
        for (int id = 1; id <= 6; ++id)
            test::writeBytes(dir.file(QStringLiteral("%1.jpg").arg(id)), "bytes");
    }
    FaceCropService::FileOpener opener() const
    {
        return [this](qint64 id) -> std::optional<OpenFile> {
            if (id <= 0)
                return std::nullopt;
            return SafeOpen::path(dir.file(QStringLiteral("%1.jpg").arg(id)));
        };
    }
};

TEST(FaceCropService, CropsOfOneFileShareOneDecodeAtTheLargestNeed)
{
    Photos photos;
    GatedDecoder gate;
    Answers answers;
    FaceCropService service(photos.opener(), { 1, 64 << 20 }, gate.decoder());
    // The one worker is busy with file 1 while the crops of file 2 queue up behind it.
    service.request(1, std::nullopt, 50, answers.slot(0));
    gate.waitForCalls(1);
    service.request(2, FaceBBox { 0.1, 0.1, 0.2, 0.2 }, 100, answers.slot(1));
    service.request(2, FaceBBox { 0.5, 0.5, 0.1, 0.1 }, 100, answers.slot(2));
    service.request(2, std::nullopt, 56, answers.slot(3));
    gate.release();
    answers.waitFor(4);
    ASSERT_EQ(gate.calls.size(), 2);
    EXPECT_EQ(gate.calls[0], std::make_pair(QStringLiteral("1.jpg"), 100));
    // The smaller face decides: 100 pixels across 1.4 x 0.1 of the photo.
    EXPECT_EQ(gate.calls[1], std::make_pair(QStringLiteral("2.jpg"), 715));
    // A later crop of a file just decoded comes from the cache.
    service.request(2, FaceBBox { 0.3, 0.3, 0.2, 0.2 }, 100, answers.slot(4));
    answers.waitFor(5);
    EXPECT_EQ(gate.calls.size(), 2);
    EXPECT_EQ(service.stats().decodes, 2);
    for (const auto& [tag, image] : answers.got)
        EXPECT_FALSE(image.isNull()) << tag;
}

TEST(FaceCropService, CancelledRequestsAreNotAnsweredAndTheirDecodeIsDropped)
{
    Photos photos;
    GatedDecoder gate;
    Answers answers;
    FaceCropService service(photos.opener(), { 1, 64 << 20 }, gate.decoder());
    service.request(1, std::nullopt, 50, answers.slot(0));
    gate.waitForCalls(1);
    auto gone = service.request(2, std::nullopt, 50, answers.slot(1));
    auto half = service.request(3, std::nullopt, 50, answers.slot(2));
    service.request(3, std::nullopt, 50, answers.slot(3));
    service.cancel(gone);
    service.cancel(half);
    // Unknown files answer with no picture.
    service.request(-5, std::nullopt, 50, answers.slot(4));
    gate.release();
    answers.waitFor(3);
    EXPECT_EQ(service.stats().dropped, 1);
    std::lock_guard lock(answers.mutex);
    QList<int> tags;
    for (const auto& [tag, image] : answers.got) {
        tags.append(tag);
        EXPECT_EQ(image.isNull(), tag == 4) << tag;
    }
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, QList<int>({ 0, 3, 4 }));
    for (const auto& call : gate.calls)
        EXPECT_NE(call.first, QStringLiteral("2.jpg"));
}

TEST(FaceCropService, AResponseDeletedUnansweredDropsItsDecode)
{
    Photos photos;
    GatedDecoder gate;
    auto service = std::make_shared<FaceCropService>(photos.opener(), FaceCropService::Options { 1 }, gate.decoder());
    FaceCropProvider provider(service);
    // The worker is held by file 1; the view asks for file 2 and then lets its cell go
    // without cancelling, as the engine does with a recycled delegate.
    std::unique_ptr<QQuickImageResponse> busy(provider.requestImageResponse(QStringLiteral("1/all/50"), {}));
    gate.waitForCalls(1);
    delete provider.requestImageResponse(QStringLiteral("2/0.1,0.1,0.2,0.2/100"), {});
    EXPECT_EQ(service->stats().dropped, 1);
    gate.release();
}

TEST(FaceCropService, ACropJoiningAQueuedDecodeMovesItUpToTheNewest)
{
    Photos photos;
    GatedDecoder gate;
    Answers answers;
    FaceCropService service(photos.opener(), { 1 }, gate.decoder());
    service.request(1, std::nullopt, 50, answers.slot(0));
    gate.waitForCalls(1);
    service.request(2, std::nullopt, 50, answers.slot(1));
    service.request(3, std::nullopt, 50, answers.slot(2));
    // File 2 is wanted again after file 3: it comes first.
    service.request(2, FaceBBox { 0.1, 0.1, 0.2, 0.2 }, 50, answers.slot(3));
    gate.release();
    answers.waitFor(4);
    ASSERT_EQ(gate.calls.size(), 3);
    EXPECT_EQ(gate.calls[1].first, QStringLiteral("2.jpg"));
    EXPECT_EQ(gate.calls[2].first, QStringLiteral("3.jpg"));
}

TEST(FaceCropService, TheCacheStaysWithinItsBudget)
{
    Photos photos;
    GatedDecoder gate;
    gate.release();
    Answers answers;
    // Each decode is 400 x 300 x 3 bytes: room for two.
    FaceCropService service(photos.opener(), { 2, 2 * 400 * 300 * 3 + 10 }, gate.decoder());
    for (int i = 1; i <= 6; ++i) {
        service.request(i, std::nullopt, 50, answers.slot(i));
        answers.waitFor(i);
    }
    EXPECT_LE(service.stats().cachedBytes, 2 * 400 * 300 * 3);
    EXPECT_GT(service.stats().cachedBytes, 0);
}

TEST(FaceCropService, KeptCropsAnswerWithoutWaitingForDecodesUntilTheFileChanges)
{
    test::TempDir dir;
    const QString slow = dir.file("slow.jpg"), kept = dir.file("kept.jpg");
    test::writeImage(slow);
    test::writeImage(kept);
    // The decode of `slow` holds the one worker until the test lets it go.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false, slowStarted = false;
    int keptDecodes = 0;
    auto decoder = [&](const OpenFile& file, int) -> std::optional<cv::Mat> {
        std::unique_lock lock(mutex);
        if (file.path() == slow) {
            slowStarted = true;
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
        } else {
            ++keptDecodes;
        }
        return cv::Mat(300, 400, CV_8UC3, cv::Scalar(10, 200, 30));
    };
    FaceCropService service(
        [&](qint64 id) -> std::optional<OpenFile> { return SafeOpen::path(id == 1 ? slow : kept); }, { 1 }, decoder);
    Answers answers;
    const FaceBBox box { 0.2, 0.2, 0.3, 0.3 };
    service.request(2, box, 100, answers.slot(0));
    answers.waitFor(1);
    service.request(1, std::nullopt, 50, answers.slot(1));
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return slowStarted; });
    }
    // The same crop again comes from the kept crops while the worker is still busy.
    service.request(2, box, 100, answers.slot(2));
    answers.waitFor(2);
    EXPECT_EQ(service.stats().cropHits, 1);
    EXPECT_GT(service.stats().cachedCropBytes, 0);
    {
        std::lock_guard lock(answers.mutex);
        EXPECT_EQ(answers.got[1].first, 2);
        EXPECT_EQ(answers.got[1].second, answers.got[0].second);
    }
    {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    answers.waitFor(3);
    // A file changed on disk is cut afresh.
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    service.request(2, box, 100, answers.slot(3));
    answers.waitFor(4);
    EXPECT_EQ(service.stats().cropHits, 1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(keptDecodes, 2);
}

TEST(FaceCropService, RealPhotosAreCutUprightAroundTheBox)
{
    test::TempDir dir;
    // Red above blue; stored sideways with an orientation tag that turns it upright.
    const QString path = dir.file("p.jpg");
    test::writeImage(path, { .width = 1200, .height = 800 });
    const QString turned = dir.file("t.jpg");
    test::writeImage(turned, { .width = 800, .height = 1200, .orientation = 6 });
    FaceCropService service(
        [&](qint64 id) -> std::optional<OpenFile> { return SafeOpen::path(id == 1 ? path : turned); });
    Answers answers;
    // A box in the lower half: blue only.
    service.request(1, FaceBBox { 0.4, 0.7, 0.1, 0.15 }, 30, answers.slot(1));
    service.request(1, std::nullopt, 56, answers.slot(2));
    service.request(2, std::nullopt, 56, answers.slot(3));
    answers.waitFor(3);
    std::sort(answers.got.begin(), answers.got.end(), [](auto& a, auto& b) { return a.first < b.first; });
    const QImage face = answers.got[0].second, whole = answers.got[1].second, upright = answers.got[2].second;
    // Decoded small, yet never below the display size nor above twice it; the box is square
    // in pixels.
    EXPECT_GE(std::max(face.width(), face.height()), 30);
    EXPECT_LE(std::max(face.width(), face.height()), 60);
    EXPECT_LE(std::abs(face.width() - face.height()), 2);
    EXPECT_GT(QColor(face.pixel(face.width() / 2, face.height() / 2)).blue(), 200);
    EXPECT_EQ(whole.width(), 112);
    EXPECT_NEAR(whole.height(), 75, 1);
    EXPECT_GT(QColor(whole.pixel(56, 5)).red(), 200);
    EXPECT_GT(QColor(whole.pixel(56, 70)).blue(), 200);
    EXPECT_EQ(upright.width(), 112);
    EXPECT_NEAR(upright.height(), 75, 1);
}

} // namespace
} // namespace tavik
