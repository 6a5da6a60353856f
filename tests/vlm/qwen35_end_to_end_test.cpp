// The three qwen3_5 / qwen3_5_moe ids of the model list, each served from the loopback
// hub with the tiny checkpoint of its type: download, load, classify.
#include "vlm/classifier_run.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;

namespace {

struct Entry {
    const char* repo;
    const char* checkpoint; // under the fixtures
    const char* type;
};

class Qwen35EndToEnd : public testing::TestWithParam<Entry> { };

} // namespace

TEST_P(Qwen35EndToEnd, ClassifiesWithTheTinyCheckpointFromTheHub)
{
    const QString folder = QStringLiteral(TAVIK_FIXTURES_DIR "/") + GetParam().checkpoint;
    test::FakeHub hub;
    const QString repo = QString::fromLatin1(GetParam().repo);
    test::serveQwenCheckpoint(hub, repo, folder);
    test::TempDir dir;
    const auto client = test::hubClient(hub, dir);
    auto classifier = test::createClassifier(repo, *client);
    const QString photo = dir.file("photo.png");
    ASSERT_TRUE(QImage(folder + "/../image.png").save(photo));
    test::expectClassifies(*classifier, photo);
}

INSTANTIATE_TEST_SUITE_P(ModelList, Qwen35EndToEnd,
    testing::Values(Entry { "mlx-community/Qwen3.5-4B-MLX-4bit", "qwen35-tiny/q4", "qwen3_5" },
        Entry { "mlx-community/Qwen3.5-9B-MLX-4bit", "qwen35-tiny/q4", "qwen3_5" },
        Entry { "mlx-community/Qwen3.6-35B-A3B-4bit", "qwen35moe-tiny/q4", "qwen3_5_moe" }),
    [](const testing::TestParamInfo<Entry>& info) {
        return std::string(info.param.type) + "_" + std::to_string(info.index);
    });
