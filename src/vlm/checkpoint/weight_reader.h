#pragma once

// Reads a checkpoint's tensors as kernel views under the names the model code uses (the
// MLX community's) or under another spelling of the same tensors (Hugging Face's), and
// builds layers from them without copying weights. Each family gives the spellings its
// checkpoints use, as prefix pairs tried in order.

#include "vlm/checkpoint/weights.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/ops.h"

#include <QLatin1String>
#include <QString>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace tavik::vlm {

// A name starting with `first` may be stored starting with `second` instead.
using NameAlias = std::pair<QLatin1String, QLatin1String>;

class WeightReader {
public:
    // `aliases` must outlive the reader (the families keep theirs static).
    WeightReader(std::shared_ptr<const Weights> weights, std::span<const NameAlias> aliases);

    // `name` in MLX form; the other spellings are tried as well.
    std::optional<kernels::TensorView> find(const QString& name) const;
    bool contains(const QString& name) const { return resolve(name).has_value(); }
    kernels::TensorView require(const QString& name, const std::vector<int64_t>& shape = {}) const;
    // `<prefix>.weight` [out, in], quantised exactly when `<prefix>.scales` exists.
    kernels::Linear linear(const QString& prefix, int64_t out, int64_t in, bool bias) const;
    kernels::NormWeights norm(const QString& prefix, int64_t dim, bool bias, float eps) const;
    // An RMSNorm whose stored weight w scales by (1 + w) (Gemma's, and zero-centred copies).
    kernels::NormWeights offsetNorm(const QString& prefix, int64_t dim, float eps) const;

    const std::shared_ptr<const Weights>& weights() const { return m_weights; }

private:
    std::optional<QString> resolve(const QString& name) const;

    std::shared_ptr<const Weights> m_weights;
    std::span<const NameAlias> m_aliases;
};

} // namespace tavik::vlm
