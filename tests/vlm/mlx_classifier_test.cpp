/*
 * Drives MLXClassifier end to end against a fake hub and a test model loader. The fixture
 * publishes a test repository and loads it through HubClient. A shared TestModelProbe records the
 * request text, the image size and the token steps, and supplies the answer. The tests cover the
 * fixed prompt, load progress and log lines, folder hints, undecodable files, cancellation,
 * unsupported model types and missing repositories. They also cover ImageInput's orientation
 * handling, fitting to a box and pixel limit, using JPEGs built with libvips by writeJpeg.
 */
#include "support/temp_dir.h"
#include "vlm/error_text.h"
#include "vlm/fake_hub.h"
#include "vlm/test_model.h"

#include "model/errors.h"
#include "vlm/classifier/mlx_classifier.h"
#include "vlm/classifier/prompt.h"
#include "vlm/image/image_input.h"

#include <QFile>

#include <gtest/gtest.h>
#include <vips/vips.h>

using namespace tavik;
using namespace tavik::vlm;

namespace {

const QString kRepo = QStringLiteral("acme/test-vlm");

// A width x height JPEG, left half red and right half blue, with an orientation tag.
void writeJpeg(const QString& path, int width, int height, int orientation)
{
    // Three bytes per pixel with green left at zero, so every pixel is pure red or pure blue
    // before compression.
    std::vector<uint8_t> px(size_t(width * height * 3));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &px[size_t((y * width + x) * 3)];
            p[0] = x < width / 2 ? 255 : 0;
            p[2] = x < width / 2 ? 0 : 255;
        }
    // The buffer is copied into the image, so px going out of scope afterwards does not affect it.
    VipsImage* image = vips_image_new_from_memory_copy(px.data(), px.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    if (orientation)
        vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
    // Quality 95 keeps the colours near their pure values, which the thresholds in the orientation
    // test rely on.
    ASSERT_EQ(vips_jpegsave(image, path.toLocal8Bit().constData(), "Q", 95, nullptr), 0);
    g_object_unref(image);
}

struct ClassifierFixture : ::testing::Test {
    test::FakeHub hub;
    test::TempDir dir;
    std::shared_ptr<test::TestModelProbe> probe = std::make_shared<test::TestModelProbe>();
    // Binds the model type qwen3_vl to the test loader sharing probe, so loading the fixture's
    // repository reaches the probe.
    ScopedModelLoader loader{QStringLiteral("qwen3_vl"), test::testModelLoader(probe)};
    std::unique_ptr<HubClient> client;

    void SetUp() override
    {
        // 256k + 744k bytes: the download reports 0.256 after the first file.
        const int k = int(test::testTokenizerJson().size() / 744) + 1;
        test::addTestRepository(hub, kRepo, QStringLiteral("qwen3_vl"), 256 * k, 744 * k);
        HubSettings s;
        s.endpoint = hub.endpoint();
        s.cacheDir = dir.file("hub");
        client = std::make_unique<HubClient>(s);
    }

    std::shared_ptr<MLXClassifier> load(std::vector<double>* progress = nullptr)
    {
        // The callback tolerates a null progress pointer, so tests that ignore progress pass
        // nothing.
        return MLXClassifier::create(kRepo, [progress](double f) {
            if (progress)
                progress->push_back(f);
        }, *client);
    }
};

} // namespace

