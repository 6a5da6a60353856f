/*
 * Runs one Gated DeltaNet layer over a block of rows, carrying its state between calls. The
 * constructor loads five projections, stores the depthwise kernel tap-major, and turns A_log into
 * positive decay rates. newState gives a zeroed convolution history and recurrent matrix. forward
 * projects x in one shared pass and runs the causal convolution over the saved history plus the
 * new rows, keeping the last kernel - 1 input rows as the next history. It then derives beta and
 * the log decay, passes the q, k and v slices of the mixed rows to the chunked delta rule, and
 * applies the gated per-head RMSNorm and out_proj.
 */
#include "vlm/qwen35/gated_deltanet.h"

#include "model/errors.h"
#include "vlm/kernels/scratch_buffer.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/qwen35/delta_rule.h"

#include <algorithm>
#include <cmath>

namespace tavik::vlm {

namespace {

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}
float silu(float x)
{
    return x / (1.0f + std::exp(-x));
}
float softplus(float x)
{
    // Above 20, log1p(exp(x)) equals x to float precision while exp keeps growing toward overflow,
    // so x is returned as it is.
    return x > 20.0f ? x : std::log1p(std::exp(x));
}

// x * rsqrt(sum x^2 + 1e-6), then times `scale`.
void l2Normalise(float* x, int n, float scale)
{
    double ss = 0;
    for (int i = 0; i < n; ++i)
        ss += double(x[i]) * x[i];
    // The sum is kept in double. The 1e-6 keeps an all-zero vector at zero instead of dividing by
    // zero.
    const float inv = scale / std::sqrt(float(ss) + 1e-6f);
    for (int i = 0; i < n; ++i)
        x[i] *= inv;
}

// Buffers of one forward pass, shared by every layer that runs on the calling thread and
// kept for the next, so the prompt's rows are faulted in once, not once per layer.
struct Workspace {
    kernels::ScratchBuffer qkv, z, b, a, g, mixed, core;
};

Workspace& workspace()
{
    thread_local Workspace w;
    return w;
}

} // namespace

GatedDeltaNet::GatedDeltaNet(
    const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix)
    : m_c(config)
{
    const int64_t d = m_c.hidden;
    const int64_t c = channels();
    m_qkv = weights.linear(prefix + QStringLiteral(".in_proj_qkv"), c, d, false);
    m_z = weights.linear(prefix + QStringLiteral(".in_proj_z"), valueWidth(), d, false);
    m_b = weights.linear(prefix + QStringLiteral(".in_proj_b"), m_c.valueHeads, d, false);
    m_a = weights.linear(prefix + QStringLiteral(".in_proj_a"), m_c.valueHeads, d, false);
    m_out = weights.linear(prefix + QStringLiteral(".out_proj"), d, valueWidth(), false);

    // MLX keeps the depthwise kernel as [C, K, 1], Hugging Face as [C, 1, K]: the same
    // values in the same order.
    const QString convName = prefix + QStringLiteral(".conv1d.weight");
    const kernels::TensorView conv = weights.require(convName);
    // Both layouts hold C * K values with one channel's K taps adjacent, so either one is read as
    // [C, K].
    const std::vector<int64_t> mlx { c, m_c.convKernel, 1 }, hf { c, 1, m_c.convKernel };
    if (conv.shape != mlx && conv.shape != hf)
        throw AppError(QStringLiteral("Checkpoint"), 7,
            QStringLiteral("tensor %1 has shape %2, expected [%3, %4, 1]")
                .arg(convName, QString::fromStdString(conv.shapeText()))
                .arg(c)
                .arg(m_c.convKernel));
    // Kept tap-major [K, C] so that each tap runs over contiguous channels.
    const std::vector<float> taps = kernels::toFloats(conv);
    m_convTaps.resize(taps.size());
    // Tap j of channel ch moves from ch * K + j to j * c + ch; with K 4, channel 3 tap 1 goes from
    // 13 to c + 3.
    for (int64_t ch = 0; ch < c; ++ch)
        for (int j = 0; j < m_c.convKernel; ++j)
            m_convTaps[size_t(j * c + ch)] = taps[size_t(ch * m_c.convKernel + j)];
    // exp makes every rate positive, and softplus is never negative, so the log decay g computed
    // in forward is never above zero.
    for (float a : kernels::toFloats(weights.require(prefix + QStringLiteral(".A_log"), { m_c.valueHeads })))
        m_decayRate.push_back(std::exp(a));
    m_dtBias = kernels::toFloats(weights.require(prefix + QStringLiteral(".dt_bias"), { m_c.valueHeads }));
    m_norm = weights.norm(prefix + QStringLiteral(".norm"), m_c.valueDim, false, m_c.eps);
}

DeltaNetState GatedDeltaNet::newState() const
{
    DeltaNetState s;
    // The zeros stand for K - 1 padding rows before the first token; with K = 1 the convolution
    // state is empty.
    s.conv.assign(size_t((m_c.convKernel - 1) * channels()), 0.0f);
    s.recurrent.assign(size_t(m_c.valueHeads) * m_c.keyDim * m_c.valueDim, 0.0f);
    return s;
}

size_t GatedDeltaNet::decodeBytes() const
{
    return m_qkv.weightBytes() + m_z.weightBytes() + m_b.weightBytes() + m_a.weightBytes() + m_out.weightBytes();
}

void GatedDeltaNet::forward(const float* x, int64_t rows, DeltaNetState& state, float* out,
    const TensorObserver* observer, const std::string& name) const
{
    const int64_t c = channels();
    const int64_t kw = keyWidth();
    const int64_t vw = valueWidth();
    const int hv = m_c.valueHeads, hk = m_c.keyHeads, dk = m_c.keyDim, dv = m_c.valueDim;
    const int kernel = m_c.convKernel;
    // The number of history rows each token needs before it.
    const int64_t past = kernel - 1;
    auto& pool = kernels::ThreadPool::shared();

    Workspace& w = workspace();
    float* qkv = w.qkv.get(size_t(rows * c));
    float* z = w.z.get(size_t(rows * vw));
    float* b = w.b.get(size_t(rows * hv));
    float* a = w.a.get(size_t(rows * hv));
    // All four projections read x in a single call.
    kernels::Linear::forwardShared({ { &m_qkv, qkv }, { &m_z, z }, { &m_b, b }, { &m_a, a } }, x, rows);
    observe(observer, name + "_qkv", qkv, rows, c);
    observe(observer, name + "_z", z, rows, vw);

    // Causal depthwise convolution: token t sees the K - 1 rows before it (from the state
    // at the start of the sequence) and itself, then SiLU; then q (scaled by dk^-1/2) and
    // k normalised per key head, while the row is still in cache.
    float* mixed = w.mixed.get(size_t(rows * c));
    // Index -1 is the newest history row and -past the oldest; indices from 0 up are this call's
    // projected rows. With K 4, token 0 reads history rows 0, 1 and 2, then its own row.
    auto input = [&](int64_t i) { return i < 0 ? state.conv.data() + (past + i) * c : qkv + i * c; };
    // With an active observer, normalisation waits until the raw convolution output has been
    // shown.
    const bool showConv = observer && *observer;
    const float qScale = 1.0f / std::sqrt(float(dk));
    // Tokens depend only on the projected rows and the old history, which is not replaced until
    // after this loop, so rows can split freely across threads.
    pool.parallelFor(rows, 4, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            float* y = mixed + t * c;
            std::fill(y, y + c, 0.0f);
            for (int j = 0; j < kernel; ++j) {
                const float* u = input(t - past + j);
                const float* wj = m_convTaps.data() + int64_t(j) * c;
                for (int64_t ch = 0; ch < c; ++ch)
                    y[ch] += wj[ch] * u[ch];
            }
            for (int64_t ch = 0; ch < c; ++ch)
                y[ch] = silu(y[ch]);
            if (showConv)
                continue;
            // A mixed row holds the q heads in [0, kw), the k heads in [kw, 2kw) and v in [2kw,
            // c); only q and k are normalised.
            for (int h = 0; h < hk; ++h) {
                l2Normalise(y + int64_t(h) * dk, dk, qScale);
                l2Normalise(y + kw + int64_t(h) * dk, dk, 1.0f);
            }
        }
    });
    {
        // A new vector is needed because negative indices into input still read the old
        // state.conv. With rows 1 and K 4, the new history is old rows 1 and 2, then qkv row 0.
        std::vector<float> conv(state.conv.size());
        for (int64_t r = 0; r < past; ++r)
            std::copy_n(input(rows - past + r), c, conv.data() + r * c);
        state.conv = std::move(conv);
    }
    if (showConv) {
        observe(observer, name + "_conv_out", mixed, rows, c);
        pool.parallelFor(rows, 16, [&](int64_t t0, int64_t t1) {
            for (int64_t t = t0; t < t1; ++t)
                for (int h = 0; h < hk; ++h) {
                    l2Normalise(mixed + t * c + int64_t(h) * dk, dk, qScale);
                    l2Normalise(mixed + t * c + kw + int64_t(h) * dk, dk, 1.0f);
                }
        });
    }

    // beta and the log decay per value head.
    float* g = w.g.get(size_t(rows * hv));
    // b becomes beta in place. With rate 1 and a + dt_bias of 0, g = -log 2, a decay of 0.5 per
    // token.
    for (int64_t i = 0; i < rows * hv; ++i) {
        const int h = int(i % hv);
        b[i] = sigmoid(b[i]);
        g[i] = -m_decayRate[size_t(h)] * softplus(a[i] + m_dtBias[size_t(h)]);
    }
    // Value head h uses key head h / group; the config requires valueHeads to be a multiple of
    // keyHeads.
    const int group = hv / hk;
    if (showConv) {
        // q and k per value head, as the reference shows them.
        std::vector<float> q(size_t(rows * hv * dk)), k(q.size()), v(size_t(rows * vw));
        pool.parallelFor(rows, 16, [&](int64_t t0, int64_t t1) {
            for (int64_t t = t0; t < t1; ++t) {
                for (int h = 0; h < hv; ++h) {
                    std::copy_n(mixed + t * c + int64_t(h / group) * dk, dk, q.data() + (t * hv + h) * dk);
                    std::copy_n(mixed + t * c + kw + int64_t(h / group) * dk, dk, k.data() + (t * hv + h) * dk);
                }
                std::copy_n(mixed + t * c + 2 * kw, vw, v.data() + t * vw);
            }
        });
        observe(observer, name + "_q", q.data(), rows, hv * dk);
        observe(observer, name + "_k", k.data(), rows, hv * dk);
        observe(observer, name + "_v", v.data(), rows, vw);
        observe(observer, name + "_beta", b, rows, hv);
        observe(observer, name + "_g", g, rows, hv);
    }

    float* core = w.core.get(size_t(rows * vw));
    // q, k and v are read in place from mixed with row stride c, and core is written contiguous
    // with stride vw.
    const DeltaRuleShape shape { rows, hv, hk, dk, dv, c, vw };
    gatedDeltaRule(mixed, mixed + kw, mixed + 2 * kw, b, g, shape, state.recurrent.data(), core);
    observe(observer, name + "_core_out", core, rows, vw);

    // RMSNorm over each value head, times silu(z).
    pool.parallelFor(rows * hv, 16, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            float* o = core + i * dv;
            const float* zi = z + i * dv;
            double ss = 0;
            for (int j = 0; j < dv; ++j)
                ss += double(o[j]) * o[j];
            const float inv = 1.0f / std::sqrt(float(ss / dv) + m_norm.eps);
            for (int j = 0; j < dv; ++j)
                o[j] = o[j] * inv * m_norm.weight[size_t(j)] * silu(zi[j]);
        }
    });
    observe(observer, name + "_gated_norm_out", core, rows, vw);
    m_out.forward(core, rows, out);
}

} // namespace tavik::vlm
