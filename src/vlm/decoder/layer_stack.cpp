/*
 * Runs a decoder's layers in order over hidden, checking for cancellation before each, and reports
 * each layer's output and the final-normed result to the observer.
 */
#include "vlm/decoder/layer_stack.h"

#include "model/errors.h"

#include <string>

namespace tavik::vlm {

void runLayerStack(int layers, float* hidden, int64_t rows, int64_t hiddenSize, const kernels::NormWeights& finalNorm,
    std::stop_token stop, const TensorObserver* observer, const std::function<void(int)>& layer)
{
    for (int i = 0; i < layers; ++i) {
        if (stop.stop_requested())
            throw CancelledError();
        layer(i);
        observe(observer, "text_layer_" + std::to_string(i), hidden, rows, hiddenSize);
    }
    // A stop requested after the last layer has started is not checked again, so the final norm
    // still runs.
    kernels::rmsNorm(hidden, rows, hiddenSize, finalNorm, hidden);
    observe(observer, "final_hidden", hidden, rows, hiddenSize);
}

} // namespace tavik::vlm
