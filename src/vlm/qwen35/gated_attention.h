#pragma once

// The hybrid decoder's full-attention token mixer: q (with a per-head output gate beside
// it in q_proj), k and v; RMSNorm over each head of q and k; interleaved M-RoPE on the
// leading rotary dimensions only; grouped-query causal attention over the key-value cache;
// the output times sigmoid(gate), then o_proj.

#include "vlm/decoder/key_value_cache.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/ops.h"
#include "vlm/qwen35/qwen35_config.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/qwen3vl/weight_reader.h"

#include <string>
#include <vector>

namespace tavik::vlm {

class GatedAttention {
public:
    // `prefix` is "language_model.model.layers.N.self_attn"; `shiftedNorms` adds 1 to the
    // q/k norm weights (Hugging Face stores them zero-centred).
    GatedAttention(
        const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix, bool shiftedNorms);

    // x [rows, hidden] -> out [rows, hidden]; keys and values [past + rows, kvHeads * headDim]
    // get the new rows appended. cos and sin are [rows, rotaryDim].
    void forward(const float* x, int64_t rows, KeyValueCache::Rows& keys, KeyValueCache::Rows& values, int64_t past,
        const std::vector<float>& cos, const std::vector<float>& sin, float* out, const TensorObserver* observer,
        const std::string& name) const;

    size_t decodeBytes() const;

private:
    Qwen35Config::Text m_c;
    kernels::NormWeights m_qNorm, m_kNorm;
    kernels::Linear m_q, m_k, m_v, m_o;
};

// RMSNorm weights, with 1 added when the checkpoint stores them zero-centred.
kernels::NormWeights readNorm(
    const Qwen3VLWeightReader& weights, const QString& prefix, int64_t dim, float eps, bool shifted);

} // namespace tavik::vlm
