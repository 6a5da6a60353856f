#include "vlm/qwen35/gated_deltanet.h"

#include "model/errors.h"
#include "vlm/kernels/thread_pool.h"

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
    return x > 20.0f ? x : std::log1p(std::exp(x));
}

// x * rsqrt(sum x^2 + 1e-6), then times `scale`.
void l2Normalise(float* x, int n, float scale)
{
    double ss = 0;
    for (int i = 0; i < n; ++i)
        ss += double(x[i]) * x[i];
    const float inv = scale / std::sqrt(float(ss) + 1e-6f);
    for (int i = 0; i < n; ++i)
        x[i] *= inv;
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
    const std::vector<int64_t> mlx { c, m_c.convKernel, 1 }, hf { c, 1, m_c.convKernel };
    if (conv.shape != mlx && conv.shape != hf)
        throw AppError(QStringLiteral("Checkpoint"), 7,
            QStringLiteral("tensor %1 has shape %2, expected [%3, %4, 1]")
                .arg(convName, QString::fromStdString(conv.shapeText()))
                .arg(c)
                .arg(m_c.convKernel));
    m_conv = kernels::toFloats(conv);
    for (float a : kernels::toFloats(weights.require(prefix + QStringLiteral(".A_log"), { m_c.valueHeads })))
        m_decayRate.push_back(std::exp(a));
    m_dtBias = kernels::toFloats(weights.require(prefix + QStringLiteral(".dt_bias"), { m_c.valueHeads }));
    m_norm = weights.norm(prefix + QStringLiteral(".norm"), m_c.valueDim, false, m_c.eps);
}

