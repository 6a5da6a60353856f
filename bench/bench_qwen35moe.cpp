// Speed and memory of the qwen3_5_moe model code with the shapes of Qwen3.6-35B-A3B-4bit.
//
// The whole model is about 19 GB at 4 bits, more than a shared machine should give one
// benchmark. The checkpoint written here has every tensor at its full size, the stacked
// 256 experts of all 40 layers included, but holds data only for the first kLiveExperts
// of each layer: the rest of the stacked tensors are holes of a sparse file, and their
// router rows are zero, so the router (softmax, top 8) chooses among the live experts.
// A decoding step therefore reads what the real model reads (8 routed experts and the
// shared one per layer, from a mapped file far larger than the memory touched), while the
// benchmark stays within a few GB of memory. The prompt pass spreads its tokens over fewer
// experts than the real routing would, which favours it a little.
//
// Prints the vision, prompt-pass and decoding figures as the other model benchmarks do,
// the resident memory once the model is set up (the weights are mapped, not copied), and
// the bytes of expert weights the decoding steps actually read against those of their
// active experts. Run it under `taskset -c 0,1` for the two-core figures.

#include "qwen35_bench.h"
#include "vlm/qwen35/qwen35_model.h"
#include "vlm/qwen35moe/moe_block.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QCoreApplication>

using namespace tavik::vlm;
using namespace vlmbench;

