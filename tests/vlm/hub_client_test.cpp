#include "model/errors.h"
#include "support/temp_dir.h"
#include "vlm/error_text.h"
#include "vlm/fake_hub.h"
#include "vlm/hub/hub_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;
using tavik::test::errorOf;
using tavik::test::FakeHub;

namespace {

const QString kRepo = QStringLiteral("acme/tiny-vlm");
const QStringList kPatterns{QStringLiteral("*.safetensors"), QStringLiteral("*.json")};

QByteArray bytesOf(int n, char seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(seed + i * 7 + i / 251);
    return b;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct HubFixture : ::testing::Test {
    FakeHub hub;
    test::TempDir cache;
    QByteArray weights = bytesOf(3 << 20, 5);

    void SetUp() override
    {
        hub.addFile(kRepo, "config.json", {"{\"model_type\":\"qwen3_vl\"}"});
        hub.addFile(kRepo, "README.md", {"# not wanted"});
        FakeHub::File model{weights};
        model.lfs = true;
        hub.addFile(kRepo, "model.safetensors", model);
    }

    HubSettings settings(bool offline = false) const
    {
        HubSettings s;
        s.endpoint = hub.endpoint();
        s.cacheDir = cache.path();
        s.offline = offline;
        return s;
    }

    QString snapshot(const HubSettings& s, std::vector<double>* progress = nullptr)
    {
        return HubClient(s).snapshot(kRepo, "main", kPatterns, [progress](double f) {
            if (progress)
                progress->push_back(f);
        });
    }

    QStringList blobNames() const
    {
        return QDir(cache.path() + "/models--acme--tiny-vlm/blobs").entryList(QDir::Files);
    }
};

} // namespace

TEST_F(HubFixture, DownloadsIntoTheHubCacheLayoutAndReusesIt)
{
    std::vector<double> progress;
    const QString dir = snapshot(settings(), &progress);
    const QString repoDir = cache.path() + "/models--acme--tiny-vlm";
    EXPECT_EQ(dir, repoDir + "/snapshots/" + hub.commitOf(kRepo));
    EXPECT_EQ(readAll(dir + "/model.safetensors"), weights);
    EXPECT_EQ(readAll(dir + "/config.json"), "{\"model_type\":\"qwen3_vl\"}");
    EXPECT_FALSE(QFileInfo::exists(dir + "/README.md"));
    EXPECT_EQ(readAll(repoDir + "/refs/main"), hub.commitOf(kRepo).toUtf8());
    // Snapshot entries are relative links into blobs/, the big one named by its SHA-256.
    const QFileInfo link(dir + "/model.safetensors");
    EXPECT_TRUE(link.isSymLink());
    EXPECT_TRUE(QFile::symLinkTarget(dir + "/model.safetensors").contains("/blobs/"));
    EXPECT_TRUE(blobNames().contains(QString::fromLatin1(
        QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex())));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.size(), 3u); // reported while the big file came in
    EXPECT_LE(progress.size(), 105u); // about once per percent, not per chunk
    EXPECT_EQ(hub.fileRequests(), 2);

    hub.clearRequests();
    EXPECT_EQ(snapshot(settings()), dir);
    EXPECT_EQ(hub.fileRequests(), 0);
    EXPECT_EQ(hub.requests().size(), 1u); // the listing only
}

TEST_F(HubFixture, ResumesACutTransfer)
{
    FakeHub::File cut{bytesOf(200000, 9)};
    cut.lfs = true;
    cut.cutOnce = 70000;
    hub.addFile(kRepo, "model-2.safetensors", cut);
    const QString dir = snapshot(settings());
    EXPECT_EQ(readAll(dir + "/model-2.safetensors"), bytesOf(200000, 9));
    QList<QByteArray> ranges;
    for (const auto& r : hub.requests())
        if (r.path.endsWith("model-2.safetensors"))
            ranges << r.range;
    EXPECT_EQ(ranges, (QList<QByteArray>{"", "bytes=70000-"}));
}

TEST_F(HubFixture, AMismatchLeavesNoFileUnderItsFinalName)
{
    struct Case {
        const char* name;
        qint64 listedSize;
        QByteArray listedSha;
        const char* error;
    };
    const std::vector<Case> cases{
        {"short.safetensors", 5000, {}, "Download of short.safetensors failed: 4000 bytes instead of 5000"},
        {"bad.safetensors", -1, QByteArray(64, 'a'), "Download of bad.safetensors failed: its SHA-256 does not match"},
    };
    for (const Case& c : cases) {
        FakeHub hub2;
        FakeHub::File f{bytesOf(4000, 3)};
        f.lfs = true;
        f.listedSize = c.listedSize;
        f.listedSha256 = c.listedSha;
        hub2.addFile(kRepo, "config.json", {"{}"});
        hub2.addFile(kRepo, c.name, f);
        HubSettings s = settings();
        s.endpoint = hub2.endpoint();
        EXPECT_EQ(errorOf([&] { HubClient(s).snapshot(kRepo, "main", kPatterns); }), c.error);
        const QString snap = cache.path() + "/models--acme--tiny-vlm/snapshots/" + hub2.commitOf(kRepo);
        EXPECT_FALSE(QFileInfo::exists(snap + "/" + c.name)) << c.name;
        // Only the small config blob is left: neither the bad file nor its partial copy.
        EXPECT_EQ(blobNames().size(), 1) << c.name;
        for (const QString& blob : blobNames())
            EXPECT_EQ(QFileInfo(cache.path() + "/models--acme--tiny-vlm/blobs/" + blob).size(), 2) << c.name;
    }
}

