/*
 * Lays out the Qwen2.5-VL tower's attention windows. windowOrder lists merged-token grid indices
 * frame by frame and window by window, and records where each window ends in patches.
 * qwen25WindowPlan passes in the window side and the merge area from the vision config.
 * inverseOrder maps positions back to grid order and rejects any order that is not a permutation.
 */
#include "vlm/qwen25vl/window_order.h"

#include "model/errors.h"

#include <algorithm>

namespace tavik::vlm {

VisionWindows windowOrder(int t, int h, int w, int windowTokens, int unitPatches)
{
    if (t <= 0 || h <= 0 || w <= 0 || windowTokens <= 0 || unitPatches <= 0)
        throw AppError(QStringLiteral("VLMRuntime"), 2, QStringLiteral("no attention windows for an empty grid"));
    VisionWindows out;
    out.unitOrder.reserve(size_t(t) * h * w);
    out.bounds.push_back(0);
    // Ceiling division: h = 5 with windowTokens 4 gives 2 rows of windows, and the second is one
    // token tall.
    const int rowsOfWindows = (h + windowTokens - 1) / windowTokens;
    const int columnsOfWindows = (w + windowTokens - 1) / windowTokens;
    for (int f = 0; f < t; ++f)
        for (int wy = 0; wy < rowsOfWindows; ++wy)
            for (int wx = 0; wx < columnsOfWindows; ++wx) {
                const int y1 = std::min(h, (wy + 1) * windowTokens);
                const int x1 = std::min(w, (wx + 1) * windowTokens);
                for (int y = wy * windowTokens; y < y1; ++y)
                    for (int x = wx * windowTokens; x < x1; ++x)
                        out.unitOrder.push_back((int64_t(f) * h + y) * w + x);
                // Bounds count patches, not merged tokens: a full 4 x 4 window with 2 x 2 merging
                // ends at 16 × 4 = 64.
                out.bounds.push_back(int64_t(out.unitOrder.size()) * unitPatches);
            }
    return out;
}

VisionWindows qwen25WindowPlan(const Qwen2VLConfig::Vision& config, int t, int h, int w)
{
    return windowOrder(t, h, w, config.windowTokens(), config.mergeSize * config.mergeSize);
}

std::vector<int64_t> inverseOrder(const std::vector<int64_t>& order)
{
    std::vector<int64_t> inverse(order.size(), -1);
    for (size_t j = 0; j < order.size(); ++j) {
        const int64_t unit = order[j];
        // -1 marks units not yet seen, so a repeat or an out-of-range unit is caught here.
        if (unit < 0 || size_t(unit) >= order.size() || inverse[size_t(unit)] >= 0)
            throw AppError(QStringLiteral("VLMRuntime"), 2, QStringLiteral("the window order is not a permutation"));
        inverse[size_t(unit)] = int64_t(j);
    }
    return inverse;
}

} // namespace tavik::vlm
