// A model whose mapped weights do not fit in the free memory is refused with a plain
// message instead of paging from disk on every token.
#include "model/errors.h"
#include "support/temp_dir.h"
#include "vlm/fake_hub.h"
#include "vlm/hub/hub_client.h"
#include "vlm/runtime/memory_check.h"
#include "vlm/runtime/model_factory.h"
#include "vlm/test_model.h"

#include <QFile>
#include <gtest/gtest.h>
#include <limits>

using namespace tavik;
using namespace tavik::vlm;

TEST(MemoryCheck, ReadsMemAvailableFromMeminfo)
{
    test::TempDir dir;
    QFile f(dir.file("meminfo"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:   12500000 kB\n");
    f.close();
    // The result is MemAvailable, not MemFree or MemTotal, converted from kB: 12500000 * 1024 =
    // 12,800,000,000 bytes. An unreadable file gives nullopt instead of a number.
    EXPECT_EQ(availableMemoryBytes(dir.file("meminfo")), uint64_t(12500000) * 1024);
    EXPECT_EQ(availableMemoryBytes(dir.file("missing")), std::nullopt);
    // With no argument the function reads the running machine's meminfo, so this expectation
    // assumes a system that provides it.
    EXPECT_TRUE(availableMemoryBytes().has_value()) << "this machine's /proc/meminfo";
}

TEST(MemoryCheck, RefusesAModelLargerThanTheFreeMemory)
{
    const uint64_t gb = 1000000000;
    // The arguments are name, weight bytes and available bytes. With 40 GB free 19 GB passes, and
    // when availability is unknown the load is allowed rather than guessed.
    EXPECT_NO_THROW(requireMemoryFor("m", 19 * gb, 40 * gb));
    EXPECT_NO_THROW(requireMemoryFor("m", 19 * gb, std::nullopt)); // unknown: no guess
    try {
        // The message reports 19 GB of weights as about 20.9 GB needed, so the requirement is more
        // than the weights alone. Sizes print in units of 10^9 bytes with one decimal.
        requireMemoryFor("mlx-community/Qwen3.6-35B-A3B-4bit", 19 * gb, 12 * gb);
        ADD_FAILURE() << "accepted";
    } catch (const AppError& e) {
        // Code 7 is the error code every memory refusal in these tests is expected to carry.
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
    // The probe replaces reading meminfo, so the outcome does not depend on the test machine. Five
    // bytes is too little for any model, and both sizes round to 0.0 GB in the message.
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
    // listedSize is what the hub's listing reports, independent of the 64-byte body. The check
    // runs on this listed figure.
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
    // No file contents were requested, so the refusal came from the listing alone.
    EXPECT_EQ(hub.fileRequests(), 0);
}

TEST(MemoryCheck, AHostileListingIsRefusedBeforeAnythingIsDownloaded)
{
    // Sizes that wrap a 64-bit sum or do not fit 64 bits must never read as a small model.
    const double p62 = 4611686018427387904.0; // 2^62
    struct Case {
        const char* name;
        std::vector<double> sizes; // one shard each
    };
    const std::vector<Case> cases {
        { "4 x 2^62", { p62, p62, p62, p62 } },
        { "1e19", { 1e19 } },
        { "1e300", { 1e300 } },
        { "-1", { -1 } },
        { "1.5", { 1.5 } },
        { "2^53 + 2", { 9007199254740994.0 } },
    };
    for (const Case& c : cases) {
        test::FakeHub hub;
        const QString repo = QStringLiteral("acme/hostile");
        hub.addFile(repo, "config.json", { R"({"model_type": "qwen3_vl"})" });
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            test::FakeHub::File shard { QByteArray(64, '\0') };
            shard.lfs = true;
            // listedNumber puts the raw double into the listing, so the client sees values that
            // listedSize could not express.
            shard.listedNumber = c.sizes[i];
            hub.addFile(repo, QStringLiteral("model-%1.safetensors").arg(i), shard);
        }
        test::TempDir dir;
        HubSettings settings;
        settings.endpoint = hub.endpoint();
        settings.cacheDir = dir.file("hub");
        HubClient client(settings);
        ModelFactory factory;
        factory.setMemoryProbe([] { return std::optional<uint64_t>(uint64_t(12) * 1000 * 1000 * 1000); });
        try {
            factory.loadContainer(client, ModelConfiguration::forRepository(repo));
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const AppError& e) {
            // Every case must be rejected as an impossible size, not checked against the 12 GB
            // available.
            EXPECT_TRUE(e.message().contains("impossible size")) << c.name << ": " << e.message().toStdString();
        }
        EXPECT_EQ(hub.fileRequests(), 0) << c.name;
    }
}

TEST(MemoryCheck, SumsThatPassSixtyFourBitsSaturate)
{
    const qint64 p62 = qint64(1) << 62, p53 = qint64(1) << 53;
    const auto shards = [](int n, qint64 size) {
        QList<QPair<QString, qint64>> files;
        for (int i = 0; i < n; ++i)
            files.append({ QStringLiteral("model-%1.safetensors").arg(i), size });
        return files;
    };
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    // 4 * 2^62 would wrap to zero, and 2049 * 2^53 passes 2^64. Both saturate at the largest
    // uint64_t instead.
    EXPECT_EQ(listedWeightBytes(shards(4, p62)), most);
    EXPECT_EQ(listedWeightBytes(shards(2049, p53)), most);
    // Only .safetensors entries count, and the negative one adds nothing. The result is 3 * 5 =
    // 15, with config.json's 2^62 ignored.
    EXPECT_EQ(listedWeightBytes(
                  shards(3, 5) + QList<QPair<QString, qint64>> { { "config.json", p62 }, { "x.safetensors", -1 } }),
        15u);
    // Adding headroom to nearly the maximum weight size saturates too, rather than wrapping to a
    // small need.
    EXPECT_EQ(memoryNeededFor(most - 1), most);
    // A saturated sum needs the maximum, which is more than max - 1 available, so a wrapped
    // listing cannot slip through as small.
    EXPECT_THROW(requireMemoryFor("m", listedWeightBytes(shards(4, p62)), most - 1), AppError);
}
