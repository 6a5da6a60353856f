// Speed and memory of the paligemma model code with the shapes of
// paligemma2-3b-mix-448-8bit.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for one image prints the seconds of the vision tower (1024 patches
// at 448 px), of the prompt pass (and its tokens per second), the decoding rate and the
// peak resident memory, next to the read bandwidth over the mapped weights measured in the
// same run and the decode rate it bounds, with the machine's load and the cores used.

#include "vlm/checkpoint/model_config.h"
#include "vlm/paligemma/paligemma_model.h"
#include "vlm/tokenizer/tokenizer.h"
#include "vlm_bench.h"

#include <QCoreApplication>

using namespace tavik::vlm;
using namespace vlmbench;

namespace {

// paligemma2-3b: the Gemma 2 text model, the SigLIP so400m tower at 448 px, the projector.
constexpr int kHidden = 2304, kLayers = 26, kHeads = 8, kKvHeads = 4, kHeadDim = 256, kMlp = 9216, kVocab = 257216;
constexpr int kVHidden = 1152, kVLayers = 27, kVHeads = 16, kVMlp = 4304, kPatch = 14, kImage = 448;
constexpr int kPatches = (kImage / kPatch) * (kImage / kPatch);
constexpr int kGroup = 64, kBits = 8;
constexpr int32_t kImageToken = 257152;

Checkpoint checkpoint()
{
    Checkpoint c;
    // Tied: the quantised embedding is the head too.
    c.quantised("language_model.model.embed_tokens", kVocab, kHidden, kBits, kGroup);
    for (int i = 0; i < kLayers; ++i) {
        const std::string p = "language_model.model.layers." + std::to_string(i) + ".";
        gemmaLayerNorms(c, p, kHidden);
        c.quantised(p + "self_attn.q_proj", kHeads * kHeadDim, kHidden, kBits, kGroup);
        c.quantised(p + "self_attn.k_proj", kKvHeads * kHeadDim, kHidden, kBits, kGroup);
        c.quantised(p + "self_attn.v_proj", kKvHeads * kHeadDim, kHidden, kBits, kGroup);
        c.quantised(p + "self_attn.o_proj", kHidden, kHeads * kHeadDim, kBits, kGroup);
        c.quantised(p + "mlp.gate_proj", kMlp, kHidden, kBits, kGroup);
        c.quantised(p + "mlp.up_proj", kMlp, kHidden, kBits, kGroup);
        c.quantised(p + "mlp.down_proj", kHidden, kMlp, kBits, kGroup);
    }
    c.zeros("language_model.model.norm.weight", { kHidden });

    siglipTower(c, "vision_tower.vision_model.", kVHidden, kVLayers, kVMlp, kPatch, kPatches);
    c.dense("multi_modal_projector.linear", kHidden, kVHidden, true);
    return c;
}

// As sparse as the real config.json: the rest are the Gemma 2 defaults.
QJsonObject modelConfig()
{
    const QJsonObject text { { "model_type", "gemma2" }, { "hidden_size", kHidden }, { "num_hidden_layers", kLayers },
        { "intermediate_size", kMlp }, { "num_attention_heads", kHeads }, { "num_key_value_heads", kKvHeads },
        { "num_image_tokens", kPatches }, { "vocab_size", kVocab } };
    const QJsonObject vision { { "model_type", "siglip_vision_model" }, { "hidden_size", kVHidden },
        { "image_size", kImage }, { "intermediate_size", kVMlp }, { "num_attention_heads", kVHeads },
        { "num_hidden_layers", kVLayers }, { "patch_size", kPatch }, { "num_image_tokens", kPatches } };
    const QJsonObject quant { { "group_size", kGroup }, { "bits", kBits } };
    return QJsonObject { { "model_type", "paligemma" }, { "text_config", text }, { "vision_config", vision },
        { "image_token_index", kImageToken }, { "projection_dim", kHidden }, { "bos_token_id", 2 },
        { "eos_token_id", 1 }, { "quantization", quant }, { "quantization_config", quant } };
}

QJsonObject preprocessorConfig()
{
    return QJsonObject { { "size", QJsonObject { { "height", kImage }, { "width", kImage } } }, { "resample", 3 },
        { "rescale_factor", 1.0 / 255 }, { "image_mean", QJsonArray { 0.5, 0.5, 0.5 } },
        { "image_std", QJsonArray { 0.5, 0.5, 0.5 } }, { "image_seq_length", kPatches } };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Bench bench = setUp(argc, argv, "paligemma benchmark, paligemma2-3b-mix-448-8bit shapes",
        QStringLiteral("tavik-bench-paligemma2-3b-448-8bit"), checkpoint(), modelConfig(), preprocessorConfig());

    const auto loadStart = Clock::now();
    auto model = loadModel<PaligemmaModel>(bench.dir);
    const Gemma3PreprocessorConfig pre
        = Gemma3PreprocessorConfig::fromJson(readJson(bench.dir + "/preprocessor_config.json"), 3);
    // The prompt's text in Gemma's vocabulary (the PaliGemma tokenizer is Gemma's with the
    // image and location tokens added; the processor writes the image tokens by id).
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-gemma3/models"));
    PaligemmaProcessor processor(model->config(), pre, tokenizer);
    const double weightBytes = double(model->text().decodeBytes());
    printSetUp(loadStart, weightBytes);

    const DenseDecoder decoder { kHidden, kLayers, kHeads, kKvHeads, kHeadDim, kMlp, kVocab };
    const Costs costs { [](const LMInput&) {
                           const double patches = kPatches;
                           return siglipFlops(patches, kVHidden, kVLayers, kVMlp, kPatch)
                               + 2.0 * patches * kVHidden * kHidden;
                       },
        // The prompt is one bidirectional block: twice the causal attention products.
        [&](const LMInput& input) {
            const double tokens = double(input.tokens.size());
            return decoder.promptFlops(tokens) + double(kLayers) * 2.0 * tokens * tokens * kHeads * kHeadDim;
        },
        [&](double sequence) { return weightBytes + decoder.cacheBytes(sequence); } };
    timedRuns(bench, *model, processor, costs, { { 1024, 1024 } }, " (448 x 448 in the tower)");
    return 0;
}
