/*
 * Provides the products of one affine-quantised matrix with single input rows, plus conversion of
 * its rows to float32. The float path computes dot products directly. The int8 path first rounds
 * input rows to one or two levels of per-group codes, then multiplies them in integers. The
 * dispatchers pick the AVX-512, AVX2 or portable routine from activeIsa on every call.
 * quantiseRows tries the vector rounding first and uses the scalar rounding only when that returns
 * false.
 */
#include "vlm/kernels/quant_kernels.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <cmath>

namespace tavik::vlm::kernels {

namespace {

inline void groupParams(const QuantMatrix& m, int64_t r, int64_t g, float& scale, float& bias)
{
    // Scales and biases are [rows, groups] row-major, so row 3, group 2 of a 32-group matrix is
    // element 98.
    const int64_t i = r * m.groups() + g;
    scale = floatAt(m.scales, i);
    bias = floatAt(m.biases, i);
}

inline uint32_t valueAt(const uint8_t* row, int bits, int64_t k)
{
    // 8-bit codes are whole bytes and need no shifting.
    if (bits == 8)
        return row[k];
    // For bits = 4 and k = 5 the code starts at bit 20, which is byte 2, shift 4, mask 15.
    const int64_t bit = k * bits;
    return (row[bit >> 3] >> (bit & 7)) & ((1u << bits) - 1);
}

} // namespace

void quantMatVecPortable(
    const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y)
{
    const int64_t groups = m.groups();
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* row = m.packed + r * m.rowBytes();
        float total = 0;
        for (int64_t g = 0; g < groups; ++g) {
            float dot = 0;
            const int64_t base = g * m.groupSize;
            for (int k = 0; k < m.groupSize; ++k)
                dot += float(valueAt(row, m.bits, base + k)) * x[base + k];
            float scale, bias;
            groupParams(m, r, g, scale, bias);
            // Uses the affine identity sum (scale q + bias) x = scale * sum q x + bias * sum x, so
            // the bias needs only the precomputed group sum of x.
            total += scale * dot + bias * xGroupSums[g];
        }
        // y is indexed from r0, so callers pass the output slice for that range only.
        y[r - r0] = total;
    }
}

void dequantRows(const QuantMatrix& m, int64_t r0, int64_t r1, float* out)
{
    const int64_t groups = m.groups();
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* row = m.packed + r * m.rowBytes();
        float* dst = out + (r - r0) * m.cols;
        for (int64_t g = 0; g < groups; ++g) {
            float scale, bias;
            groupParams(m, r, g, scale, bias);
            const int64_t base = g * m.groupSize;
            if (m.bits == 8) {
                for (int k = 0; k < m.groupSize; ++k)
                    dst[base + k] = scale * float(row[base + k]) + bias;
            } else if (m.bits == 4) {
                // Two 4-bit codes per byte, low nibble first: byte k / 2 of the group holds values
                // k and k + 1.
                const uint8_t* bytes = row + base / 2;
                for (int k = 0; k < m.groupSize; k += 2) {
                    dst[base + k] = scale * float(bytes[k / 2] & 15) + bias;
                    dst[base + k + 1] = scale * float(bytes[k / 2] >> 4) + bias;
                }
            } else {
                for (int k = 0; k < m.groupSize; ++k)
                    dst[base + k] = scale * float(valueAt(row, m.bits, base + k)) + bias;
            }
        }
    }
}

bool avx2Available()
{
    // Relies on the Isa enumerators being ordered by capability.
    return int(activeIsa()) >= int(Isa::Avx2);
}

bool vnniApplies(const QuantMatrix& m)
{
    return activeIsa() == Isa::Avx512Vnni && (m.bits == 4 || m.bits == 8) && m.groupSize % 32 == 0;
}

