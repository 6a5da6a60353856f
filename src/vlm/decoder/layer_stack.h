#pragma once

// The pass of new positions through a decoder's layers: one layer after the other, each
// one's output shown to the observer ("text_layer_N"), cancellable between layers, then
// the final norm ("final_hidden").

#include "vlm/kernels/ops.h"
#include "vlm/qwen3vl/tensor_observer.h"

#include <functional>
#include <stop_token>

namespace tavik::vlm {

// Runs `layer(i)` over hidden [rows, hidden] for i = 0 .. layers - 1, then the final norm
// in place. Throws CancelledError before a layer once `stop` is requested.
void runLayerStack(int layers, float* hidden, int64_t rows, int64_t hiddenSize, const kernels::NormWeights& finalNorm,
    std::stop_token stop, const TensorObserver* observer, const std::function<void(int)>& layer);

} // namespace tavik::vlm
