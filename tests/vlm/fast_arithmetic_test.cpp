// Every family's tiny checkpoints on the fast arithmetic (integer codes for the inputs of
// quantised products of many rows: 8-bit ones, or the 16-bit ones that the attention
// projections and some families keep; bf16 inputs for bf16 ones) against the same model in
// float32: the logits of the prompt and of each decoding step within 2e-2 of the largest,
// and the greedy pick the same wherever the float pick leads by more than ten times that
// bound. The Qwen3.5 families keep their tower in float32 and give every text product
// 16-bit codes whatever the switches say (their random DeltaNet layers carried bf16's and
// 8-bit codes' rounding to several percent of the logits): they hold the same bound.
// Every family also runs with its vision tower quantised, as older conversions left it:
// there the tower's products take integer codes on the fast path too, 16-bit ones (8-bit
// ones carried through the tower's depth to several percent of Qwen3-VL's logits), except
// in the Qwen3.5 families, whose tower stays float32.

#include "support/temp_dir.h"
#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/gemma3/gemma3_model.h"
#include "vlm/idefics3/idefics3_model.h"
#include "vlm/kernels/cpu_features.h"
#include "vlm/paligemma/paligemma_model.h"
#include "vlm/qwen25vl/window_order.h"
#include "vlm/qwen2vl/qwen2vl_model.h"
#include "vlm/qwen35/qwen35_model.h"
#include "vlm/qwen35moe/moe_block.h"
#include "vlm/qwen3vl/qwen3vl_model.h"
#include "vlm/reference_fixture.h"
#include "vlm/widened_tower.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <stop_token>

using namespace tavik;
using namespace tavik::vlm;

namespace {

struct Checkpoint {
    const char* family;
    const char* name;
    // When set, the tower's product weights (the names starting with this) are quantised first.
    const char* towerProducts = nullptr;
    // When set, the tower (a SigLIP one, narrower than any quantisation group) is widened to
    // the same function first; this weight reads its output.
    const char* towerReader = nullptr;
    double bound = 2e-2;
};

std::unique_ptr<VLMModel> loadModel(const QString& directory)
{
    const ModelConfig config = ModelConfig::load(directory);
    auto weights = Weights::openDirectory(directory, config);
    const QString type = config.modelType();
    if (type == QLatin1String("qwen3_vl"))
        return Qwen3VLModel::create(config, weights);
    if (type == QLatin1String("qwen2_vl"))
        return Qwen2VLModel::create(config, weights);
    if (type == QLatin1String("qwen2_5_vl"))
        return Qwen2VLModel::create(config, weights, qwen25WindowPlan);
    if (type == QLatin1String("qwen3_5"))
        return Qwen35Model::create(config, weights, denseQwen35FeedForward);
    if (type == QLatin1String("qwen3_5_moe"))
        return Qwen35Model::create(config, weights, moeQwen35FeedForward);
    if (type == QLatin1String("gemma3"))
        return Gemma3Model::create(config, weights);
    if (type == QLatin1String("paligemma"))
        return PaligemmaModel::create(config, weights);
    return Idefics3Model::create(config, weights);
}

// The reference's own input: its prompt ids (images expanded) and its image tensor.
LMInput referenceInput(const test::ReferenceTensors& expected)
{
    LMInput input;
    for (int64_t id : expected.ints("input_ids"))
        input.tokens.push_back(int32_t(id));
    ProcessedImage image;
    const std::string pixels = expected.has("pixel_rows") ? "pixel_rows" : "pixel_values";
    image.pixels = expected.floats(pixels);
    image.shape = expected.tensor(pixels).shape;
    if (expected.has("grid_thw")) {
        const std::vector<int64_t> grid = expected.ints("grid_thw");
        image.gridT = int(grid[0]);
        image.gridH = int(grid[1]);
        image.gridW = int(grid[2]);
    }
    input.images.push_back(std::move(image));
    return input;
}

void setFast(bool on)
{
    kernels::setInt8Activations(on);
    kernels::setBf16Activations(on);
}

// The error of `fast` against `exact` relative to the largest exact logit, and whether the
// greedy picks agree where the exact one leads clearly.
void compareLogits(const std::vector<float>& fast, const std::vector<float>& exact, double bound, int& compared)
{
    ASSERT_EQ(fast.size(), exact.size());
    float scale = 0, best = -INFINITY, second = -INFINITY;
    for (float v : exact) {
        scale = std::max(scale, std::fabs(v));
        if (v > best) {
            second = best;
            best = v;
        } else {
            second = std::max(second, v);
        }
    }
    EXPECT_LT(test::relativeError(fast, exact), bound);
    if (best - second > 10 * bound * scale) {
        EXPECT_EQ(std::max_element(fast.begin(), fast.end()) - fast.begin(),
            std::max_element(exact.begin(), exact.end()) - exact.begin());
        ++compared;
    }
}

class FastArithmetic : public testing::TestWithParam<Checkpoint> { };

} // namespace

