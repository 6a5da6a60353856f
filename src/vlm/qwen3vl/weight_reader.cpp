#include "vlm/qwen3vl/weight_reader.h"

namespace tavik::vlm {

Qwen3VLWeightReader::Qwen3VLWeightReader(std::shared_ptr<const Weights> weights)
    : m_weights(std::move(weights))
{
}

std::optional<QString> Qwen3VLWeightReader::resolve(const QString& name) const
{
    if (m_weights->contains(name))
        return name;
    static const std::pair<QLatin1String, QLatin1String> aliases[] = {
        { QLatin1String("vision_tower."), QLatin1String("model.visual.") },
        { QLatin1String("vision_tower."), QLatin1String("visual.") },
        { QLatin1String("language_model.model."), QLatin1String("model.language_model.") },
        // Older Hugging Face files of Qwen2-VL keep the decoder at the top.
        { QLatin1String("language_model.model."), QLatin1String("model.") },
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

std::optional<kernels::TensorView> Qwen3VLWeightReader::find(const QString& name) const
{
    const std::optional<QString> found = resolve(name);
    if (!found)
        return std::nullopt;
    return kernelView(*m_weights->find(*found));
}

kernels::TensorView Qwen3VLWeightReader::require(const QString& name, const std::vector<int64_t>& shape) const
{
    return kernelView(m_weights->require(resolve(name).value_or(name), shape));
}

kernels::Linear Qwen3VLWeightReader::linear(const QString& prefix, int64_t out, int64_t in, bool bias) const
{
    const QString weightName = resolve(prefix + QStringLiteral(".weight")).value_or(prefix + QStringLiteral(".weight"));
    return m_weights->linear(weightName.chopped(int(qstrlen(".weight"))), out, in, bias);
}

kernels::NormWeights Qwen3VLWeightReader::norm(const QString& prefix, int64_t dim, bool bias, float eps) const
{
    const kernels::TensorView w = require(prefix + QStringLiteral(".weight"), { dim });
    if (!bias)
        return kernels::NormWeights::from(w, nullptr, eps);
    const kernels::TensorView b = require(prefix + QStringLiteral(".bias"), { dim });
    return kernels::NormWeights::from(w, &b, eps);
}

} // namespace tavik::vlm
