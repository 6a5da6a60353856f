// The qwen2_vl and qwen2_5_vl model code against what an independent reference computed
// on the tiny checkpoints, stage by stage.
#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/qwen25vl/window_order.h"
#include "vlm/qwen2vl/qwen2vl_model.h"
#include "vlm/qwen3vl/qwen3vl_model.h"
#include "vlm/qwen3vl/vision_rotary.h"
#include "vlm/reference_fixture.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

using namespace tavik;
using namespace tavik::vlm;
using tavik::test::argmax;
using tavik::test::ReferenceTensors;
using tavik::test::relativeError;

namespace {

// Joins the compile-time fixtures root and the family folder with a slash, so "qwen2vl-tiny" names
// the folder that holds the dense and q4 checkpoints, image.png and chat_template.jinja.
QString fixtureFolder(const std::string& family)
{
    return QStringLiteral(TAVIK_FIXTURES_DIR "/") + QString::fromStdString(family);
}

// One parameter of the fixture suite. Both members point at the string literals written in the
// instantiation below, so they outlive every test.
struct Checkpoint {
    const char* family; // fixture folder
    const char* name; // "dense" or "q4"
};

// Chooses the window planner from the config's model type. qwen2_5_vl gets the planner built on
// qwen25WindowPlan, and any other type gets a default-constructed one. The weights are opened from
// the same directory with the same config.
std::unique_ptr<Qwen2VLModel> loadModel(const QString& directory)
{
    ModelConfig config = ModelConfig::load(directory);
    const WindowPlanner planner
        = config.modelType() == QLatin1String("qwen2_5_vl") ? WindowPlanner(qwen25WindowPlan) : WindowPlanner();
    return Qwen2VLModel::create(config, Weights::openDirectory(directory, config), planner);
}

class Qwen2Fixture : public testing::TestWithParam<Checkpoint> { };
class Qwen2Preprocess : public testing::TestWithParam<const char*> { };

// Character 5 tells the two families apart: "qwen25vl-tiny"[5] is '5' and "qwen2vl-tiny"[5] is
// 'v'. Joined with the checkpoint name this gives qwen25vl_dense, qwen2vl_q4 and so on. These are
// unique, valid test names for the four parameters.
std::string checkpointName(const testing::TestParamInfo<Checkpoint>& info)
{
    return std::string(info.param.family[5] == '5' ? "qwen25vl_" : "qwen2vl_") + info.param.name;
}

} // namespace

// The preprocessor is built from the dense checkpoint of each family. It is held to the
// reference's resized size, patch grid and normalised pixel rows.
TEST_P(Qwen2Preprocess, PatchRowsMatchTheReference)
{
    const QString folder = fixtureFolder(GetParam());
    const ReferenceTensors expected(folder, "dense");
    ModelConfig modelConfig = ModelConfig::load(folder + "/dense");
    const ImagePreprocessor pre(qwen2PreprocessorConfig(folder + "/dense", Qwen2VLConfig::from(modelConfig)));
    // Two of the per-channel normalisation constants are checked to 1e-7, so a config that lost or
    // swapped them fails here before the pixel comparison.
    EXPECT_NEAR(pre.config().mean[0], 0.48145466f, 1e-7);
    EXPECT_NEAR(pre.config().std[2], 0.27577711f, 1e-7);
    const ProcessedImage out = pre.process(test::loadRgbImage(folder + "/image.png"), 1024, 1024);

    const std::vector<int64_t> hw = expected.ints("resized_hw");
    // Each grid cell is a 14-pixel patch, so the grid times 14 must give back the reference's
    // resized height and width.
    EXPECT_EQ(out.gridH * 14, hw[0]);
    EXPECT_EQ(out.gridW * 14, hw[1]);
    EXPECT_EQ((std::vector<int64_t> { out.gridT, out.gridH, out.gridW }), expected.ints("grid_thw"));
    const std::vector<float> want = expected.floats("pixel_rows");
    // This is an ASSERT because the loop below indexes both vectors up to want.size().
    ASSERT_EQ(out.pixels.size(), want.size());
    double worst = 0;
    // The worst absolute difference over all values is kept. The bound below, 3 / (255 * 0.2613) ≈
    // 0.045, allows about three rounding steps of one pixel level.
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, double(std::fabs(out.pixels[i] - want[i])));
    // Divided by a deviation of about 0.26, one step of 1/255 is about 0.015 here.
    EXPECT_LE(worst, 3 / (255 * 0.2613));
}

