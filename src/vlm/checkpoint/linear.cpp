/*
 * Implements a linear layer over either dense float weights or affine-quantised packed words,
 * where each weight is scale * q + bias for its group of the input axis. The factories check sizes
 * and throw AppError on a mismatch. rowsInto dequantises rows for row, dequantize and the
 * large-batch path of apply. apply uses sgemm for dense weights, a fused per-output dot for up to
 * four input rows, and block dequantisation followed by sgemm above that, and it adds the bias
 * last.
 */
#include "vlm/checkpoint/linear.h"

#include "model/errors.h"
#include "vlm/runtime/parallel.h"

#include <cblas.h>

#include <algorithm>
#include <cstring>

namespace tavik::vlm {

namespace {

// Output rows dequantised at a time when many input rows share them (prefill).
constexpr int64_t kBlockRows = 256;
// Below this many input rows the fused dequantise-and-dot loop beats dequantise + sgemm.
constexpr int64_t kFusedRowLimit = 4;

// Dot product of x with one quantised weight row, group by group.
template <int Bits>
float quantDot(const uint32_t* words, const float* scales, const float* biases, const float* x, int64_t in,
               int64_t group)
{
    // For Bits = 4, perWord is 8 and mask is 0xF, so one word holds eight weights, lowest bits
    // first. For Bits = 8, four weights fit in each word.
    constexpr int perWord = 32 / Bits;
    constexpr uint32_t mask = (1u << Bits) - 1;
    float total = 0;
    // Relies on in being a whole number of groups and on group being a whole number of words; any
    // remainder would be skipped.
    const int64_t groups = in / group;
    const int64_t wordsPerGroup = group / perWord;
    for (int64_t g = 0; g < groups; ++g) {
        float qx = 0, sx = 0;
        const float* xg = x + g * group;
        const uint32_t* wg = words + g * wordsPerGroup;
        for (int64_t w = 0; w < wordsPerGroup; ++w) {
            uint32_t word = wg[w];
            const float* xw = xg + w * perWord;
            for (int k = 0; k < perWord; ++k) {
                qx += float(word & mask) * xw[k];
                sx += xw[k];
                word >>= Bits;
            }
        }
        // The affine form is factored out of the group: sum((s*q + b)*x) = s*sum(q*x) + b*sum(x),
        // so scale and bias are applied once per group rather than once per element.
        total += scales[g] * qx + biases[g] * sx;
    }
    return total;
}

// Expands one packed row to floats. It reads scale and bias once per word, so it takes each word
// to lie within a single group.
template <int Bits>
void dequantRow(const uint32_t* words, const float* scales, const float* biases, float* out, int64_t in,
                int64_t group)
{
    constexpr int perWord = 32 / Bits;
    constexpr uint32_t mask = (1u << Bits) - 1;
    for (int64_t k = 0; k < in; k += perWord) {
        uint32_t word = words[k / perWord];
        const int64_t g = k / group;
        const float s = scales[g], b = biases[g];
        for (int j = 0; j < perWord; ++j) {
            out[k + j] = s * float(word & mask) + b;
            word >>= Bits;
        }
    }
}

} // namespace

Linear Linear::dense(int64_t outDim, int64_t inDim, std::vector<float> weight, std::vector<float> bias)
{
    // Example: outDim 3 and inDim 4 need 12 weights, and either no bias or 3 bias values.
    if (int64_t(weight.size()) != outDim * inDim || (!bias.empty() && int64_t(bias.size()) != outDim))
        throw AppError(QStringLiteral("Checkpoint"), 4, QStringLiteral("dense layer sizes do not match"));
    Linear l;
    l.m_out = outDim;
    l.m_in = inDim;
    l.m_weight = std::move(weight);
    l.m_bias = std::move(bias);
    return l;
}

Linear Linear::quantized(int64_t outDim, int64_t inDim, QuantizationSpec spec, const uint32_t* packed,
                         std::vector<float> scales, std::vector<float> biases, std::vector<float> bias,
                         std::shared_ptr<const void> keepAlive)
{
    // The guard keeps a zero or negative group size from dividing by zero.
    const int64_t groups = spec.groupSize > 0 ? inDim / spec.groupSize : 0;
    // Example: inDim 4096, groupSize 64 and outDim 1024 give 64 groups per row, so scales and
    // biases must each hold 65536 values.
    if ((spec.bits != 4 && spec.bits != 8) || groups * spec.groupSize != inDim || !packed
        || int64_t(scales.size()) != outDim * groups || scales.size() != biases.size()
        || (!bias.empty() && int64_t(bias.size()) != outDim))
        throw AppError(QStringLiteral("Checkpoint"), 4, QStringLiteral("quantised layer sizes do not match"));
    Linear l;
    l.m_out = outDim;
    l.m_in = inDim;
    l.m_spec = spec;
    l.m_packed = packed;
    l.m_scales = std::move(scales);
    l.m_biases = std::move(biases);
    l.m_bias = std::move(bias);
    // Holding keepAlive keeps whatever owns packed alive for as long as this layer lives.
    l.m_keepAlive = std::move(keepAlive);
    return l;
}

void Linear::rowsInto(int64_t first, int64_t count, float* out) const
{
    if (!isQuantized()) {
        std::memcpy(out, m_weight.data() + first * m_in, size_t(count * m_in) * sizeof(float));
        return;
    }
    const int64_t groups = m_in / m_spec.groupSize;
    // Words per row: 4096 inputs at 4 bits take 4096 * 4 / 32 = 512 words.
    const int64_t words = m_in * m_spec.bits / 32;
    for (int64_t r = first; r < first + count; ++r) {
        float* dst = out + (r - first) * m_in;
        const uint32_t* w = m_packed + r * words;
        const float* s = m_scales.data() + r * groups;
        const float* b = m_biases.data() + r * groups;
        if (m_spec.bits == 4)
            dequantRow<4>(w, s, b, dst, m_in, m_spec.groupSize);
        else
            dequantRow<8>(w, s, b, dst, m_in, m_spec.groupSize);
    }
}

void Linear::row(int64_t r, float* out) const { rowsInto(r, 1, out); }

std::vector<float> Linear::dequantize() const
{
    std::vector<float> w(size_t(m_out * m_in));
    // Each chunk [b, e) of output rows writes its own slice of w, so the threads never write the
    // same elements.
    parallelFor(m_out, 64, [&](int64_t b, int64_t e) { rowsInto(b, e - b, w.data() + b * m_in); });
    return w;
}

void Linear::apply(const float* x, float* y, int64_t rows) const
{
    if (rows <= 0)
        return;
    if (!isQuantized()) {
        // x is [rows, in] and W is [out, in], so W is passed transposed to compute x W^T. A beta
        // of 0 overwrites y [rows, out].
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(m_out), int(m_in), 1.0f, x, int(m_in),
                    m_weight.data(), int(m_in), 0.0f, y, int(m_out));
    } else if (rows <= kFusedRowLimit) {
        const int64_t groups = m_in / m_spec.groupSize;
        const int64_t words = m_in * m_spec.bits / 32;
        // Work is split over output rows. Each o writes column o of y for every input row, so
        // chunks touch disjoint elements.
        parallelFor(m_out, 32, [&](int64_t b, int64_t e) {
            for (int64_t o = b; o < e; ++o) {
                const uint32_t* w = m_packed + o * words;
                const float* s = m_scales.data() + o * groups;
                const float* bi = m_biases.data() + o * groups;
                for (int64_t r = 0; r < rows; ++r) {
                    const float* xr = x + r * m_in;
                    y[r * m_out + o] = m_spec.bits == 4 ? quantDot<4>(w, s, bi, xr, m_in, m_spec.groupSize)
                                                        : quantDot<8>(w, s, bi, xr, m_in, m_spec.groupSize);
                }
            }
        });
    } else {
        // Dequantise a block of output rows, then let BLAS multiply every input row by it.
        std::vector<float> block(size_t(std::min(kBlockRows, m_out) * m_in));
        // One buffer is reused for every block. Example: with out 600, blocks of 256, 256 and 88
        // rows are dequantised in turn.
        for (int64_t first = 0; first < m_out; first += kBlockRows) {
            const int64_t count = std::min(kBlockRows, m_out - first);
            parallelFor(count, 16, [&](int64_t b, int64_t e) {
                rowsInto(first + b, e - b, block.data() + b * m_in);
            });
            // Writes columns first to first+count-1 of y. ldc stays m_out, so each block lands in
            // its own column range.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(count), int(m_in), 1.0f, x,
                        int(m_in), block.data(), int(m_in), 0.0f, y + first, int(m_out));
        }
    }
    // The bias is added after every path, because both sgemm calls use beta 0 and the fused path
    // assigns y.
    if (!m_bias.empty()) {
        for (int64_t r = 0; r < rows; ++r) {
            float* yr = y + r * m_out;
            for (int64_t o = 0; o < m_out; ++o)
                yr[o] += m_bias[size_t(o)];
        }
    }
}

std::vector<float> Linear::apply(const std::vector<float>& x, int64_t rows) const
{
    // y is sized rows * out, and x must hold rows * in values.
    std::vector<float> y(size_t(rows * m_out));
    apply(x.data(), y.data(), rows);
    return y;
}

} // namespace tavik::vlm
