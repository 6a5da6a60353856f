#include "vlm/qwen35/feed_forward.h"

#include "vlm/kernels/ops.h"

#include <vector>

namespace tavik::vlm {

DenseMlp::DenseMlp(const Qwen3VLWeightReader& weights, const QString& prefix, int64_t hidden, int64_t intermediate)
{
    m_gate = weights.linear(prefix + QStringLiteral(".gate_proj"), intermediate, hidden, false);
    m_up = weights.linear(prefix + QStringLiteral(".up_proj"), intermediate, hidden, false);
    m_down = weights.linear(prefix + QStringLiteral(".down_proj"), hidden, intermediate, false);
}

void DenseMlp::forward(const float* x, int64_t rows, float* out, const TensorObserver*, const std::string&) const
{
    std::vector<float> gate(size_t(rows * m_gate.outFeatures())), up(gate.size());
    if (rows == 1) {
        kernels::Linear::forwardShared({ { &m_gate, gate.data() }, { &m_up, up.data() } }, x);
    } else {
        m_gate.forward(x, rows, gate.data());
        m_up.forward(x, rows, up.data());
    }
    kernels::siluMul(gate.data(), up.data(), int64_t(gate.size()));
    m_down.forward(gate.data(), rows, out);
}

size_t DenseMlp::decodeBytes() const
{
    return m_gate.weightBytes() + m_up.weightBytes() + m_down.weightBytes();
}

} // namespace tavik::vlm