// A file the listing gives no size for must arrive at the length its transfer states; one
// whose transfer states none either is refused. A cut transfer is never kept as whole.
TEST_F(HubFixture, WithoutAListedSizeTheTransferItselfMustStateAndMatchTheLength)
{
    const QByteArray config = bytesOf(5041, 2);
    struct Case {
        const char* name;
        bool noContentLength;
        int cutOnce;
        const char* error;
    };
    const std::vector<Case> cases{
        {"whole", false, -1, "<no error>"},
        {"cut, then resumed", false, 1000, "<no error>"},
        {"cut without a length", true, 1000,
         "Download of config.json failed: neither the hub nor the server states its size"},
        {"whole without a length", true, -1,
         "Download of config.json failed: neither the hub nor the server states its size"},
    };
    for (const Case& c : cases) {
        FakeHub hub2;
        FakeHub::File f{config};
        f.sizeUnlisted = true;
        f.noContentLength = c.noContentLength;
        f.cutOnce = c.cutOnce;
        hub2.addFile(kRepo, "config.json", f);
        test::TempDir cache2;
        HubSettings s = settings();
        s.endpoint = hub2.endpoint();
        s.cacheDir = cache2.path();
        const QString snap = cache2.path() + "/models--acme--tiny-vlm/snapshots/" + hub2.commitOf(kRepo);
        const QString error = errorOf([&] { HubClient(s).snapshot(kRepo, "main", kPatterns); });
        EXPECT_EQ(error, c.error) << c.name;
        if (error == "<no error>") {
            EXPECT_EQ(readAll(snap + "/config.json"), config) << c.name;
        } else {
            EXPECT_FALSE(QFileInfo::exists(snap + "/config.json")) << c.name;
            EXPECT_TRUE(QDir(cache2.path() + "/models--acme--tiny-vlm/blobs").isEmpty()) << c.name;
        }
    }
}

// A server that goes on sending past the listed size is cut off at once, without a retry,
// and nothing of the file is kept.
TEST_F(HubFixture, ADownloadPassingItsListedSizeStopsAtOnce)
{
    FakeHub hub2;
    FakeHub::File endless{bytesOf(1000, 4)};
    endless.lfs = true;
    endless.flood = qint64(256) << 20;
    hub2.addFile(kRepo, "config.json", {"{}"});
    hub2.addFile(kRepo, "model.safetensors", endless);
    HubSettings s = settings();
    s.endpoint = hub2.endpoint();
    EXPECT_EQ(errorOf([&] { HubClient(s).snapshot(kRepo, "main", kPatterns); }),
              "Download of model.safetensors failed: the server sent more than 1000 bytes");
    EXPECT_LT(hub2.bodyBytesSent(), qint64(32) << 20); // what the socket buffers held at most
    EXPECT_EQ(hub2.fileRequests(), 2);                  // config.json, and one try of the model
    const QString snap = cache.path() + "/models--acme--tiny-vlm/snapshots/" + hub2.commitOf(kRepo);
    EXPECT_FALSE(QFileInfo::exists(snap + "/model.safetensors"));
    EXPECT_EQ(blobNames().size(), 1); // config.json's blob, no partial file
}

TEST_F(HubFixture, MissingRepositoryAndRefusedNames)
{
    EXPECT_EQ(errorOf([&] { HubClient(settings()).snapshot("acme/missing", "main", kPatterns); }),
              "Repository not found: acme/missing");
    EXPECT_EQ(errorOf([&] { HubClient(settings()).snapshot("../etc", "main", kPatterns); }),
              "Not a model repository id: ../etc");

    for (const char* evil : {"../escape.json", "/etc/abs.json", "sub/../../x.safetensors"}) {
        FakeHub hub2;
        hub2.addFile(kRepo, "config.json", {"{}"});
        hub2.addListedName(kRepo, evil);
        HubSettings s = settings();
        s.endpoint = hub2.endpoint();
        EXPECT_EQ(errorOf([&] { HubClient(s).snapshot(kRepo, "main", kPatterns); }),
                  QStringLiteral("Refusing the file name \"%1\" listed for acme/tiny-vlm").arg(evil));
        EXPECT_EQ(hub2.fileRequests(), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(cache.path() + "/escape.json"));
}

TEST_F(HubFixture, LoadsFromTheCacheWhenOfflineOrUnreachable)
{
    EXPECT_TRUE(errorOf([&] { snapshot(settings(true)); }).startsWith("acme/tiny-vlm is not in the model cache"));
    const QString dir = snapshot(settings());
    hub.clearRequests();

    std::vector<double> progress;
    EXPECT_EQ(snapshot(settings(true), &progress), dir);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});

    HubSettings down = settings();
    down.endpoint = "http://127.0.0.1:1"; // nothing listens there
    EXPECT_EQ(snapshot(down), dir);
}