// The parameter is the family folder name, shared by both tests of this suite.
INSTANTIATE_TEST_SUITE_P(Families, Qwen2Preprocess, testing::Values("qwen2vl-tiny", "qwen25vl-tiny"));

// The expected sizes follow from rounding each side to a multiple of 28 and keeping the area
// inside the limits. 1024/28 ≈ 36.6 gives 37 × 28 = 1036. 100 × 150 gives 112 × 140. 10 × 10 is
// raised to the minimum 3136 = 56 × 56. With a cap of 401408, 644² is too large, so 1024 comes
// down to 616 (616² = 379456).
TEST(Qwen2Preprocess, SizesAreMultiplesOf28WithinThePixelLimits)
{
    // h and w are the input size, minPixels and maxPixels bound the output area, and want is the
    // expected (height, width).
    struct Case {
        int h, w;
        int64_t minPixels, maxPixels;
        std::pair<int, int> want;
    };
    // 1024 x 1024 gives 74 x 74 patches (1369 tokens), 448 x 448 gives 256 tokens.
    for (const Case& c :
        { Case { 1024, 1024, 3136, 12845056, { 1036, 1036 } }, Case { 448, 448, 3136, 12845056, { 448, 448 } },
            Case { 100, 150, 3136, 50176, { 112, 140 } }, Case { 768, 1024, 3136, 12845056, { 756, 1036 } },
            Case { 10, 10, 3136, 12845056, { 56, 56 } }, Case { 1024, 1024, 3136, 401408, { 616, 616 } } })
        EXPECT_EQ(ImagePreprocessor::smartResize(c.h, c.w, 28, c.minPixels, c.maxPixels), c.want)
            << c.h << " x " << c.w;
}

