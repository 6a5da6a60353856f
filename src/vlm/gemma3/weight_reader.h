#pragma once

// Reads a gemma3 checkpoint's tensors as kernel views under either naming: the MLX
// community's ("vision_tower.", "multi_modal_projector.", "language_model.model.",
// "language_model.lm_head.") or current Hugging Face files' ("model.vision_tower.",
// "model.multi_modal_projector.", "model.language_model.", "lm_head.").

#include "vlm/checkpoint/weights.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/ops.h"

#include <QString>
#include <memory>
#include <optional>

namespace tavik::vlm {

class Gemma3WeightReader {
public:
    explicit Gemma3WeightReader(std::shared_ptr<const Weights> weights);

    bool contains(const QString& name) const { return resolve(name).has_value(); }
    kernels::TensorView require(const QString& name, const std::vector<int64_t>& shape = {}) const;
    // `<prefix>.weight` [out, in], quantised exactly when `<prefix>.scales` exists.
    kernels::Linear linear(const QString& prefix, int64_t out, int64_t in, bool bias) const;
    // A Gemma RMSNorm: its stored weight w scales by (1 + w).
    kernels::NormWeights offsetNorm(const QString& prefix, int64_t dim, float eps) const;
    kernels::NormWeights layerNorm(const QString& prefix, int64_t dim, float eps) const;

private:
    std::optional<QString> resolve(const QString& name) const;

    std::shared_ptr<const Weights> m_weights;
};

} // namespace tavik::vlm
