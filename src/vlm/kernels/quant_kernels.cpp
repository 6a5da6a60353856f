#include "vlm/kernels/quant_kernels.h"

namespace tavik::vlm::kernels {

namespace {

inline void groupParams(const QuantMatrix& m, int64_t r, int64_t g, float& scale, float& bias)
{
    const int64_t i = r * m.groups() + g;
    scale = floatAt(m.scales, i);
    bias = floatAt(m.biases, i);
}

inline uint32_t valueAt(const uint8_t* row, int bits, int64_t k)
{
    if (bits == 8)
        return row[k];
    const int64_t bit = k * bits;
    return (row[bit >> 3] >> (bit & 7)) & ((1u << bits) - 1);
}

} // namespace

void quantMatVecPortable(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1,
                         float* y)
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
            total += scale * dot + bias * xGroupSums[g];
        }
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

} // namespace tavik::vlm::kernels
