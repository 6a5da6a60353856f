// A model whose mapped weights do not fit in the free memory is refused with a plain
// message instead of paging from disk on every token.
#include "model/errors.h"
#include "support/temp_dir.h"
#include "vlm/fake_hub.h"
#include "vlm/runtime/memory_check.h"
#include "vlm/runtime/model_factory.h"
#include "vlm/test_model.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;

TEST(MemoryCheck, ReadsMemAvailableFromMeminfo)
{
    test::TempDir dir;
    QFile f(dir.file("meminfo"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:   12500000 kB\n");
    f.close();
    EXPECT_EQ(availableMemoryBytes(dir.file("meminfo")), uint64_t(12500000) * 1024);
    EXPECT_EQ(availableMemoryBytes(dir.file("missing")), std::nullopt);
    EXPECT_TRUE(availableMemoryBytes().has_value()) << "this machine's /proc/meminfo";
}

TEST(MemoryCheck, RefusesAModelLargerThanTheFreeMemory)
{
    const uint64_t gb = 1000000000;
    EXPECT_NO_THROW(requireMemoryFor("m", 19 * gb, 40 * gb));
    EXPECT_NO_THROW(requireMemoryFor("m", 19 * gb, std::nullopt)); // unknown: no guess
    try {
        requireMemoryFor("mlx-community/Qwen3.6-35B-A3B-4bit", 19 * gb, 12 * gb);
        ADD_FAILURE() << "accepted";
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), 7);
        EXPECT_EQ(e.message(),
            "mlx-community/Qwen3.6-35B-A3B-4bit needs about 20.9 GB of memory, but only 12.0 GB is "
            "available on this machine. Close other programs or choose a smaller model.");
    }
    // The headroom for caches and activations counts too.
    EXPECT_THROW(requireMemoryFor("m", 19 * gb, 20 * gb), AppError);
}

TEST(MemoryCheck, TheFactoryChecksBeforeLoading)
{
    test::TempDir dir;
    QFile config(dir.file("config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"model_type": "qwen3_vl"})");
    config.close();
    QFile weights(dir.file("model.safetensors"));
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
    QByteArray empty(8, '\0'); // a checkpoint without tensors: header length 2, then "{}"
    empty[0] = 2;
    weights.write(empty + "{}");
    weights.close();
    QFile tokenizer(dir.file("tokenizer.json"));
    ASSERT_TRUE(tokenizer.open(QIODevice::WriteOnly));
    tokenizer.write(test::testTokenizerJson());
    tokenizer.close();

    ModelFactory factory;
    factory.setMemoryProbe([] { return std::optional<uint64_t>(5); });
    try {
        factory.loadFromDirectory(dir.path(), ModelConfiguration::forRepository("acme/big"));
        ADD_FAILURE() << "loaded";
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), 7) << e.message().toStdString();
        EXPECT_TRUE(e.message().startsWith("acme/big needs about 0.0 GB of memory, but only 0.0 GB"));
    }
}

TEST(MemoryCheck, TheHubsListingIsCheckedBeforeAnythingIsDownloaded)
{
    // The listing states 19 GB of weights: refused before a single file is fetched.
    test::FakeHub hub;
    const QString repo = QStringLiteral("mlx-community/Qwen3.6-35B-A3B-4bit");
    hub.addFile(repo, "config.json", { R"({"model_type": "qwen3_5_moe"})" });
    test::FakeHub::File shard { QByteArray(64, '\0') };
    shard.lfs = true;
    shard.listedSize = qint64(19) * 1000 * 1000 * 1000;
    hub.addFile(repo, "model-00001-of-00001.safetensors", shard);
    test::TempDir dir;
    HubSettings settings;
    settings.endpoint = hub.endpoint();
    settings.cacheDir = dir.file("hub");
    HubClient client(settings);

    ModelFactory factory;
    factory.setMemoryProbe([] { return std::optional<uint64_t>(uint64_t(12) * 1000 * 1000 * 1000); });
    try {
        factory.loadContainer(client, ModelConfiguration::forRepository(repo));
        ADD_FAILURE() << "loaded";
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), 7) << e.message().toStdString();
        EXPECT_TRUE(e.message().startsWith(repo + " needs about 20.9 GB of memory, but only 12.0 GB is available"))
            << e.message().toStdString();
    }
    EXPECT_EQ(hub.fileRequests(), 0);
}
