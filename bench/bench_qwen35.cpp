// Speed and memory of the qwen3_5 model code with the shapes of Qwen3.5-4B-MLX-4bit.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for a 1024 x 1024 image prints the seconds of the vision tower, of
// the prompt pass, the decoding rate over 100 tokens and the peak resident memory, next to
// the read bandwidth over the mapped weights measured in the same run and the decoding
// rate it bounds. Run it under `taskset -c 0,1` for the two-core figures.
//
// The prompt is tokenised with the Qwen3 tokenizer the set-up fetches, so the config names
// that tokenizer's vision ids; the vocabulary keeps the model's size.

#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/classifier/prompt.h"
#include "vlm/qwen35/qwen35_model.h"
#include "vlm/tokenizer/tokenizer.h"
#include "vlm_bench.h"

#include <QCoreApplication>

using namespace tavik::vlm;
using namespace vlmbench;

namespace {

// Qwen3.5-4B: hybrid decoder (full attention every fourth layer) and the 24-block tower.
constexpr int kHidden = 2560, kLayers = 32, kHeads = 16, kKvHeads = 4, kHeadDim = 256, kMlp = 9216, kVocab = 248320;
constexpr int kVHidden = 1024, kVDepth = 24, kVMlp = 4096;
constexpr int kFullLayers = kLayers / 4;
constexpr int32_t kImageToken = 151655;

bool fullAttention(int layer)
{
    return (layer + 1) % 4 == 0;
}

Checkpoint checkpoint()
{
    Checkpoint c;
    c.quantised("language_model.model.embed_tokens", kVocab, kHidden);
    const HybridMixer mixer { kHidden, kHeads, kKvHeads, kHeadDim };
    for (int i = 0; i < kLayers; ++i) {
        const std::string p = "language_model.model.layers." + std::to_string(i) + ".";
        qwen35Mixer(c, p, fullAttention(i), mixer);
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
    QJsonArray layerTypes;
    for (int i = 0; i < kLayers; ++i)
        layerTypes.append(fullAttention(i) ? "full_attention" : "linear_attention");
    const QJsonObject text { { "model_type", "qwen3_5_text" }, { "hidden_size", kHidden },
        { "num_hidden_layers", kLayers }, { "num_attention_heads", kHeads }, { "num_key_value_heads", kKvHeads },
        { "head_dim", kHeadDim }, { "intermediate_size", kMlp }, { "vocab_size", kVocab },
        { "linear_conv_kernel_dim", 4 }, { "linear_key_head_dim", 128 }, { "linear_num_key_heads", 16 },
        { "linear_num_value_heads", 32 }, { "linear_value_head_dim", 128 }, { "attn_output_gate", true },
        { "rms_norm_eps", 1e-6 }, { "tie_word_embeddings", true }, { "full_attention_interval", 4 },
        { "layer_types", layerTypes }, { "eos_token_id", 151643 }, { "partial_rotary_factor", 0.25 },
        { "rope_parameters",
            QJsonObject { { "mrope_interleaved", true }, { "mrope_section", QJsonArray { 11, 11, 10 } },
                { "partial_rotary_factor", 0.25 }, { "rope_theta", 10000000.0 }, { "rope_type", "default" } } } };
    const QJsonObject vision { { "model_type", "qwen3_5" }, { "deepstack_visual_indexes", QJsonArray {} },
        { "depth", kVDepth }, { "hidden_act", "gelu_pytorch_tanh" }, { "hidden_size", kVHidden }, { "in_channels", 3 },
        { "intermediate_size", kVMlp }, { "num_heads", 16 }, { "num_position_embeddings", 2304 },
        { "out_hidden_size", kHidden }, { "patch_size", 16 }, { "spatial_merge_size", 2 },
        { "temporal_patch_size", 2 } };
    const QJsonObject quant { { "group_size", 64 }, { "bits", 4 }, { "mode", "affine" } };
    return QJsonObject { { "model_type", "qwen3_5" }, { "text_config", text }, { "vision_config", vision },
        { "tie_word_embeddings", true }, { "eos_token_id", 151645 }, { "image_token_id", kImageToken },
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
    std::printf("qwen3_5 benchmark, Qwen3.5-4B-MLX-4bit shapes, %d threads, AVX2 %s\n",
        kernels::ThreadPool::shared().size(), kernels::avx2Available() ? "yes" : "no");
    std::fflush(stdout);
    const QString dir = ensureCheckpoint(
        QStringLiteral("tavik-bench-qwen35-4b-4bit"), checkpoint(), modelConfig(), preprocessorConfig());
    const QString file = dir + "/model.safetensors";
    const Machine machine = measureMachine(file);

    const auto loadStart = Clock::now();
    ModelConfig config = ModelConfig::load(dir);
    auto weights = Weights::openDirectory(dir, config);
    auto model = Qwen35Model::create(config, weights, denseQwen35FeedForward);
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    PreprocessorConfig fallback;
    Qwen35Processor processor(
        QStringLiteral("qwen3_5"), model->config(), PreprocessorConfig::load(dir, fallback), tokenizer);
    const double weightBytes = double(model->text().decodeBytes());
    std::printf(
        "model set up in %.1f s; weights read per decoded token %.2f GB\n", secondsSince(loadStart), weightBytes / 1e9);

    const Steps steps { [&] {
                           return processor.prepare(
                               UserInput { ClassifierPrompt::prompt(), testImage(1024, 1024), QSize(1024, 1024) });
                       },
        [&](const LMInput& input, const TensorObserver* observer) {
            return model->runPrompt(input, {}, observer, false);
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
            return 2.0 * t * kLayers * 3.0 * d * kMlp
                + t * ((kLayers - kFullLayers) * deltaNet + kFullLayers * attention)
                + kFullLayers * 4.0 * t * t / 2 * kHeads * kHeadDim + 2.0 * d * kVocab;
        },
        // float32 keys and values of the attention layers; the 2 MiB state of every DeltaNet
        // layer read and written
        [&](double sequence) {
            return weightBytes + double(kFullLayers) * 2 * kKvHeads * kHeadDim * 4 * sequence
                + 2.0 * (kLayers - kFullLayers) * 32 * 128 * 128 * 4;
        } };
    for (int run = 0; run < runCount(argc, argv); ++run)
        timedRun("run " + std::to_string(run + 1) + ", 1024 x 1024 image", steps, costs, machine, file);
    return 0;
}