bool int8RowKernelApplies(const QuantMatrix& m)
{
    if (vnniApplies(m))
        return true;
    // On plain AVX2, 8-bit weights need groups that are a multiple of 32 and 4-bit ones a multiple
    // of 64, so groupSize 32 qualifies only for 8 bits; any other level besides the VNNI one
    // returns false.
    return activeIsa() == Isa::Avx2 && ((m.bits == 8 && m.groupSize % 32 == 0) || (m.bits == 4 && m.groupSize % 64 == 0));
}

void quantMatVecInt8(const QuantMatrix& m, const Int8Rows& x, int64_t r0, int64_t r1, float* y)
{
    if (vnniApplies(m))
        quantMatVecVnni(m, x, r0, r1, y);
    else if (int8RowKernelApplies(m))
        quantMatVecInt8Avx2(m, x, r0, r1, y);
    else
        quantMatVecInt8Portable(m, x, r0, r1, y);
}

void quantMatVec(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y)
{
    const Isa isa = activeIsa();
    // Every level from Avx512 upward, the VNNI one included, takes the AVX-512 float kernel.
    if (int(isa) >= int(Isa::Avx512))
        quantMatVecAvx512(m, x, xGroupSums, r0, r1, y);
    else if (isa == Isa::Avx2)
        quantMatVecAvx2(m, x, xGroupSums, r0, r1, y);
    else
        quantMatVecPortable(m, x, xGroupSums, r0, r1, y);
}

namespace {

// Rounds x[0, n) to codes with scale max |x| / 127; returns the scale and leaves the sum of
// the codes in `sum`.
float roundGroup(const float* x, int n, int8_t* codes, int32_t& sum)
{
    float top = 0;
    for (int k = 0; k < n; ++k)
        top = std::max(top, std::fabs(x[k]));
    // An all-zero group gets inverse 0, so its codes and scale are 0; otherwise max |x| = 2.54
    // gives inverse 50, x = 1.0 becomes code 50, and the scale is 0.02.
    const float inverse = top > 0 ? 127.0f / top : 0.0f;
    sum = 0;
    for (int k = 0; k < n; ++k) {
        // The clamp keeps codes in the symmetric range -127..127, never -128; lrint rounds in the
        // current mode, which is to nearest, ties to even, by default.
        codes[k] = int8_t(std::lrint(std::clamp(x[k] * inverse, -127.0f, 127.0f)));
        sum += codes[k];
    }
    return top / 127.0f;
}

// One level of codes: the sums are those of the rounded values.
void quantiseRowOnce(const float* x, Int8Rows& out, int64_t r)
{
    const int gs = out.groupSize;
    const int64_t groups = out.cols / gs;
    for (int64_t g = 0; g < groups; ++g) {
        int32_t sum = 0;
        const float scale = roundGroup(x + g * gs, gs, out.codes.data() + r * out.cols + g * gs, sum);
        out.scales[size_t(r * groups + g)] = scale;
        // The group's value in floats, scale times the code sum, is what the weight bias
        // multiplies in the product.
        out.sums[size_t(r * groups + g)] = scale * float(sum);
    }
}

void quantiseRow(const float* x, Int8Rows& out, int64_t r)
{
    const int gs = out.groupSize;
    const int64_t groups = out.cols / gs;
    // Holds at most 256 remainders at a time, so larger groups are scanned in pieces for their
    // largest remainder.
    float rest[256];
    for (int64_t g = 0; g < groups; ++g) {
        const int64_t at = r * out.cols + g * gs;
        const float* xg = x + g * gs;
        int32_t sum = 0, restSum = 0;
        int8_t* codes = out.codes.data() + at;
        const float scale = roundGroup(xg, gs, codes, sum);
        float restScale = 0;
        // The remainder, in pieces of at most 256 values.
        for (int k0 = 0; k0 < gs; k0 += 256) {
            const int n = std::min(256, gs - k0);
            for (int k = 0; k < n; ++k)
                rest[k] = xg[k0 + k] - scale * float(codes[k0 + k]);
            float top = 0;
            for (int k = 0; k < n; ++k)
                top = std::max(top, std::fabs(rest[k]));
            // The maximum over all pieces, so one residual scale covers the whole group.
            restScale = std::max(restScale, top / 127.0f);
        }
        const float inverse = restScale > 0 ? 1.0f / restScale : 0.0f;
        for (int k = 0; k < gs; ++k) {
            // The remainder is recomputed here because rest holds only the last piece.
            const float v = (xg[k] - scale * float(codes[k])) * inverse;
            out.residual[size_t(at + k)] = int8_t(std::lrint(std::clamp(v, -127.0f, 127.0f)));
            restSum += out.residual[size_t(at + k)];
        }
        out.scales[size_t(r * groups + g)] = scale;
        out.residualScales[size_t(r * groups + g)] = restScale;
        // The sum covers both levels, scale * sum + restScale * restSum, which is the value of the
        // rounded row that the bias multiplies.
        out.sums[size_t(r * groups + g)] = scale * float(sum) + restScale * float(restSum);
    }
}

} // namespace