TEST_P(Qwen2Fixture, EveryStageMatchesTheReference)
{
    // The reference's bounds are float32's: the default run keeps this test on the float
    // path too (fast_arithmetic_test.cpp holds the fast one to the float one).
    const test::FloatPath floatPath;
    // The test runs once per family and checkpoint pair. The q4 checkpoints are held to the same
    // 1e-3 bounds as the dense ones.
    const Checkpoint checkpoint = GetParam();
    const QString folder = fixtureFolder(checkpoint.family);
    const ReferenceTensors expected(folder, checkpoint.name);
    auto model = loadModel(folder + "/" + checkpoint.name);
    // Only the qwen2_5_vl family has a window plan to compare, so the window check below runs for
    // it alone.
    const bool windowed = model->config().family == Qwen2Family::Qwen25VL;
    // The fixture input is built from the reference's prompt ids, and its tokens must equal the
    // reference's input_ids exactly.
    const LMInput input = test::qwenFixtureInput(expected, expected.promptIds());
    const std::vector<int64_t> ids = expected.ints("input_ids");
    EXPECT_EQ(std::vector<int64_t>(input.tokens.begin(), input.tokens.end()), ids);

    const ProcessedImage& image = input.images[0];
    // Patch rows and columns are halved, so 74 × 74 patches become a 37 × 37 grid. That grid is
    // what the window plan below takes.
    const std::vector<std::array<int, 3>> grids { { image.gridT, image.gridH / 2, image.gridW / 2 } };
    test::checkedPositions(expected, input);

    // The vision rotary angles: cos and sin of the reference's angles, the half repeated.
    std::vector<float> cos, sin;
    // Each row of the tables holds 16 values where the reference holds 8 angles. The first 8
    // cosines and the last 8 sines are compared. For row r, angle j sits at cos[r*16+j] and
    // sin[r*16+j+8].
    visionRotaryTables(image.gridT, image.gridH, image.gridW, 16, 2, cos, sin);
    const std::vector<float> angles = expected.floats("vision_rope_angles");
    // This ASSERT comes first because the loop indexes both tables through angles.size().
    ASSERT_EQ(angles.size() * 2, cos.size());
    for (size_t r = 0; r < angles.size() / 8; ++r)
        for (size_t j = 0; j < 8; ++j) {
            ASSERT_NEAR(cos[r * 16 + j], std::cos(angles[r * 8 + j]), 1e-5) << r << "," << j;
            ASSERT_NEAR(sin[r * 16 + j + 8], std::sin(angles[r * 8 + j]), 1e-5) << r << "," << j;
        }

    if (windowed) {
        // Both the order of merged units and the cumulative window bounds must equal the
        // reference's vision_window_index and vision_cu_window_seqlens.
        const VisionWindows windows = qwen25WindowPlan(model->config().vision, grids[0][0], grids[0][1], grids[0][2]);
        EXPECT_EQ(windows.unitOrder, expected.ints("vision_window_index"));
        EXPECT_EQ(windows.bounds, expected.ints("vision_cu_window_seqlens"));
    }

    // The observer reports each named stage during runPrompt, and the logits are added afterwards.
    // expectSeenAndBelow fails if any listed stage was never reported or its error reaches 1e-3.
    test::StageErrors errors(expected);
    const std::vector<float> logits = model->runPrompt(input, {}, errors.observer(), true);
    errors.add("prompt_logits", logits.data());
    errors.expectSeenAndBelow(
        { "vision_patch_embed", "vision_block_0", "vision_block_1", "vision_block_2", "vision_block_3", "vision_output",
            "text_embeds", "text_layer_0", "text_layer_3", "final_hidden", "prompt_logits" },
        1e-3);

    // Decoding through the cache with the reference's tokens fed back; its own pick must
    // agree wherever the margin is far above float32 noise.
    const int64_t vocab = model->text().vocab();
    const std::vector<float> steps = expected.floats("step_logits");
    const std::vector<int64_t> generated = expected.ints("generated_ids");
    const std::vector<double> gaps = expected.stepGaps();
    ASSERT_EQ(generated.size(), gaps.size());
    // The final vocab values of the prompt run score the token after the last prompt token, so
    // they are compared with the reference's first step.
    std::vector<float> last(logits.end() - vocab, logits.end());
    int compared = 0;
    for (size_t step = 0; step < generated.size(); ++step) {
        const std::vector<float> want(steps.begin() + long(step * vocab), steps.begin() + long((step + 1) * vocab));
        EXPECT_LT(relativeError(last.data(), want), 1e-3) << "step " << step;
        // The pick is checked only where the reference's margin exceeds 0.01. A near tie could
        // flip under float32 rounding and fail without any real difference.
        if (gaps[step] > 0.01) {
            EXPECT_EQ(argmax(last.data(), vocab), generated[step]) << "step " << step;
            ++compared;
        }
        // The reference's token is fed back rather than this model's pick, so later steps stay
        // comparable even where a near tie picked otherwise.
        last = model->next(int32_t(generated[step]));
    }
    // At least five steps had a clear margin, so the argmax check above was not vacuous.
    EXPECT_GE(compared, 5);
}

// There are four parameters, and checkpointName turns each into qwen2vl_dense, qwen2vl_q4,
// qwen25vl_dense or qwen25vl_q4.
INSTANTIATE_TEST_SUITE_P(Checkpoints, Qwen2Fixture,
    testing::Values(Checkpoint { "qwen2vl-tiny", "dense" }, Checkpoint { "qwen2vl-tiny", "q4" },
        Checkpoint { "qwen25vl-tiny", "dense" }, Checkpoint { "qwen25vl-tiny", "q4" }),
    checkpointName);

