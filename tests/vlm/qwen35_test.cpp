// The qwen3_5 and qwen3_5_moe model code against the reference's tensors on the tiny
// checkpoints: preprocessing, every vision and decoder stage, the recurrent states, and
// greedy decoding through the caches.
#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/qwen35/qwen35_model.h"
#include "vlm/qwen35moe/moe_block.h"
#include "vlm/qwen3vl/qwen3vl_model.h"
#include "vlm/reference_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

using namespace tavik;
using namespace tavik::vlm;
using ExpectedTensors = test::ReferenceTensors;
using test::relativeError;

namespace {

const QString kFixtures = QStringLiteral(TAVIK_FIXTURES_DIR);

struct Checkpoint {
    const char* folder; // under the fixtures
    const char* name; // dense, q4
};

std::unique_ptr<Qwen35Model> loadModel(const QString& directory)
{
    ModelConfig config = ModelConfig::load(directory);
    const Qwen35FeedForwardFactory factory = config.modelType() == QLatin1String("qwen3_5_moe")
        ? Qwen35FeedForwardFactory(moeQwen35FeedForward)
        : Qwen35FeedForwardFactory(denseQwen35FeedForward);
    return Qwen35Model::create(config, Weights::openDirectory(directory, config), factory);
}

// The fixture prompt (README): the chat form in tiny ids with the image placeholder once.
const std::vector<int32_t> kPromptIds { 281, 20, 11, 289, 292, 290, 40, 41, 42, 282, 11, 281, 30, 11, 304, 12, 305,
    12 };

class Qwen35Fixture : public testing::TestWithParam<Checkpoint> {
protected:
    QString folder() const { return kFixtures + "/" + GetParam().folder; }
    QString directory() const { return folder() + "/" + GetParam().name; }
};

std::string checkpointName(const testing::TestParamInfo<Checkpoint>& info)
{
    std::string s = std::string(info.param.folder) + "_" + info.param.name;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return s;
}

} // namespace

TEST_P(Qwen35Fixture, PatchRowsMatchTheReference)
{
    const ExpectedTensors expected(folder(), GetParam().name);
    PreprocessorConfig fallback;
    const ImagePreprocessor pre(PreprocessorConfig::load(directory(), fallback));
    const ProcessedImage out = pre.process(test::loadRgbImage(folder() + "/image.png"), 1024, 1024);
    const std::vector<int64_t> hw = expected.ints("resized_hw");
    EXPECT_EQ(int64_t(out.gridH) * 16, hw[0]);
    EXPECT_EQ(int64_t(out.gridW) * 16, hw[1]);
    EXPECT_EQ((std::vector<int64_t> { out.gridT, out.gridH, out.gridW }), expected.ints("grid_thw"));
    const std::vector<float> want = expected.floats("pixel_rows");
    ASSERT_EQ(out.pixels.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, double(std::fabs(out.pixels[i] - want[i])));
    EXPECT_LE(worst, 3 * 2.0 / 255); // a few steps of 1/255, normalised by 0.5
}

TEST_P(Qwen35Fixture, EveryStageMatchesTheReference)
{
    // The reference's bounds are float32's: the default run keeps this test on the float
    // path too (fast_arithmetic_test.cpp holds the fast one to the float one).
    const test::FloatPath floatPath;
    const ExpectedTensors expected(folder(), GetParam().name);
    auto model = loadModel(directory());
    const LMInput input = test::qwenFixtureInput(expected, kPromptIds);
    const std::vector<int64_t> ids = expected.ints("input_ids");
    EXPECT_EQ(std::vector<int64_t>(input.tokens.begin(), input.tokens.end()), ids);

    const MRopePositions positions = test::checkedPositions(expected, input);

    // The whole prompt pass: the vision tower and the first layers match closely; later
    // layers drift more, so the decoder is also checked layer by layer below.
    test::StageErrors errors(expected);
    const std::vector<float> logits = model->runPrompt(input, {}, errors.observer(), true);
    errors.add("prompt_logits", logits.data());
    errors.expectSeenAndBelow(
        { "vision_patch_embed", "vision_pos_embed", "vision_block_2", "vision_output", "text_embeds", "layer0_qkv",
            "layer0_conv_out", "layer0_q", "layer0_k", "layer0_v", "layer0_z", "layer0_beta", "layer0_g",
            "layer0_core_out", "layer0_gated_norm_out", "mixer_out_0", "layer3_q", "layer3_k", "layer3_gate",
            "layer3_attn_out", "text_layer_7", "final_hidden" },
        1e-3);

    // The recurrent state of every DeltaNet layer after the prompt.
    const HybridCache& cache = model->cache();
    for (int i = 0; i < model->text().layers(); ++i) {
        if (cache.states[size_t(i)].recurrent.empty())
            continue;
        const std::string n = std::to_string(i);
        EXPECT_LT(
            relativeError(cache.states[size_t(i)].recurrent.data(), expected.floats("gdn_state_prompt_" + n)), 1e-3)
            << "layer " << i;
        EXPECT_LT(
            relativeError(cache.states[size_t(i)].conv.data(), expected.floats("gdn_conv_state_prompt_" + n)), 1e-3)
            << "layer " << i;
    }

    // Layer by layer, each fed the reference's input.
    std::vector<float> cos, sin;
    model->text().rotaryTables(positions, int64_t(input.tokens.size()), cos, sin);
    HybridCache fresh = model->text().newCache();
    for (int i = 0; i < model->text().layers(); ++i) {
        std::vector<float> hidden = expected.floats(i == 0 ? "text_embeds" : "text_layer_" + std::to_string(i - 1));
        model->text().forwardLayer(i, hidden, int64_t(input.tokens.size()), cos, sin, fresh);
        EXPECT_LT(relativeError(hidden.data(), expected.floats("text_layer_" + std::to_string(i))), 1e-4)
            << "layer " << i;
    }

    // Decoding through the caches, fed the reference's tokens; the choice must agree
    // wherever the reference's best token leads by a clear margin.
    const int64_t vocab = model->text().vocab();
    const std::vector<float> steps = expected.floats("step_logits");
    const std::vector<int64_t> generated = expected.ints("generated_ids");
    const QJsonArray gaps = expected.json().value("step_top1_minus_top2").toArray();
    std::vector<float> last(logits.end() - vocab, logits.end());
    for (size_t step = 0; step < generated.size(); ++step) {
        const std::vector<float> want(steps.begin() + long(step * vocab), steps.begin() + long((step + 1) * vocab));
        EXPECT_LT(relativeError(last.data(), want), 1e-3) << "step " << step;
        if (gaps[int(step)].toDouble() > 0.05) {
            EXPECT_EQ(std::max_element(last.begin(), last.end()) - last.begin(), generated[step]) << "step " << step;
        }
        if (step + 1 < generated.size())
            last = model->next(int32_t(generated[step]));
    }
    for (int i = 0; i < model->text().layers(); ++i) {
        if (cache.states[size_t(i)].recurrent.empty())
            continue;
        const std::string n = std::to_string(i);
        EXPECT_LT(relativeError(cache.states[size_t(i)].recurrent.data(), expected.floats("gdn_state_end_" + n)), 1e-3)
            << "layer " << i;
        EXPECT_LT(relativeError(cache.states[size_t(i)].conv.data(), expected.floats("gdn_conv_state_end_" + n)), 1e-3)
            << "layer " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, Qwen35Fixture,
    testing::Values(Checkpoint { "qwen35-tiny", "dense" }, Checkpoint { "qwen35-tiny", "q4" },
        Checkpoint { "qwen35moe-tiny", "q4" }),
    checkpointName);
