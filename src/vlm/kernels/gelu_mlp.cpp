/*
 * Runs the pre-norm GELU half of a block in place: normalises hidden, applies fc1, GELU and fc2,
 * then adds the result back into hidden.
 */
#include "vlm/kernels/gelu_mlp.h"

namespace tavik::vlm::kernels {

void addGeluMlp(const GeluMlp& mlp, float* hidden, int64_t rows, float* normed, float* mid, float* out)
{
    const int64_t dim = mlp.fc2.outFeatures();
    layerNorm(hidden, rows, dim, mlp.norm, normed);
    mlp.fc1.forward(normed, rows, mid);
    // GELU is elementwise, so it covers all rows of fc1's output in one call.
    const int64_t inner = rows * mlp.fc1.outFeatures();
    if (mlp.tanhGelu)
        geluTanh(mid, inner);
    else
        geluExact(mid, inner);
    mlp.fc2.forward(mid, rows, out);
    addInPlace(hidden, out, rows * dim);
}

} // namespace tavik::vlm::kernels
