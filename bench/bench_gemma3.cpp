// Speed and memory of the gemma3 model code with the shapes of gemma-3-4b-it-qat-4bit.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for one image prints the seconds of the vision tower, of the prompt
// pass (and its tokens per second), the decoding rate over 100 tokens and the peak
// resident memory, next to the read bandwidth over the mapped weights measured in the same
// run and the decode rate it bounds. Run it under `taskset -c 0,1` for the two-core figures.

#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/classifier/prompt.h"
#include "vlm/gemma3/gemma3_model.h"
#include "vlm/tokenizer/tokenizer.h"
#include "vlm_bench.h"

#include <QCoreApplication>

using namespace tavik::vlm;
using namespace vlmbench;

namespace {

// gemma-3-4b-it: text model, SigLIP tower and projector.
constexpr int kHidden = 2560, kLayers = 34, kHeads = 8, kKvHeads = 4, kHeadDim = 256, kMlp = 10240, kVocab = 262208;
constexpr int kVHidden = 1152, kVLayers = 27, kVHeads = 16, kVMlp = 4304, kPatch = 14, kImage = 896;
constexpr int kPositions = (kImage / kPatch) * (kImage / kPatch);
constexpr int kGroup = 64, kBits = 4;
constexpr int32_t kImageToken = 262144;

Checkpoint checkpoint()
{
    Checkpoint c;
    c.quantised("language_model.model.embed_tokens", kVocab, kHidden, kBits, kGroup);
    c.quantised("language_model.lm_head", kVocab, kHidden, kBits, kGroup);
    for (int i = 0; i < kLayers; ++i) {
        const std::string p = "language_model.model.layers." + std::to_string(i) + ".";
        gemmaLayerNorms(c, p, kHidden);
        c.zeros(p + "self_attn.q_norm.weight", { kHeadDim });
        c.zeros(p + "self_attn.k_norm.weight", { kHeadDim });
        c.quantised(p + "self_attn.q_proj", kHeads * kHeadDim, kHidden, kBits, kGroup);
        c.quantised(p + "self_attn.k_proj", kKvHeads * kHeadDim, kHidden, kBits, kGroup);
        c.quantised(p + "self_attn.v_proj", kKvHeads * kHeadDim, kHidden, kBits, kGroup);
        c.quantised(p + "self_attn.o_proj", kHidden, kHeads * kHeadDim, kBits, kGroup);
        c.quantised(p + "mlp.gate_proj", kMlp, kHidden, kBits, kGroup);
        c.quantised(p + "mlp.up_proj", kMlp, kHidden, kBits, kGroup);
        c.quantised(p + "mlp.down_proj", kHidden, kMlp, kBits, kGroup);
    }
    c.zeros("language_model.model.norm.weight", { kHidden });

    siglipTower(c, "vision_tower.vision_model.", kVHidden, kVLayers, kVMlp, kPatch, kPositions);
    c.zeros("multi_modal_projector.mm_soft_emb_norm.weight", { kVHidden });
    c.tensor("multi_modal_projector.mm_input_projection_weight", { kVHidden, kHidden },
        float(1.0 / std::sqrt(double(kVHidden))));
    return c;
}

// As sparse as the real config.json: the rest are the family's defaults.
QJsonObject modelConfig()
{
    const QJsonObject text { { "model_type", "gemma3_text" }, { "hidden_size", kHidden },
        { "num_hidden_layers", kLayers }, { "intermediate_size", kMlp }, { "sliding_window", 1024 },
        { "rope_scaling", QJsonObject { { "factor", 8.0 }, { "rope_type", "linear" } } } };
    const QJsonObject vision { { "model_type", "siglip_vision_model" }, { "hidden_size", kVHidden },
        { "image_size", kImage }, { "intermediate_size", kVMlp }, { "num_attention_heads", kVHeads },
        { "num_hidden_layers", kVLayers }, { "patch_size", kPatch }, { "vision_use_head", false } };
    const QJsonObject quant { { "group_size", kGroup }, { "bits", kBits } };
    return QJsonObject { { "model_type", "gemma3" }, { "text_config", text }, { "vision_config", vision },
        { "boi_token_index", 255999 }, { "eoi_token_index", 256000 }, { "image_token_index", kImageToken },
        { "mm_tokens_per_image", 256 }, { "eos_token_id", QJsonArray { 1, 106 } }, { "quantization", quant },
        { "quantization_config", quant } };
}

QJsonObject preprocessorConfig()
{
    return QJsonObject { { "size", QJsonObject { { "height", kImage }, { "width", kImage } } }, { "resample", 2 },
        { "rescale_factor", 1.0 / 255 }, { "image_mean", QJsonArray { 0.5, 0.5, 0.5 } },
        { "image_std", QJsonArray { 0.5, 0.5, 0.5 } } };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Bench bench = setUp(argc, argv, "gemma3 benchmark, gemma-3-4b-it-qat-4bit shapes",
        QStringLiteral("tavik-bench-gemma3-4b-4bit"), checkpoint(), modelConfig(), preprocessorConfig());

    const auto loadStart = Clock::now();
    auto model = loadModel<Gemma3Model>(bench.dir);
    const Gemma3PreprocessorConfig pre
        = Gemma3PreprocessorConfig::fromJson(readJson(bench.dir + "/preprocessor_config.json"));
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-gemma3/models"));
    Gemma3Processor processor(model->config(), pre, tokenizer);
    const double weightBytes = double(model->text().decodeBytes());
    printSetUp(loadStart, weightBytes);

    const DenseDecoder decoder { kHidden, kLayers, kHeads, kKvHeads, kHeadDim, kMlp, kVocab };
    const Costs costs { [](const LMInput&) {
                           const double patches = kPositions;
                           return siglipFlops(patches, kVHidden, kVLayers, kVMlp, kPatch)
                               + 2.0 * 256 * kVHidden * kHidden;
                       },
        [&](const LMInput& input) { return decoder.promptFlops(double(input.tokens.size())); },
        [&](double sequence) { return weightBytes + decoder.cacheBytes(sequence); } };
    timedRuns(bench, *model, processor, costs, { { 1024, 1024 } }, " (896 x 896 in the tower)");
    return 0;
}
