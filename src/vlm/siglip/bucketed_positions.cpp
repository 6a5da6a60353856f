#include "vlm/siglip/bucketed_positions.h"

#include <cstddef>

namespace tavik::vlm {

std::vector<int64_t> bucketedPositionIds(int rows, int columns, int side)
{
    // The published code buckets the fractions i / rows against the boundaries k / side in
    // float32, which for some sides puts a patch one bucket early; the exact integer form
    // is the intended value.
    std::vector<int64_t> ids;
    ids.reserve(size_t(rows) * size_t(columns));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            ids.push_back(int64_t(i) * side / rows * side + int64_t(j) * side / columns);
    return ids;
}

} // namespace tavik::vlm
