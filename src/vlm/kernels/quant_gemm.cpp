#include "vlm/kernels/quant_gemm.h"

#include <cstring>

namespace tavik::vlm::kernels {

void packTile(const QuantMatrix& m, int64_t c0, int64_t n, PackedTile& out)
{
    const int64_t in = m.cols;
    const int64_t groups = m.groups();
    const int64_t blocks = (n + 15) / 16;
    const int64_t steps = in / 4;
    out.c0 = c0;
    out.n = n;
    out.codes.assign(size_t(blocks * steps * 64), 0);
    out.scales.assign(size_t(blocks * groups * 16), 0.0f);
    out.biases.resize(size_t(n * groups));
    std::vector<uint8_t> row(static_cast<size_t>(in));
    for (int64_t j = 0; j < n; ++j) {
        const int64_t r = c0 + j;
        const uint8_t* packed = m.packed + r * m.rowBytes();
        if (m.bits == 8) {
            std::memcpy(row.data(), packed, size_t(in));
        } else {
            for (int64_t k = 0; k < in; k += 2) {
                row[size_t(k)] = packed[k / 2] & 15;
                row[size_t(k + 1)] = packed[k / 2] >> 4;
            }
        }
        const int64_t block = j / 16, col = j % 16;
        uint8_t* dst = out.codes.data() + block * steps * 64 + col * 4;
        for (int64_t s = 0; s < steps; ++s)
            std::memcpy(dst + s * 64, row.data() + s * 4, 4);
        for (int64_t g = 0; g < groups; ++g) {
            out.scales[size_t((block * groups + g) * 16 + col)] = floatAt(m.scales, r * groups + g);
            out.biases[size_t(j * groups + g)] = floatAt(m.biases, r * groups + g);
        }
    }
}

} // namespace tavik::vlm::kernels
