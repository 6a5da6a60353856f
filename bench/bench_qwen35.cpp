// Speed and memory of the qwen3_5 model code with the shapes of Qwen3.5-4B-MLX-4bit.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for a 1024 x 1024 image prints the seconds of the vision tower, of
// the prompt pass, the decoding rate over 100 tokens and the peak resident memory, next to
// the read bandwidth over the mapped weights measured in the same run and the decoding
// rate it bounds. Run it under `taskset -c 0,1` for the two-core figures.

#include "qwen35_bench.h"
#include "vlm/qwen35/qwen35_model.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QCoreApplication>

using namespace tavik::vlm;
using namespace vlmbench;

namespace {

// Qwen3.5-4B: hybrid decoder (full attention every fourth layer) and the 24-block tower.
constexpr int kHidden = 2560, kLayers = 32, kHeads = 16, kKvHeads = 4, kHeadDim = 256, kMlp = 9216, kVocab = 248320;
constexpr int kVHidden = 1024, kVDepth = 24, kVMlp = 4096;
constexpr int32_t kImageToken = 151655;
const HybridMixer kMixer { kHidden, kHeads, kKvHeads, kHeadDim };

Checkpoint checkpoint()
{
    Checkpoint c;
    c.quantised("language_model.model.embed_tokens", kVocab, kHidden);
    for (int i = 0; i < kLayers; ++i) {
        const std::string p = qwen35LayerPrefix(i);
        qwen35Mixer(c, p, qwen35FullAttention(i), kMixer);
        c.quantised(p + "mlp.gate_proj", kMlp, kHidden);
        c.quantised(p + "mlp.up_proj", kMlp, kHidden);
        c.quantised(p + "mlp.down_proj", kHidden, kMlp);
    }
    c.norm("language_model.model.norm", kHidden, false);
    qwen3VisionTower(c, kVHidden, kVDepth, kVMlp, kHidden);
    return c;
}

QJsonObject modelConfig()
{
    QJsonObject text = qwen35TextConfig(QStringLiteral("qwen3_5_text"), kLayers, kMixer, kVocab, true);
    text.insert("intermediate_size", kMlp);
    const QJsonObject quant { { "group_size", 64 }, { "bits", 4 }, { "mode", "affine" } };
    return qwen35ModelConfig(QStringLiteral("qwen3_5"), text,
        qwen3VisionConfig(QStringLiteral("qwen3_5"), kVHidden, kVDepth, kVMlp, kHidden), true, quant, kImageToken);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Bench bench = setUp(argc, argv, "qwen3_5 benchmark, Qwen3.5-4B-MLX-4bit shapes",
        QStringLiteral("tavik-bench-qwen35-4b-4bit"), checkpoint(), modelConfig(), qwen3PreprocessorConfig());

    const auto loadStart = Clock::now();
    auto model = loadModel<Qwen35Model>(bench.dir, denseQwen35FeedForward);
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    PreprocessorConfig fallback;
    Qwen35Processor processor(
        QStringLiteral("qwen3_5"), model->config(), PreprocessorConfig::load(bench.dir, fallback), tokenizer);
    const double weightBytes = double(model->text().decodeBytes());
    printSetUp(loadStart, weightBytes);

    const QwenTower tower {
        .hidden = kVHidden, .depth = kVDepth, .mlp = kVMlp, .textHidden = kHidden, .patchValues = 1536
    };
    const HybridDecoder decoder { kHidden, kLayers, kHeads, kKvHeads, kHeadDim, kVocab };
    const Costs costs { [&](const LMInput& input) { return tower.flops(mergedPatches(input, kImageToken)); },
        [&](const LMInput& input) {
            const double t = double(input.tokens.size());
            return 2.0 * t * kLayers * 3.0 * kHidden * kMlp + decoder.mixerFlops(t);
        },
        [&](double sequence) { return weightBytes + decoder.cacheBytes(sequence); } };
    timedRuns(bench, *model, processor, costs);
    return 0;
}
