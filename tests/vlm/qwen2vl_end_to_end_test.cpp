// The whole chain for the list's Qwen2-VL and Qwen2.5-VL entries: the hub ids served by
// the loopback hub with the tiny 4-bit checkpoints of their model types, loaded through
// the runtime and asked to classify a photo.
#include "vlm/classifier_run.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;

namespace {

struct ListEntry {
    const char* id;
    const char* fixture;
};

class Qwen2EndToEnd : public testing::TestWithParam<ListEntry> { };

} // namespace

TEST_P(Qwen2EndToEnd, ClassifiesWithTheListEntryFromTheHub)
{
    const ListEntry entry = GetParam();
    const QString folder = QStringLiteral(TAVIK_FIXTURES_DIR "/") + QLatin1String(entry.fixture);
    const QString repo = QLatin1String(entry.id);
    test::FakeHub hub;
    test::serveQwenCheckpoint(hub, repo, folder + "/q4");
    test::TempDir dir;
    const auto client = test::hubClient(hub, dir);
    auto classifier = test::createClassifier(repo, *client);
    const QString photo = dir.file("photo.png");
    ASSERT_TRUE(QImage(folder + "/image.png").save(photo));
    test::expectClassifies(*classifier, photo, QStringLiteral("<|image_pad|>/<|im_end|>"));

    // Served again from the cache, without the hub.
    const int before = hub.fileRequests();
    EXPECT_NO_THROW(MLXClassifier::create(repo, {}, *client));
    EXPECT_EQ(hub.fileRequests(), before);
}

INSTANTIATE_TEST_SUITE_P(ModelList, Qwen2EndToEnd,
    testing::Values(ListEntry { "mlx-community/Qwen2-VL-2B-Instruct-4bit", "qwen2vl-tiny" },
        ListEntry { "mlx-community/Qwen2.5-VL-3B-Instruct-4bit", "qwen25vl-tiny" }),
    [](const testing::TestParamInfo<ListEntry>& info) {
        return std::string(info.param.fixture[5] == '5' ? "Qwen25VL" : "Qwen2VL");
    });