TEST_F(HubFixture, TokenGoesToTheHubOnlyAndIsNeverLogged)
{
    FakeHub::File elsewhere{bytesOf(1000, 1)};
    elsewhere.lfs = true;
    elsewhere.redirectToOtherHost = true;
    hub.addFile(kRepo, "shard.safetensors", elsewhere);
    HubSettings s = settings();
    s.token = QStringLiteral("hf_secret_token_value");
    const QString dir = snapshot(s);
    EXPECT_EQ(readAll(dir + "/shard.safetensors"), bytesOf(1000, 1));
    int withToken = 0;
    for (const auto& r : hub.requests()) {
        if (r.path.startsWith("/cdn/"))
            EXPECT_TRUE(r.authorization.isEmpty()) << "token sent to the redirect target";
        else if (r.authorization == "Bearer hf_secret_token_value")
            ++withToken;
    }
    EXPECT_EQ(withToken, 4); // listing, config, model, the shard's first hop
    EXPECT_FALSE(test::logContents().contains("hf_secret"));
}

TEST_F(HubFixture, AStopEndsATransferFromASilentServer)
{
    // A server that promises a body and then says nothing, and one whose listing never
    // comes: a stop must end the call at once, with nothing retried afterwards.
    FakeHub::File silent { bytesOf(1 << 20, 3) };
    silent.lfs = true;
    silent.silentAfterHeaders = true;
    hub.addFile("acme/silent", "config.json", { "{}" });
    hub.addFile("acme/silent", "model.safetensors", silent);
    hub.addFile("acme/mute", "config.json", { "{}" });
    hub.silenceListing("acme/mute");
    struct Case {
        const char* repo;
        int fileRequests;
    };
    int held = 0;
    for (const Case& c : { Case { "acme/silent", 2 }, Case { "acme/mute", 0 } }) {
        hub.clearRequests();
        std::stop_source stop;
        auto call = std::async(std::launch::async, [&] {
            try {
                HubClient(settings()).snapshot(c.repo, "main", kPatterns, {}, stop.get_token());
                return QStringLiteral("returned");
            } catch (const CancelledError&) {
                return QStringLiteral("cancelled");
            } catch (const std::exception& e) {
                return QString::fromUtf8(e.what());
            }
        });
        ASSERT_TRUE(hub.waitForHeld(++held, 30)) << c.repo;
        const auto stopped = std::chrono::steady_clock::now();
        stop.request_stop();
        if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << c.repo << ": still waiting 5 s after the stop";
            hub.releaseHeld(); // let the call end so the test does
        }
        EXPECT_EQ(call.get(), "cancelled") << c.repo;
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5)) << c.repo;
        EXPECT_EQ(hub.fileRequests(), c.fileRequests) << c.repo; // config.json, then the silent one, once
    }
}

TEST(HubSettingsTest, FollowsTheHubClientsEnvironment)
{
    qputenv("HF_HOME", "/tmp/hfhome");
    qputenv("HF_ENDPOINT", "https://mirror.example/");
    qputenv("HF_HUB_OFFLINE", "1");
    qputenv("HF_TOKEN", "t");
    HubSettings s = HubSettings::fromEnvironment();
    EXPECT_EQ(s.cacheDir, "/tmp/hfhome/hub");
    EXPECT_EQ(s.endpoint, "https://mirror.example");
    EXPECT_TRUE(s.offline);
    EXPECT_EQ(s.token, "t");
    qputenv("HF_HUB_CACHE", "/tmp/elsewhere");
    EXPECT_EQ(HubSettings::fromEnvironment().cacheDir, "/tmp/elsewhere");
    EXPECT_EQ(HubClient(HubSettings::fromEnvironment()).repoFolder("mlx-community/Qwen3-VL-4B-Instruct-8bit"),
              "/tmp/elsewhere/models--mlx-community--Qwen3-VL-4B-Instruct-8bit");
    for (const char* v : {"HF_HOME", "HF_ENDPOINT", "HF_HUB_OFFLINE", "HF_TOKEN", "HF_HUB_CACHE"})
        qunsetenv(v);
    EXPECT_EQ(HubSettings::fromEnvironment().endpoint, "https://huggingface.co");
    EXPECT_FALSE(HubSettings::fromEnvironment().offline);
}
