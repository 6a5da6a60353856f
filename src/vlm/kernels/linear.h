#pragma once

// A linear layer y = x W^T (+ b) over a weight that is either dense (f32, f16, bf16) or
// MLX affine-quantised. One row of input runs the matrix-vector kernel straight from the
// mapped weight; several rows (the vision tower, the prompt pass) dequantise or widen
// tiles of W and multiply them with BLAS.

#include "vlm/kernels/quant_kernels.h"
#include "vlm/kernels/tensor_view.h"

#include <optional>
#include <utility>
#include <vector>

namespace tavik::vlm::kernels {

class Linear {
public:
    Linear() = default;
    // weight [out, in].
    static Linear dense(const TensorView& weight, std::optional<TensorView> bias = std::nullopt);
    // weight U32 [out, in * bits / 32], scales and biases [out, in / groupSize].
    static Linear quantised(const TensorView& weight, const TensorView& scales, const TensorView& biases, int bits,
        int groupSize, std::optional<TensorView> bias = std::nullopt);

    int64_t inFeatures() const { return m_in; }
    int64_t outFeatures() const { return m_out; }
    bool isQuantised() const { return m_quantised; }
    bool valid() const { return m_out > 0; }
    // Whether the product of many rows may round its inputs to bf16 where bf16Activations()
    // holds (see cpu_features.h): the vision towers, trained in bf16, allow it. A text
    // model's products do not: its recurrent and attention layers carried that rounding to
    // 2% to 20% of the logits (float32 and 16-bit codes stay well within the bound).
    void setBf16Inputs(bool on) { m_bf16Inputs = on; }

    // y [rows, out] from x [rows, in].
    void forward(const float* x, int64_t rows, float* y) const;
    // Several layers on the same input rows x [rows, in] (the q, k, v or gate and up
    // projections), each into its own y, in one pass of the pool so that no thread waits
    // between them: a single row on the row kernels, many rows on the integer product with
    // the rows rounded once when every layer takes it with the same groups and codes.
    static void forwardShared(
        const std::vector<std::pair<const Linear*, float*>>& layers, const float* x, int64_t rows = 1);
    // Rows [r0, r1) of W as float32 (an embedding lookup reads one row).
    void weightRows(int64_t r0, int64_t r1, float* out) const;
    // Bytes of weight data this layer reads per matrix-vector product.
    size_t weightBytes() const;

private:
    // One input row made ready for the quantised kernels: its group sums, or its int8 codes.
    struct RowInput {
        std::vector<float> sums;
        Int8Rows int8;
        bool useInt8 = false;
    };
    // The single-row product in pieces: prepareRow once, then matVecRows for ranges of
    // output rows (without the bias) from any thread at once.
    void prepareRow(const float* x, RowInput& in) const;
    // Whether a single row runs on the integer row kernel (else the float one), with two
    // levels of 8-bit codes (one where narrowInt8Codes() forces them).
    bool rowTakesInt8() const;
    // Whether prepareRow gives this product and `other` the same input for one row, so
    // products on one row (gate and up; q, k and v) prepare it once.
    bool sharesRowInput(const Linear& other) const;
    void matVecRows(const float* x, const RowInput& in, int64_t r0, int64_t r1, float* y) const;
    void addBias(int64_t rows, float* y) const;
    void tiledProduct(const float* x, int64_t rows, float* y) const;
    void int8Product(const float* x, int64_t rows, float* y) const;
    bool takesInt8Product() const;
    static void sharedRows(const std::vector<std::pair<const Linear*, float*>>& layers, const float* x, int64_t rows);
    void gemmProduct(const float* x, int64_t rows, float* y) const;

    bool m_quantised = false;
    bool m_bf16Inputs = false;
    TensorView m_weight;
    QuantMatrix m_quant;
    std::optional<TensorView> m_bias;
    int64_t m_in = 0;
    int64_t m_out = 0;
};

// y [m, n] = x [m, k] * w [n, k]^T on the pool, plain float32.
void matMulTransposed(const float* x, const float* w, int64_t m, int64_t n, int64_t k, float* y);

} // namespace tavik::vlm::kernels
