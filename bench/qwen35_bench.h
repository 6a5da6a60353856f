#pragma once

// What the two qwen3_5 benchmarks (dense and mixture) share: the hybrid decoder's layer
// plan (full attention every fourth layer), the tensors of its mixers, the text and top
// config.json keys both write, and the cost of its mixers and caches.

#include "vlm_bench.h"

#include <QJsonArray>
#include <QJsonObject>
#include <string>

namespace vlmbench {

inline bool qwen35FullAttention(int layer)
{
    return (layer + 1) % 4 == 0;
}

inline std::string qwen35LayerPrefix(int layer)
{
    return "language_model.model.layers." + std::to_string(layer) + ".";
}

// Dimensions of a qwen3_5 hybrid decoder layer's mixer.
struct HybridMixer {
    int64_t hidden = 0, heads = 16, kvHeads = 4, headDim = 256;
    int64_t keyHeads = 16, valueHeads = 32, keyDim = 128, valueDim = 128;
};

// Norms and mixer of layer `p` ("language_model.model.layers.N."): a Gated DeltaNet, or
// gated attention when `full`.
inline void qwen35Mixer(Checkpoint& c, const std::string& p, bool full, const HybridMixer& m)
{
    c.norm(p + "input_layernorm", m.hidden, false);
    c.norm(p + "post_attention_layernorm", m.hidden, false);
    if (full) {
        c.quantised(p + "self_attn.q_proj", 2 * m.heads * m.headDim, m.hidden);
        c.quantised(p + "self_attn.k_proj", m.kvHeads * m.headDim, m.hidden);
        c.quantised(p + "self_attn.v_proj", m.kvHeads * m.headDim, m.hidden);
        c.quantised(p + "self_attn.o_proj", m.hidden, m.heads * m.headDim);
        c.norm(p + "self_attn.q_norm", m.headDim, false);
        c.norm(p + "self_attn.k_norm", m.headDim, false);
        return;
    }
    const int64_t keys = m.keyHeads * m.keyDim, values = m.valueHeads * m.valueDim;
    const std::string a = p + "linear_attn.";
    c.quantised(a + "in_proj_qkv", 2 * keys + values, m.hidden);
    c.quantised(a + "in_proj_z", values, m.hidden);
    c.quantised(a + "in_proj_b", m.valueHeads, m.hidden);
    c.quantised(a + "in_proj_a", m.valueHeads, m.hidden);
    c.quantised(a + "out_proj", m.hidden, values);
    c.tensor(a + "conv1d.weight", { 2 * keys + values, 4, 1 }, 0.5f);
    c.zeros(a + "dt_bias", { m.valueHeads });
    c.zeros(a + "A_log", { m.valueHeads }, "F32");
    c.ones(a + "norm.weight", { m.valueDim });
}

// The keys of text_config every qwen3_5 family writes; the benchmark adds those of its
// feed-forward layers.
inline QJsonObject qwen35TextConfig(
    const QString& modelType, int layers, const HybridMixer& m, int64_t vocab, bool tied)
{
    QJsonArray layerTypes;
    for (int i = 0; i < layers; ++i)
        layerTypes.append(qwen35FullAttention(i) ? "full_attention" : "linear_attention");
    return QJsonObject { { "model_type", modelType }, { "hidden_size", qint64(m.hidden) },
        { "num_hidden_layers", layers }, { "num_attention_heads", qint64(m.heads) },
        { "num_key_value_heads", qint64(m.kvHeads) }, { "head_dim", qint64(m.headDim) },
        { "vocab_size", qint64(vocab) }, { "linear_conv_kernel_dim", 4 }, { "linear_key_head_dim", qint64(m.keyDim) },
        { "linear_num_key_heads", qint64(m.keyHeads) }, { "linear_num_value_heads", qint64(m.valueHeads) },
        { "linear_value_head_dim", qint64(m.valueDim) }, { "attn_output_gate", true }, { "rms_norm_eps", 1e-6 },
        { "tie_word_embeddings", tied }, { "full_attention_interval", 4 }, { "layer_types", layerTypes },
        { "eos_token_id", 151643 }, { "partial_rotary_factor", 0.25 },
        { "rope_parameters",
            QJsonObject { { "mrope_interleaved", true }, { "mrope_section", QJsonArray { 11, 11, 10 } },
                { "partial_rotary_factor", 0.25 }, { "rope_theta", 10000000.0 }, { "rope_type", "default" } } } };
}

// The top of config.json. The prompt is tokenised with the Qwen3 tokenizer the set-up
// fetches, so the vision ids are that tokenizer's.
inline QJsonObject qwen35ModelConfig(const QString& modelType, const QJsonObject& text, const QJsonObject& vision,
    bool tied, const QJsonObject& quant, int32_t imageToken)
{
    return QJsonObject { { "model_type", modelType }, { "text_config", text }, { "vision_config", vision },
        { "tie_word_embeddings", tied }, { "eos_token_id", 151645 }, { "image_token_id", imageToken },
        { "video_token_id", 151656 }, { "vision_start_token_id", 151652 }, { "vision_end_token_id", 151653 },
        { "quantization", quant }, { "quantization_config", quant } };
}

// The hybrid decoder's mixers and caches: DeltaNet projections in three of four layers,
// gated attention (a query twice as wide, for the gate) in the rest, the causal QK and PV
// products of the attention layers and the head for the last token. A decoding step reads
// the float32 keys and values of the attention layers, and reads and writes the 2 MiB
// state of every DeltaNet layer.
struct HybridDecoder {
    double hidden = 0, layers = 0, heads = 0, kvHeads = 0, headDim = 0, vocab = 0;

    double fullLayers() const { return layers / 4; }
    double mixerFlops(double tokens) const
    {
        const double d = hidden;
        const double deltaNet = 2.0 * d * (8192 + 4096 + 64) + 2.0 * 4096 * d;
        const double attention
            = 2.0 * d * (2.0 * heads * headDim + 2.0 * kvHeads * headDim) + 2.0 * heads * headDim * d;
        return tokens * ((layers - fullLayers()) * deltaNet + fullLayers() * attention)
            + fullLayers() * 4.0 * tokens * tokens / 2 * heads * headDim + 2.0 * d * vocab;
    }
    double cacheBytes(double sequence) const
    {
        return fullLayers() * 2 * kvHeads * headDim * 4 * sequence + 2.0 * (layers - fullLayers()) * 32 * 128 * 128 * 4;
    }
};

} // namespace vlmbench
