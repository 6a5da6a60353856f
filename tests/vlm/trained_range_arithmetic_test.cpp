// The fast arithmetic of every family against its float32 path, on checkpoints with the
// family's layer shapes and a trained model's activation ranges (see trained_ranges.h),
// dense and quantised to 4 bits (the text) and 8 bits (the text and the tower): under every
// combination of switches this processor allows (kernel level, bf16 inputs, integer input
// codes, AVX-VNNI; ctest runs it again with TAVIK_VLM_INT8=8 and =16), the logits of every
// prompt position and of 8 teacher-forced steps stay within 1.5e-2 of the largest float32
// one. The products whose rounding these ranges carry past that bound must keep it off
// whatever the switches say.

#include "support/temp_dir.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/family_models.h"
#include "vlm/kernels/cpu_features.h"
#include "vlm/reference_fixture.h"
#include "vlm/trained_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace tavik;
using namespace tavik::vlm;
namespace k = tavik::vlm::kernels;

namespace {

constexpr double kBound = 1.5e-2;
constexpr int kSteps = 8;

struct Family {
    const char* fixture;
    // The fixture checkpoint whose shapes and prompt the generated ones take.
    const char* source;
};

// One setting of the switches, as TAVIK_VLM_ISA, TAVIK_VLM_BF16, TAVIK_VLM_INT8 and
// TAVIK_VLM_AVXVNNI give them.
struct Switches {
    k::Isa isa;
    bool bf16;
    bool int8;
    bool avxVnni;

    // The setting without the AVX-VNNI switch.
    std::string cellText() const
    {
        return std::to_string(int(isa)) + " " + k::isaName(isa) + " bf16=" + (bf16 ? "1" : "0")
            + " int8=" + (int8 ? "1" : "0");
    }
    std::string text() const { return cellText() + " avxvnni=" + (avxVnni ? "1" : "0"); }
    void apply() const
    {
        k::setIsaLimit(isa);
        k::setBf16Activations(bf16);
        k::setInt8Activations(int8);
        k::setAvxVnni(avxVnni);
    }
};

void restoreSwitches()
{
    k::setIsaLimit(std::nullopt);
    k::setBf16Activations(std::nullopt);
    k::setInt8Activations(std::nullopt);
    k::setAvxVnni(std::nullopt);
}

// Every combination the processor has: the levels up to its own, each with every switch.
std::vector<Switches> everySwitchSetting()
{
    std::vector<Switches> all;
    for (k::Isa isa : { k::Isa::Portable, k::Isa::Avx2, k::Isa::Avx512, k::Isa::Avx512Vnni })
        if (int(isa) <= int(k::detectedIsa()))
            for (bool bf16 : { true, false })
                for (bool int8 : { true, false })
                    for (bool avxVnni : { true, false })
                        all.push_back({ isa, bf16, int8, avxVnni });
    return all;
}

// The logits of the prompt's positions and of kSteps steps fed `tokens` (the float path's
// picks, so both sequences stay the same), one row each.
std::vector<std::vector<float>> runSequence(
    const QString& checkpoint, const LMInput& input, std::vector<int32_t>& tokens)
{
    auto model = test::loadFamilyModel(checkpoint);
    const std::vector<float> prompt = test::allPromptLogits(*model, input);
    const size_t vocab = prompt.size() / input.tokens.size();
    std::vector<std::vector<float>> rows;
    for (size_t p = 0; p < input.tokens.size(); ++p)
        rows.emplace_back(prompt.begin() + long(p * vocab), prompt.begin() + long((p + 1) * vocab));
    const bool pick = tokens.empty();
    for (int step = 0; step < kSteps; ++step) {
        if (pick)
            tokens.push_back(test::argmax(rows.back().data(), int64_t(vocab)));
        rows.push_back(model->next(tokens[size_t(step)]));
    }
    return rows;
}

double worstError(const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& want)
{
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, test::relativeError(got[i], want[i]));
    return worst;
}

class TrainedRangeArithmetic : public testing::TestWithParam<Family> {
protected:
    void TearDown() override { restoreSwitches(); }
};

} // namespace

TEST_P(TrainedRangeArithmetic, EverySwitchSettingStaysNearTheFloatPath)
{
    if (int(k::detectedIsa()) < int(k::Isa::Avx512))
        GTEST_SKIP() << "the fast paths judged here need AVX-512; this processor runs at "
                     << k::isaName(k::detectedIsa());
    const Family f = GetParam();
    const QString folder = QStringLiteral(TAVIK_FIXTURES_DIR "/") + QLatin1String(f.fixture);
    const test::ReferenceTensors expected(folder, QLatin1String(f.source));
    const LMInput input = test::referenceInput(expected);
    test::TempDir dense, q4, q8;
    test::writeTrainedRangeCheckpoint(folder + "/" + QLatin1String(f.source), dense.path(), 7);
    const auto text = [](const QString& name) {
        return !name.startsWith(QLatin1String("vision_tower.")) && !name.startsWith(QLatin1String("vision_model."));
    };
    ASSERT_GT(test::writeQuantisedTwins(dense.path(), text, q4.path(), {}, 4, 64), 3);
    ASSERT_GT(test::writeQuantisedTwins(
                  dense.path(), [](const QString&) { return true; }, q8.path(), {}, 8, 32),
        3);
    const std::vector<Switches> settings = everySwitchSetting();
    for (const auto& [variant, checkpoint] :
        { std::pair { "dense", dense.path() }, { "q4", q4.path() }, { "q8", q8.path() } }) {
        std::vector<int32_t> tokens;
        k::setBf16Activations(false);
        k::setInt8Activations(false);
        const auto want = runSequence(checkpoint, input, tokens);
        // One line per level: the worst error of each setting (over the AVX-VNNI switch).
        std::map<std::string, double> errors;
        for (const Switches& s : settings) {
            s.apply();
            const double e = worstError(runSequence(checkpoint, input, tokens), want);
            restoreSwitches();
            EXPECT_LT(e, kBound) << variant << " under " << s.text();
            double& cell = errors[s.cellText()];
            cell = std::max(cell, e);
        }
        std::string table;
        for (const auto& [cell, e] : errors) {
            char text[96];
            std::snprintf(text, sizeof text, "\n  %-28s %.1e", cell.c_str(), e);
            table += text;
        }
        std::printf("%s %s:%s\n", f.fixture, variant, table.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Families, TrainedRangeArithmetic,
    testing::Values(Family { "qwen3vl-tiny", "dense" }, Family { "qwen2vl-tiny", "dense" },
        Family { "qwen25vl-tiny", "dense" }, Family { "gemma3-tiny", "dense" }, Family { "qwen35-tiny", "dense" },
        Family { "qwen35moe-tiny", "q4" }, Family { "paligemma-tiny", "dense" }, Family { "idefics3-tiny", "dense" },
        Family { "smolvlm-tiny", "dense" }),
    [](const testing::TestParamInfo<Family>& info) {
        std::string name = info.param.fixture;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });
