/*
 * Runs the full-attention token mixer of a hybrid layer. The constructor reads the q, k, v and o
 * projections and the per-head q and k norms. The q projection is twice as wide when the output
 * gate is on. forward projects the new rows, writing k and v straight into the cache after the
 * past rows, and splits the gate from the query. It then norms and rotates q and k, attends
 * causally over every cached row, gates the result with a sigmoid and projects it back to the
 * hidden width.
 */
#include "vlm/qwen35/gated_attention.h"

#include "vlm/decoder/attention_projections.h"
#include "vlm/kernels/attention.h"
#include "vlm/kernels/scratch_buffer.h"
#include "vlm/kernels/thread_pool.h"

#include <cmath>

namespace tavik::vlm {

namespace {

// Buffers of one forward pass, shared by the layers that run on the calling thread.
struct Workspace {
    kernels::ScratchBuffer projected, query, gate, attended;
};

Workspace& workspace()
{
    // One per thread: successive forward calls on a thread reuse these buffers, so nothing written
    // in them may be kept past one call.
    thread_local Workspace w;
    return w;
}

} // namespace

kernels::NormWeights readNorm(
    const Qwen3VLWeightReader& weights, const QString& prefix, int64_t dim, float eps, bool shifted)
{
    return shifted ? weights.offsetNorm(prefix, dim, eps) : weights.norm(prefix, dim, false, eps);
}

GatedAttention::GatedAttention(
    const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix, bool shiftedNorms)
    : m_c(config)
{
    const int64_t d = m_c.hidden;
    const int64_t qDim = int64_t(m_c.heads) * m_c.headDim;
    const int64_t kvDim = int64_t(m_c.kvHeads) * m_c.headDim;
    // With the output gate the width doubles; forward reads the actual width back from
    // m_q.outFeatures().
    m_q = weights.linear(prefix + QStringLiteral(".q_proj"), m_c.outputGate ? 2 * qDim : qDim, d, false);
    m_k = weights.linear(prefix + QStringLiteral(".k_proj"), kvDim, d, false);
    m_v = weights.linear(prefix + QStringLiteral(".v_proj"), kvDim, d, false);
    m_o = weights.linear(prefix + QStringLiteral(".o_proj"), d, qDim, false);
    m_qNorm = readNorm(weights, prefix + QStringLiteral(".q_norm"), m_c.headDim, m_c.eps, shiftedNorms);
    m_kNorm = readNorm(weights, prefix + QStringLiteral(".k_norm"), m_c.headDim, m_c.eps, shiftedNorms);
}

size_t GatedAttention::decodeBytes() const
{
    // The q and k norm weights are not counted.
    return m_q.weightBytes() + m_k.weightBytes() + m_v.weightBytes() + m_o.weightBytes();
}

void GatedAttention::forward(const float* x, int64_t rows, KeyValueCache::Rows& keys, KeyValueCache::Rows& values,
    int64_t past, const std::vector<float>& cos, const std::vector<float>& sin, float* out,
    const TensorObserver* observer, const std::string& name) const
{
    const int hd = m_c.headDim;
    const int heads = m_c.heads;
    const int64_t qDim = int64_t(heads) * hd;
    const int64_t kvDim = int64_t(m_c.kvHeads) * hd;
    // Either qDim or 2 * qDim; it is the row stride of qg.
    const int64_t projected = m_q.outFeatures();

    auto& pool = kernels::ThreadPool::shared();
    Workspace& w = workspace();
    float* qg = w.projected.get(size_t(rows * projected));
    // The cache is grown to past + rows before k and v are taken, so both point into the final
    // storage. The new rows start at row past, e.g. past 10 and kvDim 512 start at float 5120.
    KeyValueCache::grow(keys, past + rows, kvDim);
    KeyValueCache::grow(values, past + rows, kvDim);
    float* k = keys.data() + past * kvDim;
    float* v = values.data() + past * kvDim;
    projectQkv(m_q, m_k, m_v, x, rows, qg, k, v);

    // q_proj holds, per head, the query then its gate.
    float* q = qg;
    // Without the gate, q is used in place in the projected buffer, whose stride is then qDim.
    float* gate = nullptr;
    if (m_c.outputGate) {
        q = w.query.get(size_t(rows * qDim));
        gate = w.gate.get(size_t(rows * qDim));
        // With hd 128, head 2's query starts at float 512 of the projected row and its gate at
        // 640. Each is copied to float 256 of its own [rows, qDim] buffer.
        pool.parallelFor(rows, 16, [&](int64_t t0, int64_t t1) {
            for (int64_t t = t0; t < t1; ++t)
                for (int h = 0; h < heads; ++h) {
                    const float* src = qg + t * projected + int64_t(h) * 2 * hd;
                    std::copy_n(src, hd, q + t * qDim + int64_t(h) * hd);
                    std::copy_n(src + hd, hd, gate + t * qDim + int64_t(h) * hd);
                }
        });
    }

    // Each head's headDim values form one norm row, so there are rows * heads rows. k is normed in
    // place inside the cache.
    kernels::rmsNorm(q, rows * heads, hd, m_qNorm, q);
    kernels::rmsNorm(k, rows * m_c.kvHeads, hd, m_kNorm, k);
    // Only the first rotaryDim dimensions of each head turn; the rest pass through.
    for (int h = 0; h < heads; ++h)
        kernels::applyRotary(q + int64_t(h) * hd, rows, 1, m_c.rotaryDim, qDim, cos.data(), sin.data());
    for (int h = 0; h < m_c.kvHeads; ++h)
        kernels::applyRotary(k + int64_t(h) * hd, rows, 1, m_c.rotaryDim, kvDim, cos.data(), sin.data());
    observe(observer, name + "_q", q, rows, qDim);
    observe(observer, name + "_k", k, rows, kvDim);
    observe(observer, name + "_v", v, rows, kvDim);
    if (m_c.outputGate)
        observe(observer, name + "_gate", gate, rows, qDim);

    float* attended = w.attended.get(size_t(rows * qDim));
    // Queries sit at positions past to past + rows - 1 against past + rows keys. The config
    // requires heads to be a multiple of kvHeads for the grouping.
    const kernels::AttentionShape shape { rows, past + rows, heads, m_c.kvHeads, hd, true, qDim, kvDim, qDim };
    kernels::attention(q, keys.data(), values.data(), shape, attended);
    observe(observer, name + "_attn_out", attended, rows, qDim);
    if (m_c.outputGate)
        pool.parallelFor(rows * qDim, 1 << 14, [&](int64_t i0, int64_t i1) {
            for (int64_t i = i0; i < i1; ++i)
                attended[i] *= 1.0f / (1.0f + std::exp(-gate[i]));
        });
    m_o.forward(attended, rows, out);
}

} // namespace tavik::vlm
