#include "vlm/gemma3/weight_reader.h"

namespace tavik::vlm {

Gemma3WeightReader::Gemma3WeightReader(std::shared_ptr<const Weights> weights)
    : m_weights(std::move(weights))
{
}

std::optional<QString> Gemma3WeightReader::resolve(const QString& name) const
{
    if (m_weights->contains(name))
        return name;
    static const std::pair<QLatin1String, QLatin1String> aliases[] = {
        { QLatin1String("vision_tower."), QLatin1String("model.vision_tower.") },
        { QLatin1String("multi_modal_projector."), QLatin1String("model.multi_modal_projector.") },
        { QLatin1String("language_model.model."), QLatin1String("model.language_model.") },
        { QLatin1String("language_model.lm_head."), QLatin1String("lm_head.") },
    };
    for (const auto& [mlx, hf] : aliases) {
        if (name.startsWith(mlx)) {
            const QString other = hf + name.mid(mlx.size());
            if (m_weights->contains(other))
                return other;
        }
    }
    return std::nullopt;
}

kernels::TensorView Gemma3WeightReader::require(const QString& name, const std::vector<int64_t>& shape) const
{
    return kernelView(m_weights->require(resolve(name).value_or(name), shape));
}

kernels::Linear Gemma3WeightReader::linear(const QString& prefix, int64_t out, int64_t in, bool bias) const
{
    const QString weightName = resolve(prefix + QStringLiteral(".weight")).value_or(prefix + QStringLiteral(".weight"));
    return m_weights->linear(weightName.chopped(int(qstrlen(".weight"))), out, in, bias);
}

kernels::NormWeights Gemma3WeightReader::offsetNorm(const QString& prefix, int64_t dim, float eps) const
{
    kernels::NormWeights norm
        = kernels::NormWeights::from(require(prefix + QStringLiteral(".weight"), { dim }), nullptr, eps);
    for (float& w : norm.weight)
        w += 1.0f;
    return norm;
}

kernels::NormWeights Gemma3WeightReader::layerNorm(const QString& prefix, int64_t dim, float eps) const
{
    const kernels::TensorView w = require(prefix + QStringLiteral(".weight"), { dim });
    const kernels::TensorView b = require(prefix + QStringLiteral(".bias"), { dim });
    return kernels::NormWeights::from(w, &b, eps);
}

} // namespace tavik::vlm
