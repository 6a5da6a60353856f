/*
 * Maps the tensor names the model code asks for onto the names a checkpoint actually stores, then
 * passes each lookup on to Weights. resolve tries the exact name first, then each alias pair in
 * the given order, and the first stored match wins. find, require and linear all go through
 * resolve, while norm and offsetNorm build on require. The reader keeps only a view of the alias
 * pairs, so it does not own them.
 */
#include "vlm/checkpoint/weight_reader.h"

namespace tavik::vlm {

WeightReader::WeightReader(std::shared_ptr<const Weights> weights, std::span<const NameAlias> aliases)
    : m_weights(std::move(weights))
    , m_aliases(aliases)
{
}

std::optional<QString> WeightReader::resolve(const QString& name) const
{
    if (m_weights->contains(name))
        return name;
    // Pairs are tried in order, and only a stored result ends the search. For example,
    // "a.b.weight" with the pair ("a.", "x.") becomes "x.b.weight"; if that is not stored either,
    // the next pair is tried.
    for (const auto& [mlx, other] : m_aliases) {
        if (name.startsWith(mlx)) {
            const QString stored = other + name.mid(mlx.size());
            if (m_weights->contains(stored))
                return stored;
        }
    }
    return std::nullopt;
}

std::optional<kernels::TensorView> WeightReader::find(const QString& name) const
{
    const std::optional<QString> found = resolve(name);
    if (!found)
        return std::nullopt;
    return kernelView(*m_weights->find(*found));
}

kernels::TensorView WeightReader::require(const QString& name, const std::vector<int64_t>& shape) const
{
    // When nothing resolves, the name as asked is passed on, so the "missing tensor" error names
    // what the caller wanted.
    return kernelView(m_weights->require(resolve(name).value_or(name), shape));
}

kernels::Linear WeightReader::linear(const QString& prefix, int64_t out, int64_t in, bool bias) const
{
    // Only the ".weight" name is resolved. Its seven-character suffix is then cut off, so ".bias",
    // ".scales" and ".biases" are looked up under that same stored prefix.
    const QString weightName = resolve(prefix + QStringLiteral(".weight")).value_or(prefix + QStringLiteral(".weight"));
    return m_weights->linear(weightName.chopped(int(qstrlen(".weight"))), out, in, bias);
}

kernels::NormWeights WeightReader::norm(const QString& prefix, int64_t dim, bool bias, float eps) const
{
    const kernels::TensorView w = require(prefix + QStringLiteral(".weight"), { dim });
    if (!bias)
        return kernels::NormWeights::from(w, nullptr, eps);
    const kernels::TensorView b = require(prefix + QStringLiteral(".bias"), { dim });
    return kernels::NormWeights::from(w, &b, eps);
}

kernels::NormWeights WeightReader::offsetNorm(const QString& prefix, int64_t dim, float eps) const
{
    // Each stored weight w becomes 1 + w, so a stored 0.25 scales by 1.25 and a stored 0 leaves
    // the value unchanged.
    kernels::NormWeights norm = this->norm(prefix, dim, false, eps);
    for (float& w : norm.weight)
        w += 1.0f;
    return norm;
}

} // namespace tavik::vlm