TEST(ClassifierPromptTest, IsTheFixedTextByteForByte)
{
    const QString p = ClassifierPrompt::prompt();
    // 1615 UTF-16 units against 1641 UTF-8 bytes. Each of the 13 em dashes takes three UTF-8 bytes
    // instead of one unit, and 1615 + 13 * 2 = 1641.
    EXPECT_EQ(p.size(), 1615);
    EXPECT_EQ(p.toUtf8().size(), 1641);
    EXPECT_EQ(p.count(QChar(0x2014)), 13);
    EXPECT_EQ(p.split('\n').size(), 27);
    EXPECT_FALSE(p.endsWith('\n'));
    EXPECT_TRUE(p.startsWith("RESPOND WITH A SINGLE JSON OBJECT. NOTHING ELSE. NO PROSE. NO MARKDOWN. NO CODE FENCES.\n\n"));
    EXPECT_EQ(p.split('\n').at(15), QString::fromUtf8("   \"screenshot\"\u2014 captured digital UI, e.g. phone home screen."));
    EXPECT_EQ(p.split('\n').at(20), " \"date_guess\":\"YYYY-MM-DD\" or \"YYYY\" if a year is visible; otherwise null. NOT \"null\".");
    for (int line = 5; line <= 17; ++line)
        EXPECT_EQ(p.split('\n').at(line).indexOf(QChar(0x2014)), 15) << line;
    EXPECT_EQ(ClassifierPrompt::version, "v5-exemplars");
}

TEST_F(ClassifierFixture, LoadsReportsProgressAndSendsTheRequestText)
{
    std::vector<double> progress;
    auto classifier = load(&progress);
    EXPECT_EQ(classifier->modelID(), kRepo);
    EXPECT_EQ(classifier->promptVersion(), "v5-exemplars");
    // Progress is reported exactly three times: at the start, after the first file (0.256), and at
    // completion.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.256, 1.0}));
    const QString log = test::logContents();
    EXPECT_TRUE(log.contains("MLXC progress 25%"));
    for (const char* line : {"MLXC A: init begin modelID=acme/test-vlm", "MLXC B: modelID assigned",
                             "MLXC C: cfg=ModelConfiguration(id: acme/test-vlm, revision: main)",
                             "MLXC D: factory grabbed", "MLXC E: container assigned"})
        EXPECT_TRUE(log.contains(line)) << line;

    const QString photo = dir.file("photo.jpg");
    writeJpeg(photo, 300, 200, 0);
    struct Case {
        std::optional<QString> hint;
        QString expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, ClassifierPrompt::prompt()},
        {QString(), ClassifierPrompt::prompt()},
        {QStringLiteral("1987 / Summer trip"),
         ClassifierPrompt::prompt()
             + "\nThis file was found in folder: \"1987 / Summer trip\". Use that as a hint for category and any "
               "time/place context, but trust what you see in the image first."},
    };
    // A null hint and an empty hint both send the bare prompt. Only a non-empty hint appends the
    // folder sentence on a new line.
    for (const Case& c : cases) {
        EXPECT_EQ(classifier->classify(photo, c.hint, {}), probe->answer);
        EXPECT_EQ(probe->lastRequestText, c.expected);
    }
    // The hinted case runs last, so the recorded text is the prompt plus the 156-character folder
    // sentence, newline included.
    EXPECT_EQ(probe->lastRequestText.size(), 1615 + 156);
    // Fitted within 1024 x 1024, aspect kept.
    EXPECT_EQ(probe->lastImageWidth, 1024);
    // 300 x 200 scaled to 1024 wide gives 200 * 1024 / 300 = 682.67, rounded to 683.
    EXPECT_EQ(probe->lastImageHeight, 683);
}

TEST_F(ClassifierFixture, UndecodableFileIsErrorOneWithoutAskingTheModel)
{
    auto classifier = load();
    const QString path = dir.file("notes.jpg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some text, not a picture\n");
    f.close();
    try {
        classifier->classify(path, std::nullopt, {});
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.domain(), "MLXClassifier");
        EXPECT_EQ(e.code(), 1);
        // The message names only the file, not its full path.
        EXPECT_EQ(e.message(), "Could not decode notes.jpg");
    }
    // prepareCalls stays 0, so decoding fails before the model is prepared.
    EXPECT_EQ(probe->prepareCalls, 0);
}

