#pragma once

// The three-axis (time, height, width) positions of a prompt holding image tokens, and
// the interleaved multimodal rotary tables built from them.

#include <array>
#include <cstdint>
#include <vector>

namespace tavik::vlm {

struct MRopePositions {
    std::array<std::vector<int64_t>, 3> axes; // T, H, W, one entry per token
    // Decoding continues at cache length + delta on all three axes.
    int64_t delta = 0;

    int64_t size() const { return int64_t(axes[0].size()); }

    // Text counts up one per token; a run of image tokens of a merged grid t x h x w gets
    // T = s + frame, H = s + row, W = s + column, and the text after it resumes at
    // s + max(t, h, w). Every run of `imageToken` is one image, in order of `grids`.
    static MRopePositions forPrompt(const std::vector<int32_t>& tokens, int32_t imageToken,
                                    const std::vector<std::array<int, 3>>& mergedGrids);
    // `count` text positions starting at `start` on every axis.
    static MRopePositions sequential(int64_t start, int64_t count);
};

// cos and sin [rows, headDim]: frequency i takes its position from H when i % 3 == 1 and
// i < 3 * section[1], from W when i % 3 == 2 and i < 3 * section[2], else from T (with
// `interleaved` false the sections are consecutive chunks instead); the half is repeated.
void mropeTables(const MRopePositions& positions, int64_t first, int64_t rows, int headDim, double theta,
                 const std::array<int, 3>& section, bool interleaved, std::vector<float>& cos,
                 std::vector<float>& sin);

} // namespace tavik::vlm