DeltaNetState GatedDeltaNet::newState() const
{
    DeltaNetState s;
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
    const int64_t past = kernel - 1;

    std::vector<float> qkv(size_t(rows * c)), z(size_t(rows * vw)), b(size_t(rows * hv)), a(size_t(rows * hv));
    if (rows == 1) {
        kernels::Linear::forwardShared(
            { { &m_qkv, qkv.data() }, { &m_z, z.data() }, { &m_b, b.data() }, { &m_a, a.data() } }, x);
    } else {
        m_qkv.forward(x, rows, qkv.data());
        m_z.forward(x, rows, z.data());
        m_b.forward(x, rows, b.data());
        m_a.forward(x, rows, a.data());
    }
    observe(observer, name + "_qkv", qkv.data(), rows, c);
    observe(observer, name + "_z", z.data(), rows, vw);

    // Causal depthwise convolution: token t sees the K - 1 rows before it (from the state
    // at the start of the sequence) and itself, then SiLU.
    std::vector<float> mixed(qkv.size());
    auto input = [&](int64_t i) { return i < 0 ? state.conv.data() + (past + i) * c : qkv.data() + i * c; };
    kernels::ThreadPool::shared().parallelFor(rows, 4, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            float* y = mixed.data() + t * c;
            std::fill(y, y + c, 0.0f);
            for (int j = 0; j < kernel; ++j) {
                const float* u = input(t - past + j);
                for (int64_t ch = 0; ch < c; ++ch)
                    y[ch] += m_conv[size_t(ch * kernel + j)] * u[ch];
            }
            for (int64_t ch = 0; ch < c; ++ch)
                y[ch] = silu(y[ch]);
        }
    });
    {
        std::vector<float> conv(state.conv.size());
        for (int64_t r = 0; r < past; ++r)
            std::copy_n(input(rows - past + r), c, conv.data() + r * c);
        state.conv = std::move(conv);
    }
    observe(observer, name + "_conv_out", mixed.data(), rows, c);

    // Normalised q (scaled by dk^-1/2) and k per key head; beta and the log decay per value head.
    const float qScale = 1.0f / std::sqrt(float(dk));
    for (int64_t t = 0; t < rows; ++t)
        for (int h = 0; h < hk; ++h) {
            l2Normalise(mixed.data() + t * c + int64_t(h) * dk, dk, qScale);
            l2Normalise(mixed.data() + t * c + kw + int64_t(h) * dk, dk, 1.0f);
        }
    std::vector<float> g(b.size());
    for (int64_t t = 0; t < rows; ++t)
        for (int h = 0; h < hv; ++h) {
            const size_t i = size_t(t * hv + h);
            b[i] = sigmoid(b[i]);
            g[i] = -m_decayRate[size_t(h)] * softplus(a[i] + m_dtBias[size_t(h)]);
        }
    const int group = hv / hk;
    if (observer && *observer) {
        std::vector<float> q(size_t(rows * hv * dk)), k(q.size());
        for (int64_t t = 0; t < rows; ++t)
            for (int h = 0; h < hv; ++h) {
                std::copy_n(mixed.data() + t * c + int64_t(h / group) * dk, dk, q.data() + (t * hv + h) * dk);
                std::copy_n(mixed.data() + t * c + kw + int64_t(h / group) * dk, dk, k.data() + (t * hv + h) * dk);
            }
        observe(observer, name + "_q", q.data(), rows, hv * dk);
        observe(observer, name + "_k", k.data(), rows, hv * dk);
        std::vector<float> v(size_t(rows * vw));
        for (int64_t t = 0; t < rows; ++t)
            std::copy_n(mixed.data() + t * c + 2 * kw, vw, v.data() + t * vw);
        observe(observer, name + "_v", v.data(), rows, vw);
        observe(observer, name + "_beta", b.data(), rows, hv);
        observe(observer, name + "_g", g.data(), rows, hv);
    }

    // The delta rule per value head, state S [dk, dv]:
    // S = alpha S; m = S^T k; S += k (beta (v - m))^T; o = S^T q.
    std::vector<float> core(size_t(rows * vw));
    kernels::ThreadPool::shared().parallelFor(hv, 1, [&](int64_t h0, int64_t h1) {
        std::vector<float> m(static_cast<size_t>(dv)), delta(static_cast<size_t>(dv));
        for (int64_t h = h0; h < h1; ++h) {
            float* s = state.recurrent.data() + h * dk * dv;
            const int64_t keyHead = h / group;
            for (int64_t t = 0; t < rows; ++t) {
                const float* q = mixed.data() + t * c + keyHead * dk;
                const float* k = q + kw;
                const float* v = mixed.data() + t * c + 2 * kw + h * dv;
                const float alpha = std::exp(g[size_t(t * hv + h)]);
                const float beta = b[size_t(t * hv + h)];
                std::fill(m.begin(), m.end(), 0.0f);
                for (int i = 0; i < dk; ++i) {
                    float* row = s + int64_t(i) * dv;
                    const float ki = k[i];
                    for (int j = 0; j < dv; ++j) {
                        row[j] *= alpha;
                        m[size_t(j)] += row[j] * ki;
                    }
                }
                for (int j = 0; j < dv; ++j)
                    delta[size_t(j)] = beta * (v[j] - m[size_t(j)]);
                float* o = core.data() + t * vw + h * dv;
                std::fill(o, o + dv, 0.0f);
                for (int i = 0; i < dk; ++i) {
                    float* row = s + int64_t(i) * dv;
                    const float ki = k[i], qi = q[i];
                    for (int j = 0; j < dv; ++j) {
                        row[j] += ki * delta[size_t(j)];
                        o[j] += row[j] * qi;
                    }
                }
            }
        }
    });
    observe(observer, name + "_core_out", core.data(), rows, vw);

    // RMSNorm over each value head, times silu(z).
    kernels::rmsNorm(core.data(), rows * hv, dv, m_norm, core.data());
    for (size_t i = 0; i < core.size(); ++i)
        core[i] *= silu(z[i]);
    observe(observer, name + "_gated_norm_out", core.data(), rows, vw);
    m_out.forward(core.data(), rows, out);
}

} // namespace tavik::vlm
