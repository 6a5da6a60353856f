#pragma once

// The MLP half of a hybrid decoder layer: dense SwiGLU here, the mixture of experts in
// the qwen3_5_moe family. The decoder asks a factory for one per layer.

#include "vlm/decoder/gated_mlp.h"
#include "vlm/qwen35/qwen35_config.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/qwen3vl/weight_reader.h"

#include <functional>
#include <memory>
#include <string>

namespace tavik::vlm {

class Qwen35FeedForward {
public:
    virtual ~Qwen35FeedForward() = default;
    // x [rows, hidden] (normed) -> out [rows, hidden]; `name` (the layer's index) ends the
    // names of what the observer is shown.
    virtual void forward(
        const float* x, int64_t rows, float* out, const TensorObserver* observer, const std::string& name) const = 0;
    // Bytes of weights one decoded token reads.
    virtual size_t decodeBytes() const = 0;
};

// down(silu(gate(x)) * up(x)) over `<prefix>.{gate,up,down}_proj`.
class DenseMlp : public Qwen35FeedForward {
public:
    DenseMlp(const Qwen3VLWeightReader& weights, const QString& prefix, int64_t hidden, int64_t intermediate);
    void forward(const float* x, int64_t rows, float* out, const TensorObserver* observer,
        const std::string& name) const override;
    size_t decodeBytes() const override;

private:
    GatedMlp m_mlp;
};

// Builds layer `layer`'s MLP from `<prefix>` ("language_model.model.layers.N.mlp").
using Qwen35FeedForwardFactory = std::function<std::unique_ptr<Qwen35FeedForward>(
    const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix, int layer)>;

} // namespace tavik::vlm