namespace {

// Qwen3.6-35B-A3B: hybrid decoder with a mixture of experts in every layer, the 27-block tower.
constexpr int kHidden = 2048, kLayers = 40, kHeads = 16, kKvHeads = 2, kHeadDim = 256, kVocab = 248320;
constexpr int kExperts = 256, kTopK = 8, kExpertMlp = 512, kSharedMlp = 512, kLiveExperts = 32;
constexpr int kVHidden = 1152, kVDepth = 27, kVMlp = 4304;
constexpr int32_t kImageToken = 151655;
const HybridMixer kMixer { kHidden, kHeads, kKvHeads, kHeadDim };

// Everything but the routed experts first, so the bandwidth pass reads data, not holes.
Checkpoint checkpoint()
{
    Checkpoint c;
    c.quantised("language_model.model.embed_tokens", kVocab, kHidden);
    c.quantised("language_model.lm_head", kVocab, kHidden);
    const double live = double(kLiveExperts) / kExperts;
    for (int i = 0; i < kLayers; ++i) {
        const std::string p = qwen35LayerPrefix(i);
        qwen35Mixer(c, p, qwen35FullAttention(i), kMixer);
        // 8-bit router: the rows of the experts without data have zero scales and biases.
        c.quantised(p + "mlp.gate", kExperts, kHidden, 8, 64, 0, live);
        c.quantised(p + "mlp.shared_expert_gate", 1, kHidden, 8);
        c.quantised(p + "mlp.shared_expert.gate_proj", kSharedMlp, kHidden);
        c.quantised(p + "mlp.shared_expert.up_proj", kSharedMlp, kHidden);
        c.quantised(p + "mlp.shared_expert.down_proj", kHidden, kSharedMlp);
    }
    c.norm("language_model.model.norm", kHidden, false);
    qwen3VisionTower(c, kVHidden, kVDepth, kVMlp, kHidden);
    for (int i = 0; i < kLayers; ++i) {
        const std::string p = qwen35LayerPrefix(i) + "mlp.switch_mlp.";
        c.quantised(p + "gate_proj", kExpertMlp, kHidden, 4, 64, kExperts, live);
        c.quantised(p + "up_proj", kExpertMlp, kHidden, 4, 64, kExperts, live);
        c.quantised(p + "down_proj", kHidden, kExpertMlp, 4, 64, kExperts, live);
    }
    return c;
}

QJsonObject modelConfig()
{
    QJsonObject text = qwen35TextConfig(QStringLiteral("qwen3_5_moe_text"), kLayers, kMixer, kVocab, false);
    text.insert("num_experts", kExperts);
    text.insert("num_experts_per_tok", kTopK);
    text.insert("moe_intermediate_size", kExpertMlp);
    text.insert("shared_expert_intermediate_size", kSharedMlp);
    text.insert("mlp_only_layers", QJsonArray {});
    QJsonObject quant { { "group_size", 64 }, { "bits", 4 }, { "mode", "affine" } };
    for (int i = 0; i < kLayers; ++i)
        for (const char* name : { "mlp.gate", "mlp.shared_expert_gate" })
            quant.insert(QString::fromStdString(qwen35LayerPrefix(i) + name),
                QJsonObject { { "group_size", 64 }, { "bits", 8 } });
    return qwen35ModelConfig(QStringLiteral("qwen3_5_moe"), text,
        qwen3VisionConfig(QStringLiteral("qwen3_5_moe"), kVHidden, kVDepth, kVMlp, kHidden), false, quant, kImageToken);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Checkpoint layout = checkpoint();
    int64_t denseBytes = 0;
    for (const Entry& e : layout.entries()) {
        if (e.name.find("switch_mlp") != std::string::npos)
            break;
        denseBytes += e.bytes();
    }
    const Bench bench = setUp(argc, argv,
        "qwen3_5_moe benchmark, Qwen3.6-35B-A3B-4bit shapes (data in " + std::to_string(kLiveExperts) + " of "
            + std::to_string(kExperts) + " experts)",
        QStringLiteral("tavik-bench-qwen36-35b-a3b-4bit"), layout, modelConfig(), qwen3PreprocessorConfig(), {},
        denseBytes);

    const double rssBefore = rssGB();
    const auto loadStart = Clock::now();
    std::vector<const Qwen35MoeBlock*> blocks;
    const Qwen35FeedForwardFactory feedForward =
        [&blocks](const Qwen35Config::Text& text, const Qwen3VLWeightReader& reader, const QString& prefix, int layer) {
            auto block = moeQwen35FeedForward(text, reader, prefix, layer);
            if (const auto* moe = dynamic_cast<const Qwen35MoeBlock*>(block.get()))
                blocks.push_back(moe);
            return block;
        };
    auto model = loadModel<Qwen35Model>(bench.dir, feedForward);
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    PreprocessorConfig fallback;
    Qwen35Processor processor(
        QStringLiteral("qwen3_5_moe"), model->config(), PreprocessorConfig::load(bench.dir, fallback), tokenizer);
    const double weightBytes = double(model->text().decodeBytes());
    // One expert's gate, up and down projections with their scales and biases.
    const double expertBytes = 3.0 * kExpertMlp * kHidden * (0.5 + 4.0 / 64);
    const double activeExpertBytes = double(blocks.size()) * kTopK * expertBytes;
    std::printf("model set up in %.1f s: %zu expert layers mapped; resident memory %.2f GB before, %.2f GB after, "
                "of a %.1f GB file\n",
        secondsSince(loadStart), blocks.size(), rssBefore, rssGB(), double(QFileInfo(bench.file).size()) / 1e9);
    std::printf("weights read per decoded token %.2f GB, of which routed experts %.3f GB (%d of %d per layer)\n",
        weightBytes / 1e9, activeExpertBytes / 1e9, kTopK, kExperts);

    auto expertBytesRead = [&blocks] {
        uint64_t total = 0;
        for (const Qwen35MoeBlock* b : blocks)
            total += b->expertBytesRead();
        return total;
    };
    const QwenTower tower {
        .hidden = kVHidden, .depth = kVDepth, .mlp = kVMlp, .textHidden = kHidden, .patchValues = 1536
    };
    const HybridDecoder decoder { kHidden, kLayers, kHeads, kKvHeads, kHeadDim, kVocab };
    const Costs costs { [&](const LMInput& input) { return tower.flops(mergedPatches(input, kImageToken)); },
        [&](const LMInput& input) {
            const double t = double(input.tokens.size()), d = kHidden;
            const double mlp = 2.0 * 3.0 * d * (kTopK * kExpertMlp + kSharedMlp) + 2.0 * d * kExperts;
            return t * kLayers * mlp + decoder.mixerFlops(t);
        },
        [&](double sequence) { return weightBytes + decoder.cacheBytes(sequence); } };
    // The expert bytes of the timed decoding alone: from the end of the prompt pass to the
    // end of that decoding.
    uint64_t afterPrompt = 0;
    timedRuns(bench, *model, processor, costs, { { 1024, 1024 } }, {}, [&](Steps& steps) {
        steps.prompt = [&, prompt = steps.prompt](const LMInput& input, const TensorObserver* observer) {
            auto logits = prompt(input, observer);
            afterPrompt = expertBytesRead();
            return logits;
        };
        steps.decoded = [&] {
            const double perToken = double(expertBytesRead() - afterPrompt) / kDecodeTokens;
            std::printf("  routed-expert bytes read per decoded token %.3f GB, active experts' %.3f GB (%.2fx)\n",
                perToken / 1e9, activeExpertBytes / 1e9, perToken / activeExpertBytes);
            std::fflush(stdout);
        };
    });
    return 0;
}