TEST_F(ClassifierFixture, CancellationStopsWithinOneToken)
{
    auto classifier = load();
    const QString photo = dir.file("photo.jpg");
    writeJpeg(photo, 64, 64, 0);
    std::stop_source stop;
    // onToken receives the running token count, and the stop is requested while the third token is
    // being handled.
    probe->onToken = [&](int n) {
        if (n == 3)
            stop.request_stop();
    };
    EXPECT_THROW(classifier->classify(photo, std::nullopt, stop.get_token()), CancelledError);
    EXPECT_EQ(probe->generatedTokens, 3); // no step after the one that saw the cancellation
}

TEST_F(ClassifierFixture, UnsupportedModelTypeIsLoggedAndThrown)
{
    test::addTestRepository(hub, "acme/llava", "llava");
    EXPECT_EQ(test::errorOf([&] { MLXClassifier::create("acme/llava", {}, *client); }),
              "Unsupported model type: llava");
    const QString log = test::logContents();
    qsizetype at = 0;
    // Each line is searched from the previous match onward, which checks the order. Keeping the
    // larger of at and found stops a missing line (found -1) from resetting the search.
    for (const char* line : {"INFO  MLXC A: init begin modelID=acme/llava", "INFO  MLXC B: modelID assigned",
                             "INFO  MLXC C: cfg=", "INFO  MLXC D: factory grabbed",
                             "ERROR MLXC loadContainer threw: Unsupported model type: llava"}) {
        const qsizetype found = log.indexOf(QString::fromUtf8(line), at);
        EXPECT_GE(found, at) << line;
        at = std::max(at, found);
    }
    // The load threw before the container was assigned, so step E is never logged.
    EXPECT_FALSE(log.contains("MLXC E"));

    // A type the runtime accepts but without a loader is just as unsupported.
    const ScopedModelLoader none(QStringLiteral("paligemma"), {});
    test::addTestRepository(hub, "acme/paligemma", "paligemma");
    EXPECT_EQ(test::errorOf([&] { MLXClassifier::create("acme/paligemma", {}, *client); }),
              "Unsupported model type: paligemma");
}

TEST_F(ClassifierFixture, MissingRepositoryFailsTheLoad)
{
    EXPECT_THROW(MLXClassifier::create("acme/nothing-here", {}, *client), AppError);
    // The failure is logged from loadContainer with the hub's not-found message.
    EXPECT_TRUE(test::logContents().contains("MLXC loadContainer threw: Repository not found: acme/nothing-here"));
}

TEST(ImageInputTest, AppliesTheOrientationAndFitsTheBox)
{
    test::TempDir dir;
    const QString path = dir.file("tagged [1].jpg"); // brackets are not read as options
    writeJpeg(path, 400, 200, 6); // stored sideways; shown turned 90 degrees clockwise
    const std::optional<RgbImage> image = ImageInput::load(path, QSize(1024, 1024));
    ASSERT_TRUE(image);
    // The 400 x 200 image becomes 200 x 400 upright, and a 1024 box scales it by 1024 / 400 = 2.56
    // to 512 x 1024, enlarging it.
    EXPECT_EQ(image->width, 512);
    EXPECT_EQ(image->height, 1024);
    // The stored left (red) half is on top once upright.
    EXPECT_GT(image->at(256, 100, 0), 200);
    EXPECT_LT(image->at(256, 100, 2), 60);
    EXPECT_GT(image->at(256, 900, 2), 200);
    // A missing file gives an empty optional rather than throwing.
    EXPECT_FALSE(ImageInput::load(dir.file("missing.jpg"), QSize(1024, 1024)));
}

// A header claiming 100,000 x 100,000 pixels is refused before anything is decoded.
TEST(ImageInputTest, RefusesImagesOverThePixelLimit)
{
    // The refusal returns no image and logs a warning with the file name and the claimed
    // dimensions.
    EXPECT_FALSE(ImageInput::load(QStringLiteral(TAVIK_SOURCE_DIR "/tests/support/fixtures/bomb-100000x100000.png"),
                                  QSize(1024, 1024)));
    EXPECT_TRUE(test::logContents().contains(
        "WARN  image too large to decode: bomb-100000x100000.png is 100000 x 100000 pixels"));
}
