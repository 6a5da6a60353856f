#pragma once

// A linear layer y = x W^T + b with W dense (float) or MLX affine-quantised (packed words
// read in place from the mapped checkpoint).

#include "vlm/checkpoint/model_config.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tavik::vlm {

class Linear {
public:
    Linear() = default;
    // Dense layer from row-major [out, in] weights.
    static Linear dense(int64_t outDim, int64_t inDim, std::vector<float> weight, std::vector<float> bias = {});
    // Quantised layer: `packed` [out, in * bits / 32] little-endian words, least significant
    // bits first; `scales` and `biases` [out, in / groupSize]. `packed` must outlive the layer
    // (`keepAlive` holds what owns it).
    static Linear quantized(int64_t outDim, int64_t inDim, QuantizationSpec spec, const uint32_t* packed,
                            std::vector<float> scales, std::vector<float> biases, std::vector<float> bias = {},
                            std::shared_ptr<const void> keepAlive = {});

    int64_t outDim() const { return m_out; }
    int64_t inDim() const { return m_in; }
    bool isQuantized() const { return m_packed != nullptr; }
    const QuantizationSpec& quantization() const { return m_spec; }
    bool hasBias() const { return !m_bias.empty(); }

    // y[rows, out] = x[rows, in] W^T (+ b). Uses several threads for large work.
    void apply(const float* x, float* y, int64_t rows) const;
    std::vector<float> apply(const std::vector<float>& x, int64_t rows) const;
    // Row r of W (an embedding lookup), dequantised when needed.
    void row(int64_t r, float* out) const;
    // The whole of W as floats [out, in] (tests and small layers).
    std::vector<float> dequantize() const;
    // The dense weights (empty for a quantised layer) and the bias.
    const std::vector<float>& denseWeight() const { return m_weight; }
    const std::vector<float>& bias() const { return m_bias; }

private:
    void rowsInto(int64_t first, int64_t count, float* out) const;

    int64_t m_out = 0;
    int64_t m_in = 0;
    std::vector<float> m_weight;
    std::vector<float> m_bias;
    QuantizationSpec m_spec;
    const uint32_t* m_packed = nullptr;
    std::vector<float> m_scales;
    std::vector<float> m_biases;
    std::shared_ptr<const void> m_keepAlive;
};

} // namespace tavik::vlm
