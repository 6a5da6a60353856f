// Every family's tiny checkpoints on the fast arithmetic (16-bit integer codes for the
// inputs of quantised products of many rows, bf16 inputs for the vision towers' bf16 ones)
// against the same model in float32: the logits of the prompt and of each decoding step
// within 2e-2 of the largest, and the greedy pick the same wherever the float pick leads by
// more than ten times that bound. The Qwen3.5 families compute in float32 whatever the
// switches say. Every family also runs with its vision tower quantised, as older
// conversions left it: there the tower's products take integer codes on the fast path too.

#include "support/temp_dir.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/family_models.h"
#include "vlm/kernels/cpu_features.h"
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
    const LMInput input = test::referenceInput(expected);
    QString checkpoint = folder + "/" + QLatin1String(c.name);
    test::TempDir widened, towerQuantised, dequantised;
    if (c.towerProducts) {
        const QString products = QLatin1String(c.towerProducts);
        QString source = checkpoint;
        if (c.towerReader) {
            test::writeWidenedSiglipTower(source, widened.path(), products, { QLatin1String(c.towerReader) });
            setFast(false);
            EXPECT_LT(test::relativeError(test::loadFamilyModel(widened.path())->prefill(input, {}, std::stop_token()),
                          test::loadFamilyModel(source)->prefill(input, {}, std::stop_token())),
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
    auto exact = test::loadFamilyModel(checkpoint);
    auto fast = test::loadFamilyModel(checkpoint);
    setFast(false);
    std::vector<float> want = exact->prefill(input, {}, std::stop_token());
    if (c.towerProducts) {
        // The float path reads the quantised tower as the dense copy of its values.
        EXPECT_LT(
            test::relativeError(want, test::loadFamilyModel(dequantised.path())->prefill(input, {}, std::stop_token())),
            1e-4);
    }
    setFast(true);
    std::vector<float> got = fast->prefill(input, {}, std::stop_token());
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
    // The fast products ran (quantised weights always reach the int8 kernel on VNNI), and
    // none in the Qwen3.5 families, which compute in float32 throughout.
    const bool qwen35 = QLatin1String(c.family).startsWith(QLatin1String("qwen35"));
    if (kernels::activeIsa() == kernels::Isa::Avx512Vnni && QLatin1String(c.name) != QLatin1String("dense")) {
        EXPECT_EQ(differs, !qwen35) << (qwen35 ? "a fast product ran" : "the int8 products did not run");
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
