#pragma once

// Reads a qwen3_vl checkpoint's tensors as kernel views, under either naming (the MLX
// community's "vision_tower.", "language_model.model." or Hugging Face's "model.visual.",
// "model.language_model."), and builds the layers from them without copying weights.

#include "vlm/checkpoint/weights.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/ops.h"

#include <QString>

#include <memory>
#include <optional>

namespace tavik::vlm {

class Qwen3VLWeightReader {
public:
    explicit Qwen3VLWeightReader(std::shared_ptr<const Weights> weights);

    // `name` in MLX form; the Hugging Face spelling is tried as well.
    std::optional<kernels::TensorView> find(const QString& name) const;
    kernels::TensorView require(const QString& name, const std::vector<int64_t>& shape = {}) const;
    // `<prefix>.weight` [out, in], quantised exactly when `<prefix>.scales` exists.
    kernels::Linear linear(const QString& prefix, int64_t out, int64_t in, bool bias) const;
    kernels::NormWeights norm(const QString& prefix, int64_t dim, bool bias, float eps) const;

    const std::shared_ptr<const Weights>& weights() const { return m_weights; }

private:
    std::optional<QString> resolve(const QString& name) const;

    std::shared_ptr<const Weights> m_weights;
};

} // namespace tavik::vlm
