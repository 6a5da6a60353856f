/*
 * Builds the vision towers' 2-D rotary tables: each patch's row and column are recovered from its
 * place in merge-block order and turned into row angles and column angles, each filling a quarter
 * of the head, the pair written twice so both halves match.
 */
#include "vlm/qwen3vl/vision_rotary.h"

#include <cmath>
#include <cstdint>

namespace tavik::vlm {

void visionRotaryTables(
    int gridT, int gridH, int gridW, int headDim, int mergeSize, std::vector<float>& cos, std::vector<float>& sin)
{
    const int hd = headDim;
    const int quarter = hd / 4;
    const int m = mergeSize;
    const int blocksW = gridW / m;
    std::vector<float> inv(quarter);
    for (int j = 0; j < quarter; ++j)
        inv[j] = 1.0f / std::pow(10000.0f, float(2 * j) / float(hd / 2));
    const int64_t perFrame = int64_t(gridH) * gridW;
    const int64_t n = perFrame * gridT;
    cos.resize(size_t(n * hd));
    sin.resize(size_t(n * hd));
    for (int64_t i = 0; i < n; ++i) {
        const int64_t k = i % perFrame;
        // With m 2 and gridW 4, k 5 is in block 1 at inBlock 1, giving y = 0 * 2 + 0 = 0 and x = 1
        // * 2 + 1 = 3.
        const int64_t block = k / (m * m);
        const int inBlock = int(k % (m * m));
        const float y = float(int(block / blocksW) * m + inBlock / m);
        const float x = float(int(block % blocksW) * m + inBlock % m);
        float* c = cos.data() + i * hd;
        float* s = sin.data() + i * hd;
        // Row frequencies, then column frequencies; the second half repeats the first.
        for (int j = 0; j < quarter; ++j) {
            const float fy = y * inv[j];
            const float fx = x * inv[j];
            c[j] = c[j + 2 * quarter] = std::cos(fy);
            s[j] = s[j + 2 * quarter] = std::sin(fy);
            c[j + quarter] = c[j + 3 * quarter] = std::cos(fx);
            s[j + quarter] = s[j + 3 * quarter] = std::sin(fx);
        }
    }
}

} // namespace tavik::vlm