void quantiseRows(const float* x, int64_t rows, int64_t cols, int groupSize, Int8Rows& out, bool twoLevels)
{
    const int64_t groups = cols / groupSize;
    out.rows = rows;
    out.cols = cols;
    out.groupSize = groupSize;
    out.codes.resize(size_t(rows * cols));
    // For one level the residual buffers are emptied; quantMatVecInt8Portable detects one level by
    // the empty residual.
    out.residual.resize(twoLevels ? size_t(rows * cols) : 0);
    out.scales.resize(size_t(rows * groups));
    out.residualScales.resize(twoLevels ? size_t(rows * groups) : 0);
    out.sums.resize(size_t(rows * groups));
    // A decoding step rounds its one row on the calling thread while the pool waits, so the
    // vector rounding counts there.
    const Isa isa = activeIsa();
    auto some = [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            // The vector rounding returns false when the group width does not suit it, and the
            // scalar rounding below then runs; below AVX2 no vector rounding is tried.
            if (int(isa) >= int(Isa::Avx512) ? roundRowAvx512(x + r * cols, out, r)
                                             : isa == Isa::Avx2 && roundRowAvx2(x + r * cols, out, r))
                continue;
            if (twoLevels)
                quantiseRow(x + r * cols, out, r);
            else
                quantiseRowOnce(x + r * cols, out, r);
        }
    };
    // Fewer than 16 rows, such as one decoding row, are rounded on the calling thread.
    if (rows < 16)
        some(0, rows);
    else
        ThreadPool::shared().parallelFor(rows, 8, some);
}

void quantMatVecInt8Portable(const QuantMatrix& m, const Int8Rows& x, int64_t r0, int64_t r1, float* y)
{
    const int64_t groups = m.groups();
    // An empty residual marks one-level codes, and the second integer sum is then skipped.
    const bool twoLevels = !x.residual.empty();
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* row = m.packed + r * m.rowBytes();
        float total = 0;
        for (int64_t g = 0; g < groups; ++g) {
            int32_t dot = 0, rest = 0;
            const int64_t base = g * m.groupSize;
            for (int k = 0; k < m.groupSize; ++k) {
                const int32_t w = int32_t(valueAt(row, m.bits, base + k));
                // Only row 0 of x is read, since its codes are indexed by k and its scales by
                // group alone.
                dot += w * int32_t(x.codes[size_t(base + k)]);
                if (twoLevels)
                    rest += w * int32_t(x.residual[size_t(base + k)]);
            }
            float scale, bias;
            groupParams(m, r, g, scale, bias);
            const float restScale = twoLevels ? x.residualScales[size_t(g)] : 0.0f;
            // scale * (xScale * dot + restScale * rest) is the weight-code part and bias * sums
            // the offset part; with one level, restScale is 0 and rest stays 0.
            total += scale * (x.scales[size_t(g)] * float(dot) + restScale * float(rest)) + bias * x.sums[size_t(g)];
        }
        y[r - r0] = total;
    }
}

} // namespace tavik::vlm::kernels
