#pragma once

// One Gated DeltaNet token mixer: projections to q, k, v, the gate z and the per-head
// beta and decay, a short causal depthwise convolution over q, k and v, L2-normalised
// q and k, the gated delta-rule recurrence per value head, a gated RMSNorm and the output
// projection. The recurrence runs in chunks of tokens (delta_rule.h).

#include "vlm/kernels/linear.h"
#include "vlm/kernels/ops.h"
#include "vlm/qwen35/hybrid_cache.h"
#include "vlm/qwen35/qwen35_config.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/qwen3vl/weight_reader.h"

#include <string>

namespace tavik::vlm {

class GatedDeltaNet {
public:
    // `prefix` is "language_model.model.layers.N.linear_attn". Throws AppError naming a
    // missing or misshapen tensor.
    GatedDeltaNet(const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix);

    DeltaNetState newState() const;
    // x [rows, hidden] (the normed hidden states) -> out [rows, hidden]; the state moves on
    // by `rows` tokens. Internals are shown to `observer` as "<name>_qkv", "<name>_q", ...
    void forward(const float* x, int64_t rows, DeltaNetState& state, float* out, const TensorObserver* observer,
        const std::string& name) const;

    size_t decodeBytes() const;

private:
    int64_t keyWidth() const { return int64_t(m_c.keyHeads) * m_c.keyDim; }
    int64_t valueWidth() const { return int64_t(m_c.valueHeads) * m_c.valueDim; }
    int64_t channels() const { return 2 * keyWidth() + valueWidth(); }

    Qwen35Config::Text m_c;
    kernels::Linear m_qkv, m_z, m_b, m_a, m_out;
    std::vector<float> m_convTaps; // [kernel, channels]
    std::vector<float> m_decayRate; // exp(A_log) per value head
    std::vector<float> m_dtBias;
    kernels::NormWeights m_norm; // over one value head
};

} // namespace tavik::vlm