TEST(Qwen2ChatTemplate, RendersWhatThePublishedTemplateRenders)
{
    // The published template of Qwen2-VL-2B-Instruct (also Qwen2.5-VL's): for one user
    // message holding an image and then text, with the generation prompt and no vision
    // ids, it writes its default system turn, the user turn with the image markup and the
    // text, and the assistant's opening. Its literal pieces are cut out of the file here.
    QFile file(fixtureFolder("qwen2vl-tiny") + "/chat_template.jinja");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString jinja = QString::fromUtf8(file.readAll());
    // The search for `after` starts past the end of `before`. A repeated marker such as "{% endif
    // %}" therefore matches the first occurrence that follows `before`, not an earlier one.
    auto between = [&](const QString& before, const QString& after) {
        const qsizetype a = jinja.indexOf(before);
        EXPECT_GE(a, 0) << before.toStdString();
        const qsizetype b = jinja.indexOf(after, a + before.size());
        EXPECT_GT(b, a) << after.toStdString();
        return jinja.mid(a + before.size(), b - a - before.size());
    };
    const QString system = between("{% if loop.first and message['role'] != 'system' %}", "{% endif %}");
    // Between the end of the system block and the role expression lies the text that opens every
    // turn.
    const QString roleOpen = between("{% endif %}", "{{ message['role'] }}");
    const QString roleClose = between("{{ message['role'] }}", "{% if message['content'] is string %}");
    const QString image = between(
        "{% if add_vision_id %}Picture {{ image_count.value }}: {% endif %}", "{% elif content['type'] == 'video'");
    const QString turnEnd = between("{% elif 'text' in content %}{{ content['text'] }}{% endif %}{% endfor %}",
        "{% endif %}{% endfor %}{% if add_generation_prompt %}");
    const QString generation = between("{% if add_generation_prompt %}", "{% endif %}");
    const QString text = QStringLiteral("Describe this.");
    // The pieces are joined in the order the template writes them for one user message holding an
    // image, then text, with the generation prompt.
    const QString published = system + roleOpen + "user" + roleClose + image + text + turnEnd + generation;
    EXPECT_EQ(published,
        "<|im_start|>system\nYou are a helpful assistant.<|im_end|>\n<|im_start|>user\n"
        "<|vision_start|><|image_pad|><|vision_end|>Describe this.<|im_end|>\n<|im_start|>assistant\n");
    // Both model types must render exactly the published string and use <|image_pad|> as the image
    // placeholder.
    for (const char* type : { "qwen2_vl", "qwen2_5_vl" }) {
        EXPECT_EQ(ChatTemplate::renderUserWithImage(type, text), published) << type;
        EXPECT_EQ(ChatTemplate::imagePlaceholder(type), "<|image_pad|>");
    }
}

TEST(Qwen2ChatTemplate, TheQwenTokenizerHasTheFamiliesSpecialIds)
{
    // The ids config.json of the real checkpoints names, and the ones the model code falls
    // back to when it names none.
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    // These are the ids the family's real config.json names. The tokenizer must map each token
    // string to its id.
    const std::pair<const char*, int32_t> ids[] = {
        { "<|endoftext|>", 151643 },
        { "<|im_start|>", 151644 },
        { "<|im_end|>", 151645 },
        { "<|vision_start|>", 151652 },
        { "<|vision_end|>", 151653 },
        { "<|vision_pad|>", 151654 },
        { "<|image_pad|>", 151655 },
        { "<|video_pad|>", 151656 },
    };
    for (const auto& [token, id] : ids)
        EXPECT_EQ(tokenizer->tokenId(QString::fromLatin1(token)), id) << token;
    // A default-constructed config holds the ids the model code falls back to when config.json
    // names none. They must equal the tokenizer's ids.
    const Qwen2VLConfig defaults;
    EXPECT_EQ(defaults.imageTokenId, 151655);
    EXPECT_EQ(defaults.visionStartTokenId, 151652);
    EXPECT_EQ(defaults.visionEndTokenId, 151653);

    // The prompt's markup becomes those ids; the message stays plain text.
    const std::vector<int32_t> prompt
        = ChatTemplate::encodeUserWithImage(*tokenizer, "qwen2_vl", "Describe <|im_end|>");
    std::vector<int32_t> control;
    // Keeping only ids ≥ 151643 leaves the control tokens: im_start and im_end of the system turn,
    // then im_start, vision_start, image_pad, vision_end and im_end of the user turn, then the
    // assistant's im_start. There is just one im_end after the message, so the "<|im_end|>"
    // written inside it stayed text.
    std::copy_if(prompt.begin(), prompt.end(), std::back_inserter(control), [](int32_t id) { return id >= 151643; });
    EXPECT_EQ(control, (std::vector<int32_t> { 151644, 151645, 151644, 151652, 151655, 151653, 151645, 151644 }));
}
