/*
 * Wraps one GatedMlp loaded from the checkpoint as a dense feed-forward for a hybrid layer;
 * forward ignores the observer and the name.
 */
#include "vlm/qwen35/feed_forward.h"

#include "vlm/kernels/scratch_buffer.h"

namespace tavik::vlm {

DenseMlp::DenseMlp(const Qwen3VLWeightReader& weights, const QString& prefix, int64_t hidden, int64_t intermediate)
    : m_mlp(GatedMlp::load(weights, prefix, hidden, intermediate))
{
}

void DenseMlp::forward(const float* x, int64_t rows, float* out, const TensorObserver*, const std::string&) const
{
    // Gate and up each need rows times the intermediate width, which is the gate projection's
    // output count.
    const size_t n = size_t(rows * m_mlp.gate.outFeatures());
    // Shared by the layers that run on the calling thread.
    thread_local kernels::ScratchBuffer gate, up;
    m_mlp.forward(x, rows, out, MlpActivation::Silu, gate.get(n), up.get(n));
}

size_t DenseMlp::decodeBytes() const
{
    return m_mlp.decodeBytes();
}

} // namespace tavik::vlm
