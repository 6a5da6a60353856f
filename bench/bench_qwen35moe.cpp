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

#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/classifier/prompt.h"
#include "vlm/qwen35/qwen35_model.h"
#include "vlm/qwen35moe/moe_block.h"
#include "vlm/tokenizer/tokenizer.h"
#include "vlm_bench.h"

#include <QCoreApplication>

using namespace tavik::vlm;
using namespace vlmbench;

namespace {

// Qwen3.6-35B-A3B: hybrid decoder with a mixture of experts in every layer, the 27-block tower.
constexpr int kHidden = 2048, kLayers = 40, kHeads = 16, kKvHeads = 2, kHeadDim = 256, kVocab = 248320;
constexpr int kExperts = 256, kTopK = 8, kExpertMlp = 512, kSharedMlp = 512, kLiveExperts = 32;
constexpr int kVHidden = 1152, kVDepth = 27, kVMlp = 4304;
constexpr int kFullLayers = kLayers / 4;
constexpr int32_t kImageToken = 151655;

bool fullAttention(int layer)
{
    return (layer + 1) % 4 == 0;
}

std::string layerPrefix(int i)
{
    return "language_model.model.layers." + std::to_string(i) + ".";
}

// Everything but the routed experts first, so the bandwidth pass reads data, not holes.
Checkpoint checkpoint()
{
    Checkpoint c;
    c.quantised("language_model.model.embed_tokens", kVocab, kHidden);
    c.quantised("language_model.lm_head", kVocab, kHidden);
    const HybridMixer mixer { kHidden, kHeads, kKvHeads, kHeadDim };
    const double live = double(kLiveExperts) / kExperts;
    for (int i = 0; i < kLayers; ++i) {
        const std::string p = layerPrefix(i);
        qwen35Mixer(c, p, fullAttention(i), mixer);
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
        const std::string p = layerPrefix(i) + "mlp.switch_mlp.";
        c.quantised(p + "gate_proj", kExpertMlp, kHidden, 4, 64, kExperts, live);
        c.quantised(p + "up_proj", kExpertMlp, kHidden, 4, 64, kExperts, live);
        c.quantised(p + "down_proj", kHidden, kExpertMlp, 4, 64, kExperts, live);
    }
    return c;
}

QJsonObject modelConfig()
{
    QJsonArray layerTypes;
    for (int i = 0; i < kLayers; ++i)
        layerTypes.append(fullAttention(i) ? "full_attention" : "linear_attention");
    const QJsonObject text { { "model_type", "qwen3_5_moe_text" }, { "hidden_size", kHidden },
        { "num_hidden_layers", kLayers }, { "num_attention_heads", kHeads }, { "num_key_value_heads", kKvHeads },
        { "head_dim", kHeadDim }, { "vocab_size", kVocab }, { "num_experts", kExperts },
        { "num_experts_per_tok", kTopK }, { "moe_intermediate_size", kExpertMlp },
        { "shared_expert_intermediate_size", kSharedMlp }, { "mlp_only_layers", QJsonArray {} },
        { "linear_conv_kernel_dim", 4 }, { "linear_key_head_dim", 128 }, { "linear_num_key_heads", 16 },
        { "linear_num_value_heads", 32 }, { "linear_value_head_dim", 128 }, { "attn_output_gate", true },
        { "rms_norm_eps", 1e-6 }, { "tie_word_embeddings", false }, { "full_attention_interval", 4 },
        { "layer_types", layerTypes }, { "eos_token_id", 151643 }, { "partial_rotary_factor", 0.25 },
        { "rope_parameters",
            QJsonObject { { "mrope_interleaved", true }, { "mrope_section", QJsonArray { 11, 11, 10 } },
                { "partial_rotary_factor", 0.25 }, { "rope_theta", 10000000.0 }, { "rope_type", "default" } } } };
    const QJsonObject vision { { "model_type", "qwen3_5_moe" }, { "deepstack_visual_indexes", QJsonArray {} },
        { "depth", kVDepth }, { "hidden_act", "gelu_pytorch_tanh" }, { "hidden_size", kVHidden }, { "in_channels", 3 },
        { "intermediate_size", kVMlp }, { "num_heads", 16 }, { "num_position_embeddings", 2304 },
        { "out_hidden_size", kHidden }, { "patch_size", 16 }, { "spatial_merge_size", 2 },
        { "temporal_patch_size", 2 } };
    QJsonObject quant { { "group_size", 64 }, { "bits", 4 }, { "mode", "affine" } };
    for (int i = 0; i < kLayers; ++i)
        for (const char* name : { "mlp.gate", "mlp.shared_expert_gate" })
            quant.insert(
                QString::fromStdString(layerPrefix(i) + name), QJsonObject { { "group_size", 64 }, { "bits", 8 } });
    return QJsonObject { { "model_type", "qwen3_5_moe" }, { "text_config", text }, { "vision_config", vision },
        { "tie_word_embeddings", false }, { "eos_token_id", 151645 }, { "image_token_id", kImageToken },
        { "video_token_id", 151656 }, { "vision_start_token_id", 151652 }, { "vision_end_token_id", 151653 },
        { "quantization", quant }, { "quantization_config", quant } };
}

QJsonObject preprocessorConfig()
{
    return QJsonObject { { "size", QJsonObject { { "shortest_edge", 65536 }, { "longest_edge", 16777216 } } },
        { "patch_size", 16 }, { "temporal_patch_size", 2 }, { "merge_size", 2 },
        { "image_mean", QJsonArray { 0.5, 0.5, 0.5 } }, { "image_std", QJsonArray { 0.5, 0.5, 0.5 } } };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("qwen3_5_moe benchmark, Qwen3.6-35B-A3B-4bit shapes (data in %d of %d experts), %d threads, AVX2 %s\n",
        kLiveExperts, kExperts, kernels::ThreadPool::shared().size(), kernels::avx2Available() ? "yes" : "no");
    std::fflush(stdout);
    const Checkpoint layout = checkpoint();
    const QString dir = ensureCheckpoint(
        QStringLiteral("tavik-bench-qwen36-35b-a3b-4bit"), layout, modelConfig(), preprocessorConfig());
    const QString file = dir + "/model.safetensors";
    int64_t denseBytes = 0;
    for (const Entry& e : layout.entries()) {
        if (e.name.find("switch_mlp") != std::string::npos)
            break;
        denseBytes += e.bytes();
    }
    const Machine machine = measureMachine(file, dataStart(file), denseBytes);

    const double rssBefore = rssGB();
    const auto loadStart = Clock::now();
    ModelConfig config = ModelConfig::load(dir);
    auto weights = Weights::openDirectory(dir, config);
    std::vector<const Qwen35MoeBlock*> blocks;
    const Qwen35FeedForwardFactory feedForward =
        [&blocks](const Qwen35Config::Text& text, const Qwen3VLWeightReader& reader, const QString& prefix, int layer) {
            auto block = moeQwen35FeedForward(text, reader, prefix, layer);
            if (const auto* moe = dynamic_cast<const Qwen35MoeBlock*>(block.get()))
                blocks.push_back(moe);
            return block;
        };
    auto model = Qwen35Model::create(config, weights, feedForward);
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    PreprocessorConfig fallback;
    Qwen35Processor processor(
        QStringLiteral("qwen3_5_moe"), model->config(), PreprocessorConfig::load(dir, fallback), tokenizer);
    const double weightBytes = double(model->text().decodeBytes());
    // One expert's gate, up and down projections with their scales and biases.
    const double expertBytes = 3.0 * kExpertMlp * kHidden * (0.5 + 4.0 / 64);
    const double activeExpertBytes = double(blocks.size()) * kTopK * expertBytes;
    std::printf("model set up in %.1f s: %zu expert layers mapped; resident memory %.2f GB before, %.2f GB after, "
                "of a %.1f GB file\n",
        secondsSince(loadStart), blocks.size(), rssBefore, rssGB(), double(QFileInfo(file).size()) / 1e9);
    std::printf("weights read per decoded token %.2f GB, of which routed experts %.3f GB (%d of %d per layer)\n",
        weightBytes / 1e9, activeExpertBytes / 1e9, kTopK, kExperts);

    auto expertBytesRead = [&blocks] {
        uint64_t total = 0;
        for (const Qwen35MoeBlock* b : blocks)
            total += b->expertBytesRead();
        return total;
    };
    uint64_t afterPrompt = 0;
    const Steps steps { [&] {
                           return processor.prepare(
                               UserInput { ClassifierPrompt::prompt(), testImage(1024, 1024), QSize(1024, 1024) });
                       },
        [&](const LMInput& input, const TensorObserver* observer) {
            auto logits = model->runPrompt(input, {}, observer, false);
            afterPrompt = expertBytesRead();
            return logits;
        },
        [&](int32_t token) { return model->next(token); } };
    const Costs costs { [](const LMInput& input) {
                           const double p
                               = 4.0 * double(std::count(input.tokens.begin(), input.tokens.end(), kImageToken));
                           const double d = kVHidden;
                           return 2.0 * p * kVDepth * (4.0 * d * d + 2.0 * d * kVMlp) + kVDepth * 4.0 * p * p * d
                               + 2.0 * (p / 4) * (16.0 * d * d + 4.0 * d * kHidden) + 2.0 * p * d * 1536;
                       },
        [](const LMInput& input) {
            const double t = double(input.tokens.size()), d = kHidden;
            const double deltaNet = 2.0 * d * (8192 + 4096 + 64) + 2.0 * 4096 * d;
            const double attention
                = 2.0 * d * (2.0 * kHeads * kHeadDim + 2.0 * kKvHeads * kHeadDim) + 2.0 * kHeads * kHeadDim * d;
            const double mlp = 2.0 * 3.0 * d * (kTopK * kExpertMlp + kSharedMlp) + 2.0 * d * kExperts;
            return t * ((kLayers - kFullLayers) * deltaNet + kFullLayers * attention + kLayers * mlp)
                + kFullLayers * 4.0 * t * t / 2 * kHeads * kHeadDim + 2.0 * d * kVocab;
        },
        [&](double sequence) {
            return weightBytes + double(kFullLayers) * 2 * kKvHeads * kHeadDim * 4 * sequence
                + 2.0 * (kLayers - kFullLayers) * 32 * 128 * 128 * 4;
        } };
    const int decodeTokens = 100;
    for (int run = 0; run < runCount(argc, argv); ++run) {
        timedRun("run " + std::to_string(run + 1) + ", 1024 x 1024 image", steps, costs, machine, file, decodeTokens);
        const double perToken = double(expertBytesRead() - afterPrompt) / decodeTokens;
        std::printf("  routed-expert bytes read per decoded token %.3f GB, active experts' %.3f GB (%.2fx)\n",
            perToken / 1e9, activeExpertBytes / 1e9, perToken / activeExpertBytes);
        std::fflush(stdout);
    }
    return 0;
}
