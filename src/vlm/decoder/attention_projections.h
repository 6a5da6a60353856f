#pragma once

// The q, k and v projections of an attention layer, the new keys and values written
// straight into the layer's cache rows.

#include "vlm/kernels/linear.h"

namespace tavik::vlm {

// x [rows, in] -> q [rows, q.out], k and v [rows, k.out], the three matrices in one pass
// of the pool, so no thread waits between them.
inline void projectQkv(const kernels::Linear& qProj, const kernels::Linear& kProj, const kernels::Linear& vProj,
    const float* x, int64_t rows, float* q, float* k, float* v)
{
    kernels::Linear::forwardShared({ { &qProj, q }, { &kProj, k }, { &vProj, v } }, x, rows);
}

} // namespace tavik::vlm
