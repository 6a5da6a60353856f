// Speed and memory of the qwen2_vl model code with the shapes of Qwen2-VL-2B-Instruct-4bit.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for a 1024 x 1024 image prints the seconds of the vision tower, of
// the prompt pass, the decoding rate over 100 tokens and the peak resident memory, next to
// the read bandwidth over the mapped weights measured in the same run and the decoding
// rate it bounds. Run it under `taskset -c 0,1` for the two-core figures.

#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/classifier/prompt.h"
#include "vlm/qwen2vl/qwen2vl_model.h"
#include "vlm/tokenizer/tokenizer.h"
#include "vlm_bench.h"

#include <QCoreApplication>

using namespace tavik::vlm;
using namespace vlmbench;

namespace {

// Qwen2-VL-2B-Instruct: text model and vision tower.
constexpr int kHidden = 1536, kLayers = 28, kHeads = 12, kKvHeads = 2, kHeadDim = 128, kMlp = 8960, kVocab = 151936;
constexpr int kVHidden = 1280, kVDepth = 32, kVHeads = 16, kVMlp = 5120, kPatch = 14;
constexpr int32_t kImageToken = 151655;

Checkpoint checkpoint()
{
    Checkpoint c;
    c.quantised("language_model.model.embed_tokens", kVocab, kHidden);
    for (int i = 0; i < kLayers; ++i) {
        const std::string p = "language_model.model.layers." + std::to_string(i) + ".";
        c.norm(p + "input_layernorm", kHidden, false);
        c.norm(p + "post_attention_layernorm", kHidden, false);
        for (const auto& [name, rows] : { std::pair { "q_proj", kHeads * kHeadDim },
                 std::pair { "k_proj", kKvHeads * kHeadDim }, std::pair { "v_proj", kKvHeads * kHeadDim } }) {
            c.quantised(p + "self_attn." + name, rows, kHidden);
            c.zeros(p + "self_attn." + name + ".bias", { rows });
        }
        c.quantised(p + "self_attn.o_proj", kHidden, kHeads * kHeadDim);
        c.quantised(p + "mlp.gate_proj", kMlp, kHidden);
        c.quantised(p + "mlp.up_proj", kMlp, kHidden);
        c.quantised(p + "mlp.down_proj", kHidden, kMlp);
    }
    c.norm("language_model.model.norm", kHidden, false);

    c.tensor("vision_tower.patch_embed.proj.weight", { kVHidden, 2, kPatch, kPatch, 3 }, 0.02f);
    for (int i = 0; i < kVDepth; ++i) {
        const std::string p = "vision_tower.blocks." + std::to_string(i) + ".";
        c.norm(p + "norm1", kVHidden, true);
        c.norm(p + "norm2", kVHidden, true);
        c.dense(p + "attn.qkv", 3 * kVHidden, kVHidden, true);
        c.dense(p + "attn.proj", kVHidden, kVHidden, true);
        c.dense(p + "mlp.fc1", kVMlp, kVHidden, true);
        c.dense(p + "mlp.fc2", kVHidden, kVMlp, true);
    }
    c.norm("vision_tower.merger.ln_q", kVHidden, true);
    c.dense("vision_tower.merger.mlp.0", 4 * kVHidden, 4 * kVHidden, true);
    c.dense("vision_tower.merger.mlp.2", kHidden, 4 * kVHidden, true);
    return c;
}

// As the repository's config.json: the text keys at the top.
QJsonObject modelConfig()
{
    const QJsonObject vision { { "depth", kVDepth }, { "embed_dim", kVHidden }, { "mlp_ratio", 4 },
        { "num_heads", kVHeads }, { "in_chans", 3 }, { "hidden_size", kHidden }, { "patch_size", kPatch },
        { "spatial_merge_size", 2 }, { "spatial_patch_size", kPatch }, { "temporal_patch_size", 2 } };
    const QJsonObject quant { { "group_size", 64 }, { "bits", 4 } };
    return QJsonObject { { "model_type", "qwen2_vl" }, { "hidden_size", kHidden }, { "num_hidden_layers", kLayers },
        { "num_attention_heads", kHeads }, { "num_key_value_heads", kKvHeads }, { "intermediate_size", kMlp },
        { "vocab_size", kVocab }, { "rms_norm_eps", 1e-6 }, { "rope_theta", 1000000.0 },
        { "rope_scaling", QJsonObject { { "type", "mrope" }, { "mrope_section", QJsonArray { 16, 24, 24 } } } },
        { "tie_word_embeddings", true }, { "eos_token_id", 151645 }, { "bos_token_id", 151643 },
        { "image_token_id", kImageToken }, { "video_token_id", 151656 }, { "vision_start_token_id", 151652 },
        { "vision_end_token_id", 151653 }, { "vision_token_id", 151654 }, { "vision_config", vision },
        { "quantization", quant }, { "quantization_config", quant } };
}

QJsonObject preprocessorConfig()
{
    return QJsonObject { { "min_pixels", 3136 }, { "max_pixels", 12845056 }, { "patch_size", kPatch },
        { "temporal_patch_size", 2 }, { "merge_size", 2 },
        { "image_mean", QJsonArray { 0.48145466, 0.4578275, 0.40821073 } },
        { "image_std", QJsonArray { 0.26862954, 0.26130258, 0.27577711 } } };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("qwen2_vl benchmark, Qwen2-VL-2B-Instruct-4bit shapes, %d threads, AVX2 %s\n",
        kernels::ThreadPool::shared().size(), kernels::avx2Available() ? "yes" : "no");
    std::fflush(stdout);
    const QString dir = ensureCheckpoint(
        QStringLiteral("tavik-bench-qwen2vl-2b-4bit"), checkpoint(), modelConfig(), preprocessorConfig());
    const QString file = dir + "/model.safetensors";
    const Machine machine = measureMachine(file);

    const auto loadStart = Clock::now();
    ModelConfig config = ModelConfig::load(dir);
    auto weights = Weights::openDirectory(dir, config);
    auto model = Qwen2VLModel::create(config, weights);
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    Qwen2VLProcessor processor(
        QStringLiteral("qwen2_vl"), model->config(), qwen2PreprocessorConfig(dir, model->config()), tokenizer);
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
                               + 2.0 * (p / 4) * (16.0 * d * d + 4.0 * d * kHidden) + 2.0 * p * d * kPatch * kPatch * 3;
                       },
        [](const LMInput& input) {
            const double t = double(input.tokens.size());
            return 2.0 * t * kLayers
                * (2.0 * kHidden * kHeads * kHeadDim + 2.0 * kHidden * kKvHeads * kHeadDim + 3.0 * kHidden * kMlp)
                + kLayers * 4.0 * t * t / 2 * kHeads * kHeadDim + 2.0 * kHidden * kVocab;
        },
        // float32 keys and values of every layer
        [&](double sequence) { return weightBytes + double(kLayers) * 2 * kKvHeads * kHeadDim * 4 * sequence; } };
    for (int run = 0; run < runCount(argc, argv); ++run)
        timedRun("run " + std::to_string(run + 1) + ", 1024 x 1024 image", steps, costs, machine, file);
    return 0;
}