TEST_P(FastArithmetic, KeepsTheFloatLogitsAndGreedyIds)
{
    const Checkpoint c = GetParam();
    const QString folder = QStringLiteral(TAVIK_FIXTURES_DIR "/") + QLatin1String(c.family);
    const test::ReferenceTensors expected(folder, QLatin1String(c.name));
    const LMInput input = referenceInput(expected);
    QString checkpoint = folder + "/" + QLatin1String(c.name);
    test::TempDir widened, towerQuantised, dequantised;
    if (c.towerProducts) {
        const QString products = QLatin1String(c.towerProducts);
        QString source = checkpoint;
        if (c.towerReader) {
            test::writeWidenedSiglipTower(source, widened.path(), products, { QLatin1String(c.towerReader) });
            setFast(false);
            EXPECT_LT(test::relativeError(loadModel(widened.path())->prefill(input, {}, std::stop_token()),
                          loadModel(source)->prefill(input, {}, std::stop_token())),
                1e-4)
                << "the widened tower computes another function";
            source = widened.path();
        }
        ASSERT_GT(test::writeQuantisedTwins(
                      source, [&](const QString& name) { return name.startsWith(products); }, towerQuantised.path(),
                      dequantised.path()),
            3);
        checkpoint = towerQuantised.path();
    }
    auto exact = loadModel(checkpoint);
    auto fast = loadModel(checkpoint);
    setFast(false);
    std::vector<float> want = exact->prefill(input, {}, std::stop_token());
    if (c.towerProducts) {
        // The float path reads the quantised tower as the dense copy of its values.
        EXPECT_LT(
            test::relativeError(want, loadModel(dequantised.path())->prefill(input, {}, std::stop_token())), 1e-4);
    }
    setFast(true);
    std::vector<float> got = fast->prefill(input, {}, std::stop_token());
    if (c.towerProducts && qgetenv("TAVIK_VLM_INT8") != "8") {
        // The tower's integer products already take 16-bit codes: forcing them moves nothing
        // (unless the environment forced 8-bit ones on every product).
        kernels::setNarrowInt8Codes(false);
        EXPECT_TRUE(loadModel(checkpoint)->prefill(input, {}, std::stop_token()) == got)
            << "a quantised tower product took 8-bit codes";
        kernels::setNarrowInt8Codes(std::nullopt);
    }
    const bool differs = got != want;
    int compared = 0;
    compareLogits(got, want, c.bound, compared);
    // Both fed the float model's picks, so the caches hold the same sequence.
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const int32_t token = int32_t(std::max_element(want.begin(), want.end()) - want.begin());
        setFast(false);
        want = exact->next(token);
        setFast(true);
        got = fast->next(token);
        compareLogits(got, want, c.bound, compared);
    }
    kernels::setInt8Activations(std::nullopt);
    kernels::setBf16Activations(std::nullopt);
    // The fast products ran (quantised weights always reach the int8 kernel on VNNI).
    if (kernels::activeIsa() == kernels::Isa::Avx512Vnni && QLatin1String(c.name) != QLatin1String("dense")) {
        EXPECT_TRUE(differs) << "the int8 products did not run";
    }
    RecordProperty("greedy_steps_compared", compared);
}

INSTANTIATE_TEST_SUITE_P(Families, FastArithmetic,
    testing::Values(Checkpoint { "qwen3vl-tiny", "dense" }, Checkpoint { "qwen3vl-tiny", "q8" },
        Checkpoint { "qwen2vl-tiny", "q4" }, Checkpoint { "qwen25vl-tiny", "q4" },
        Checkpoint { "gemma3-tiny", "dense" }, Checkpoint { "gemma3-tiny", "q4" }, Checkpoint { "qwen35-tiny", "q4" },
        Checkpoint { "qwen35moe-tiny", "q4" }, Checkpoint { "paligemma-tiny", "q8" },
        Checkpoint { "paligemma-tiny", "dense" }, Checkpoint { "idefics3-tiny", "q4" },
        Checkpoint { "smolvlm-tiny", "q4" }, Checkpoint { "smolvlm-tiny", "dense" },
        Checkpoint { "qwen3vl-tiny", "dense", "vision_tower." }, Checkpoint { "qwen2vl-tiny", "q4", "vision_tower." },
        Checkpoint { "qwen25vl-tiny", "q4", "vision_tower." }, Checkpoint { "gemma3-tiny", "q4", "vision_tower." },
        Checkpoint { "paligemma-tiny", "q8", "vision_tower.", "multi_modal_projector.linear.weight" },
        Checkpoint { "idefics3-tiny", "dense", "vision_model.", "connector.modality_projection.proj.weight" },
        Checkpoint { "smolvlm-tiny", "q4", "vision_model.", "connector.modality_projection.proj.weight" },
        Checkpoint { "qwen35-tiny", "q4", "vision_tower." }, Checkpoint { "qwen35moe-tiny", "q4", "vision_tower." }),
    [](const testing::TestParamInfo<Checkpoint>& info) {
        std::string name = std::string(info.param.family) + "_" + info.param.name;
        if (info.param.towerProducts)
            name += "_quantised_tower";
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });
