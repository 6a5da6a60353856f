#include "vlm/qwen3vl/weight_reader.h"

#include "model/errors.h"

namespace tavik::vlm {

namespace {

AppError readerError(const QString& message) { return AppError(QStringLiteral("Checkpoint"), 9, message); }

} // namespace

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
    const QString module = weightName.chopped(int(qstrlen(".weight")));
    std::optional<kernels::TensorView> b;
    if (bias)
        b = require(prefix + QStringLiteral(".bias"), { out });
    const QString scalesName = module + QStringLiteral(".scales");
    if (!m_weights->contains(scalesName))
        return kernels::Linear::dense(require(weightName, { out, in }), b);

    const auto spec = m_weights->config().quantizationFor(module);
    const kernels::TensorView scales = kernelView(m_weights->require(scalesName));
    const kernels::TensorView biases = kernelView(m_weights->require(module + QStringLiteral(".biases"), scales.shape));
    if (scales.rank() != 2 || scales.dim(1) <= 0 || in % scales.dim(1) != 0)
        throw readerError(QStringLiteral("tensor %1 has shape %2 for %3 inputs")
                              .arg(scalesName, QString::fromStdString(scales.shapeText()))
                              .arg(in));
    int groupSize = int(in / scales.dim(1));
    const kernels::TensorView packed = kernelView(m_weights->require(weightName, { out, -1 }));
    int bits = int(packed.dim(1) * 32 / in);
    if (spec) {
        if (spec->mode != QLatin1String("affine"))
            throw readerError(QStringLiteral("%1 uses the quantisation mode %2; only affine is supported")
                                  .arg(module, spec->mode));
        if (spec->bits != bits || spec->groupSize != groupSize)
            throw readerError(QStringLiteral("%1 is stored with %2 bits in groups of %3, but the config says %4 and %5")
                                  .arg(module)
                                  .arg(bits)
                                  .arg(groupSize)
                                  .arg(spec->bits)
                                  .arg(spec->groupSize));
    }
    if (packed.dim(1) * 32 != int64_t(bits) * in)
        throw readerError(QStringLiteral("%1 has packed rows that do not fit %2 inputs").arg(module).arg(in));
    try {
        return kernels::Linear::quantised(packed, scales, biases, bits, groupSize, b);
    } catch (const std::exception& e) {
        throw readerError(module + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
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
