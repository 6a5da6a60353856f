#pragma once

// What the qwen2_vl and qwen2_5_vl benchmarks share: the text decoder's tensors (biases on
// q, k and v), the vision tower of patch 14 in either family's form, the config.json keys
// at the top level, the preprocessor settings, and the run itself (the two differ in their
// shapes, their tower and the window planner).

#include "vlm/qwen2vl/qwen2vl_model.h"
#include "vlm/tokenizer/tokenizer.h"
#include "vlm_bench.h"

#include <QJsonArray>
#include <QJsonObject>
#include <string>
#include <utility>

namespace vlmbench {

constexpr int kQwen2Patch = 14;
constexpr int32_t kQwen2ImageToken = 151655;

inline void qwen2TextDecoder(Checkpoint& c, const DenseDecoder& d)
{
    c.quantised("language_model.model.embed_tokens", d.vocab, d.hidden);
    for (int i = 0; i < d.layers; ++i) {
        const std::string p = "language_model.model.layers." + std::to_string(i) + ".";
        c.norm(p + "input_layernorm", d.hidden, false);
        c.norm(p + "post_attention_layernorm", d.hidden, false);
        for (const auto& [name, rows] : { std::pair { "q_proj", d.heads * d.headDim },
                 std::pair { "k_proj", d.kvHeads * d.headDim }, std::pair { "v_proj", d.kvHeads * d.headDim } }) {
            c.quantised(p + "self_attn." + name, rows, d.hidden);
            c.zeros(p + "self_attn." + name + ".bias", { rows });
        }
        c.quantised(p + "self_attn.o_proj", d.hidden, d.heads * d.headDim);
        c.quantised(p + "mlp.gate_proj", d.mlp, d.hidden);
        c.quantised(p + "mlp.up_proj", d.mlp, d.hidden);
        c.quantised(p + "mlp.down_proj", d.hidden, d.mlp);
    }
    c.norm("language_model.model.norm", d.hidden, false);
}

// The tower and its merger. Qwen2-VL has LayerNorms with bias and an fc1 / fc2 MLP;
// Qwen2.5-VL (`gated`) has RMSNorms and a gate / up / down MLP.
inline void qwen2VisionTower(Checkpoint& c, int64_t hidden, int depth, int64_t mlp, int64_t outHidden, bool gated)
{
    c.tensor("vision_tower.patch_embed.proj.weight", { hidden, 2, kQwen2Patch, kQwen2Patch, 3 }, 0.02f);
    for (int i = 0; i < depth; ++i) {
        const std::string p = "vision_tower.blocks." + std::to_string(i) + ".";
        c.norm(p + "norm1", hidden, !gated);
        c.norm(p + "norm2", hidden, !gated);
        c.dense(p + "attn.qkv", 3 * hidden, hidden, true);
        c.dense(p + "attn.proj", hidden, hidden, true);
        if (gated) {
            c.dense(p + "mlp.gate_proj", mlp, hidden, true);
            c.dense(p + "mlp.up_proj", mlp, hidden, true);
            c.dense(p + "mlp.down_proj", hidden, mlp, true);
        } else {
            c.dense(p + "mlp.fc1", mlp, hidden, true);
            c.dense(p + "mlp.fc2", hidden, mlp, true);
        }
    }
    c.norm("vision_tower.merger.ln_q", hidden, !gated);
    c.dense("vision_tower.merger.mlp.0", 4 * hidden, 4 * hidden, true);
    c.dense("vision_tower.merger.mlp.2", outHidden, 4 * hidden, true);
}

// As the repository's config.json: the text keys at the top.
inline QJsonObject qwen2ModelConfig(const QString& modelType, const DenseDecoder& d, const QJsonObject& vision)
{
    const QJsonObject quant { { "group_size", 64 }, { "bits", 4 } };
    return QJsonObject { { "model_type", modelType }, { "hidden_size", qint64(d.hidden) },
        { "num_hidden_layers", qint64(d.layers) }, { "num_attention_heads", qint64(d.heads) },
        { "num_key_value_heads", qint64(d.kvHeads) }, { "intermediate_size", qint64(d.mlp) },
        { "vocab_size", qint64(d.vocab) }, { "rms_norm_eps", 1e-6 }, { "rope_theta", 1000000.0 },
        { "rope_scaling", QJsonObject { { "type", "mrope" }, { "mrope_section", QJsonArray { 16, 24, 24 } } } },
        { "tie_word_embeddings", true }, { "eos_token_id", 151645 }, { "bos_token_id", 151643 },
        { "image_token_id", kQwen2ImageToken }, { "video_token_id", 151656 }, { "vision_start_token_id", 151652 },
        { "vision_end_token_id", 151653 }, { "vision_token_id", 151654 }, { "vision_config", vision },
        { "quantization", quant }, { "quantization_config", quant } };
}

inline QJsonObject qwen2PreprocessorJson()
{
    return QJsonObject { { "min_pixels", 3136 }, { "max_pixels", 12845056 }, { "patch_size", kQwen2Patch },
        { "temporal_patch_size", 2 }, { "merge_size", 2 },
        { "image_mean", QJsonArray { 0.48145466, 0.4578275, 0.40821073 } },
        { "image_std", QJsonArray { 0.26862954, 0.26130258, 0.27577711 } } };
}

// The benchmark of a qwen2_vl-family model of these shapes, its checkpoint written as
// $TMPDIR/<checkpointName>.
inline int qwen2Benchmark(int argc, char** argv, const std::string& what, const QString& checkpointName,
    const QString& modelType, const DenseDecoder& decoder, const Checkpoint& checkpoint, const QJsonObject& vision,
    const QwenTower& tower, tavik::vlm::WindowPlanner planner = {})
{
    using namespace tavik::vlm;
    const Bench bench = setUp(argc, argv, what, checkpointName, checkpoint,
        qwen2ModelConfig(modelType, decoder, vision), qwen2PreprocessorJson());

    const auto loadStart = Clock::now();
    auto model = loadModel<Qwen2VLModel>(bench.dir, std::move(planner));
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    Qwen2VLProcessor processor(
        modelType, model->config(), qwen2PreprocessorConfig(bench.dir, model->config()), tokenizer);
    const double weightBytes = double(model->text().decodeBytes());
    printSetUp(loadStart, weightBytes);

    const Costs costs { [&](const LMInput& input) { return tower.flops(mergedPatches(input, kQwen2ImageToken)); },
        [&](const LMInput& input) { return decoder.promptFlops(double(input.tokens.size())); },
        [&](double sequence) { return weightBytes + decoder.cacheBytes(sequence); } };
    timedRuns(bench, *model, processor, costs);
    return 0;
}

} // namespace vlmbench
