/*
 * Implements the mixture-of-experts MLP of qwen3_5_moe and the factory that gives each layer it or
 * a dense MLP. The constructor reads the router and the experts in one of three layouts (stacked
 * switch_mlp tensors, dense or U32-quantised; fused gate_up_proj and down_proj; or separate
 * tensors per expert), plus an optional shared expert with a one-value gate. forward softmaxes the
 * router scores, keeps the top k experts of each row and adds their weighted SwiGLU outputs onto
 * the shared expert's gated output. One token batches its k experts' projections; a prompt groups
 * rows by expert, and both paths add each expert they read to m_expertBytesRead.
 */
#include "vlm/qwen35moe/moe_block.h"

#include "model/errors.h"
#include "vlm/kernels/ops.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/kernels/vector_math.h"
#include "vlm/qwen35/qwen35_model.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavik::vlm {

namespace {

AppError shapeError(const QString& name, const kernels::TensorView& t, const QString& expected)
{
    // Every shape mismatch here is raised as a Checkpoint error with code 7, naming the tensor,
    // its shape and the shape wanted.
    return AppError(QStringLiteral("Checkpoint"), 7,
        QStringLiteral("tensor %1 has shape %2, expected %3")
            .arg(name, QString::fromStdString(t.shapeText()), expected));
}

// Expert e of a stacked [experts, ...] tensor, as a view of the same bytes.
kernels::TensorView slice(const kernels::TensorView& stacked, int64_t e)
{
    // Each expert's share is the total bytes divided by the leading dimension: if 128 experts take
    // 64 MB, expert 3 starts 1.5 MB in and spans 512 KB. Nothing is copied, so the view lives only
    // as long as the weights.
    kernels::TensorView v;
    v.dtype = stacked.dtype;
    v.shape.assign(stacked.shape.begin() + 1, stacked.shape.end());
    const size_t bytes = stacked.bytes() / size_t(stacked.dim(0));
    v.data = static_cast<const uint8_t*>(stacked.data) + size_t(e) * bytes;
    return v;
}

// Rows [first, first + count) of a [rows, in] view, as a view of the same bytes.
kernels::TensorView rowRange(const kernels::TensorView& t, int64_t first, int64_t count)
{
    kernels::TensorView v = t;
    v.shape[0] = count;
    // The row stride is the view's bytes over its rows; the shape's first dimension is narrowed,
    // the others kept.
    v.data = static_cast<const uint8_t*>(t.data) + size_t(first) * (t.bytes() / size_t(t.dim(0)));
    return v;
}

// Hugging Face's fused layout: `<prefix>.experts.gate_up_proj` [experts, 2 x inner, hidden]
// (expert e's gate is rows [0, inner) of its slice, up the rows after them) and
// `<prefix>.experts.down_proj` [experts, hidden, inner], both dense.
void fusedExperts(const Qwen3VLWeightReader& weights, const QString& prefix, int64_t experts, int64_t inner,
    int64_t hidden, std::vector<kernels::Linear>& gate, std::vector<kernels::Linear>& up,
    std::vector<kernels::Linear>& down)
{
    const QString gateUpName = prefix + QStringLiteral(".experts.gate_up_proj");
    const QString downName = prefix + QStringLiteral(".experts.down_proj");
    const kernels::TensorView gateUp = weights.require(gateUpName);
    const kernels::TensorView d = weights.require(downName);
    // Both tensors must be float and exactly these shapes; a quantised fused tensor is refused
    // here.
    if (!gateUp.isFloat() || gateUp.shape != std::vector<int64_t> { experts, 2 * inner, hidden })
        throw shapeError(gateUpName, gateUp, QStringLiteral("[%1, %2, %3]").arg(experts).arg(2 * inner).arg(hidden));
    if (!d.isFloat() || d.shape != std::vector<int64_t> { experts, hidden, inner })
        throw shapeError(downName, d, QStringLiteral("[%1, %2, %3]").arg(experts).arg(hidden).arg(inner));
    for (int64_t e = 0; e < experts; ++e) {
        const kernels::TensorView both = slice(gateUp, e);
        // Gate and up are two row ranges of one expert slice; e.g. with inner 512, gate is rows
        // 0–511 and up rows 512–1023.
        gate.push_back(kernels::Linear::dense(rowRange(both, 0, inner)));
        up.push_back(kernels::Linear::dense(rowRange(both, inner, inner)));
        down.push_back(kernels::Linear::dense(slice(d, e)));
    }
}

// The experts' [out, in] layers from `<prefix>.weight` [experts, out, in] (or, quantised,
// U32 [experts, out, in * bits / 32] with scales and biases [experts, out, groups]: the
// bits and group size follow from the shapes).
std::vector<kernels::Linear> stackedLinears(
    const Qwen3VLWeightReader& weights, const QString& prefix, int64_t experts, int64_t out, int64_t in)
{
    const QString wName = prefix + QStringLiteral(".weight");
    const kernels::TensorView w = weights.require(wName);
    std::vector<kernels::Linear> layers;
    const auto scales = weights.find(prefix + QStringLiteral(".scales"));
    // No scales means dense weights, which must match [experts, out, in] exactly.
    if (!scales) {
        if (w.shape != std::vector<int64_t> { experts, out, in })
            throw shapeError(wName, w, QStringLiteral("[%1, %2, %3]").arg(experts).arg(out).arg(in));
        for (int64_t e = 0; e < experts; ++e)
            layers.push_back(kernels::Linear::dense(slice(w, e)));
        return layers;
    }
    const kernels::TensorView biases = weights.require(prefix + QStringLiteral(".biases"));
    // The packed width must give a whole number of bits: 32 × packed columns must divide evenly by
    // `in`.
    if (w.rank() != 3 || w.dim(0) != experts || w.dim(1) != out || w.dtype != kernels::DType::U32
        || (32 * w.dim(2)) % in != 0)
        throw shapeError(wName, w, QStringLiteral("[%1, %2, packed]").arg(experts).arg(out));
    // Scales and biases must share one shape whose group count divides `in`.
    if (scales->rank() != 3 || scales->dim(0) != experts || scales->dim(1) != out || scales->dim(2) <= 0
        || in % scales->dim(2) != 0 || biases.shape != scales->shape)
        throw shapeError(
            prefix + QStringLiteral(".scales"), *scales, QStringLiteral("[%1, %2, groups]").arg(experts).arg(out));
    // For example, in 2048 with 256 packed columns gives 32 × 256 / 2048 = 4 bits; with 32 groups,
    // 2048 / 32 = 64 inputs per group.
    const int bits = int(32 * w.dim(2) / in);
    const int group = int(in / scales->dim(2));
    try {
        for (int64_t e = 0; e < experts; ++e)
            layers.push_back(kernels::Linear::quantised(slice(w, e), slice(*scales, e), slice(biases, e), bits, group));
    } catch (const std::runtime_error& error) {
        throw AppError(
            QStringLiteral("Checkpoint"), 8, prefix + QStringLiteral(": ") + QString::fromUtf8(error.what()));
    }
    return layers;
}

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

} // namespace

Qwen35MoeBlock::Qwen35MoeBlock(
    const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix)
    : m_topK(config.expertsPerToken)
    , m_normalise(config.normaliseTopK)
    , m_hidden(config.hidden)
{
    const int64_t d = config.hidden;
    const int64_t e = config.experts;
    const int64_t inner = config.expertIntermediate;
    m_router = weights.linear(prefix + QStringLiteral(".gate"), e, d, false);
    m_experts.resize(size_t(e));
    // The stacked layout is tested first, so it wins when both stacked and fused names are
    // present.
    const bool stacked = weights.contains(prefix + QStringLiteral(".switch_mlp.gate_proj.weight"));
    if (stacked || weights.contains(prefix + QStringLiteral(".experts.gate_up_proj"))) {
        std::vector<kernels::Linear> gate, up, down;
        if (stacked) {
            gate = stackedLinears(weights, prefix + QStringLiteral(".switch_mlp.gate_proj"), e, inner, d);
            up = stackedLinears(weights, prefix + QStringLiteral(".switch_mlp.up_proj"), e, inner, d);
            down = stackedLinears(weights, prefix + QStringLiteral(".switch_mlp.down_proj"), e, d, inner);
        } else {
            fusedExperts(weights, prefix, e, inner, d, gate, up, down);
        }
        // Gate, up and down each hold `experts` entries by now, in expert order.
        for (int64_t i = 0; i < e; ++i)
            m_experts[size_t(i)] = Expert { gate[size_t(i)], up[size_t(i)], down[size_t(i)] };
    } else {
        // One set of tensors per expert (some conversions keep them apart).
        for (int64_t i = 0; i < e; ++i) {
            const QString p = prefix + QStringLiteral(".experts.%1").arg(i);
            m_experts[size_t(i)] = Expert { weights.linear(p + QStringLiteral(".gate_proj"), inner, d, false),
                weights.linear(p + QStringLiteral(".up_proj"), inner, d, false),
                weights.linear(p + QStringLiteral(".down_proj"), d, inner, false) };
        }
    }
    // The shared expert exists only when sharedIntermediate > 0; its gate is a [1, hidden] layer
    // giving one value per row.
    m_hasShared = config.sharedIntermediate > 0;
    if (m_hasShared) {
        const int64_t s = config.sharedIntermediate;
        m_sharedGate = weights.linear(prefix + QStringLiteral(".shared_expert.gate_proj"), s, d, false);
        m_sharedUp = weights.linear(prefix + QStringLiteral(".shared_expert.up_proj"), s, d, false);
        m_sharedDown = weights.linear(prefix + QStringLiteral(".shared_expert.down_proj"), d, s, false);
        m_sharedScale = weights.linear(prefix + QStringLiteral(".shared_expert_gate"), 1, d, false);
    }
}

size_t Qwen35MoeBlock::decodeBytes() const
{
    size_t experts = 0;
    for (const Expert& e : m_experts)
        experts += e.bytes();
    // One token reads k average-sized experts: 128 experts taking 256 MB with top-k 8 count as 2
    // MB × 8 = 16 MB, plus the router and the shared expert.
    size_t bytes = m_router.weightBytes() + experts / m_experts.size() * size_t(m_topK);
    if (m_hasShared)
        bytes += m_sharedGate.weightBytes() + m_sharedUp.weightBytes() + m_sharedDown.weightBytes()
            + m_sharedScale.weightBytes();
    return bytes;
}

void Qwen35MoeBlock::route(float* scores, int32_t* chosen, float* weights) const
{
    const int n = int(m_experts.size());
    // Scores are softmaxed over every expert before choosing, so the kept weights are
    // probabilities of the full set.
    kernels::softmaxInPlace(scores, n);
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Ties go to the lower index, so the choice is the same from run to run; m_topK must not
    // exceed the number of experts.
    std::partial_sort(order.begin(), order.begin() + m_topK, order.end(),
        [&](int32_t a, int32_t b) { return scores[a] > scores[b] || (scores[a] == scores[b] && a < b); });
    float total = 0;
    for (int i = 0; i < m_topK; ++i) {
        chosen[i] = order[size_t(i)];
        weights[i] = scores[order[size_t(i)]];
        total += weights[i];
    }
    // With normalising on, picks of 0.3 and 0.1 become 0.75 and 0.25; a zero total leaves the
    // weights as they are.
    if (m_normalise && total > 0)
        for (int i = 0; i < m_topK; ++i)
            weights[i] /= total;
}

void Qwen35MoeBlock::forward(
    const float* x, int64_t rows, float* out, const TensorObserver* observer, const std::string& name) const
{
    const int64_t d = m_hidden;
    const int64_t n = int64_t(m_experts.size());
    const int k = m_topK;
    // Zero without a shared expert, which leaves its gate and up buffers empty.
    const int64_t s = m_hasShared ? m_sharedGate.outFeatures() : 0;
    std::vector<float> scores(size_t(rows * n));
    std::vector<float> sharedGate(size_t(rows * s)), sharedUp(sharedGate.size()),
        sharedScale(static_cast<size_t>(rows));
    // One row sends the router and the shared projections through a single shared pass over x.
    if (rows == 1) {
        std::vector<std::pair<const kernels::Linear*, float*>> first { { &m_router, scores.data() } };
        if (m_hasShared)
            first.insert(first.end(),
                { { &m_sharedGate, sharedGate.data() }, { &m_sharedUp, sharedUp.data() },
                    { &m_sharedScale, sharedScale.data() } });
        kernels::Linear::forwardShared(first, x);
    } else {
        m_router.forward(x, rows, scores.data());
        if (m_hasShared) {
            m_sharedGate.forward(x, rows, sharedGate.data());
            m_sharedUp.forward(x, rows, sharedUp.data());
            m_sharedScale.forward(x, rows, sharedScale.data());
        }
    }

    std::vector<int32_t> chosen(size_t(rows * k));
    std::vector<float> weights(chosen.size());
    for (int64_t r = 0; r < rows; ++r)
        route(scores.data() + r * n, chosen.data() + r * k, weights.data() + r * k);
    // The shared gate becomes a 0–1 factor before it is observed or used.
    for (float& v : sharedScale)
        v = sigmoid(v);
    if (observer && *observer) {
        observe(observer, "moe_router_probs_" + name, scores.data(), rows, n);
        // Indices are given to the observer as floats, which is the only type observe takes.
        const std::vector<float> idx(chosen.begin(), chosen.end());
        observe(observer, "moe_topk_idx_" + name, idx.data(), rows, k);
        observe(observer, "moe_topk_weight_" + name, weights.data(), rows, k);
        if (m_hasShared)
            observe(observer, "moe_shared_gate_" + name, sharedScale.data(), rows, 1);
    }

    // Zeroed because the shared expert and every routed expert add onto out.
    std::fill(out, out + rows * d, 0.0f);
    if (m_hasShared) {
        // siluMul leaves the SwiGLU product in sharedGate, which then feeds the down projection;
        // each row's output is scaled by its gate.
        kernels::siluMul(sharedGate.data(), sharedUp.data(), int64_t(sharedGate.size()));
        m_sharedDown.forward(sharedGate.data(), rows, out);
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t i = 0; i < d; ++i)
                out[r * d + i] *= sharedScale[size_t(r)];
    }

    if (rows == 1) {
        // One token: the gate and up rows of its k experts in one pass of the pool, then
        // their down projections side by side.
        const int64_t inner = m_experts[0].gate.outFeatures();
        std::vector<float> gate(size_t(k * inner)), up(gate.size());
        std::vector<std::pair<const kernels::Linear*, float*>> layers;
        for (int i = 0; i < k; ++i) {
            const Expert& e = m_experts[size_t(chosen[size_t(i)])];
            layers.push_back({ &e.gate, gate.data() + i * inner });
            layers.push_back({ &e.up, up.data() + i * inner });
            // m_expertBytesRead is mutable, so this const forward can count the bytes of each
            // chosen expert; a repeated expert counts again.
            m_expertBytesRead += e.bytes();
        }
        kernels::Linear::forwardShared(layers, x);
        kernels::siluMul(gate.data(), up.data(), int64_t(gate.size()));
        std::vector<float> down(size_t(k * d));
        // Each down projection writes its own slice of `down`, so the k of them can run on
        // separate threads.
        kernels::ThreadPool::shared().parallelFor(k, 1, [&](int64_t i0, int64_t i1) {
            for (int64_t i = i0; i < i1; ++i)
                m_experts[size_t(chosen[size_t(i)])].down.forward(gate.data() + i * inner, 1, down.data() + i * d);
        });
        // The k expert outputs are summed with their routing weights onto the shared part.
        for (int i = 0; i < k; ++i)
            for (int64_t j = 0; j < d; ++j)
                out[j] += weights[size_t(i)] * down[size_t(i * d + j)];
        return;
    }

    // A prompt: the rows routed to each expert go through it together.
    std::vector<std::vector<std::pair<int64_t, float>>> routed(static_cast<size_t>(n));
    // Each row lands in the lists of its k experts with its weight for that expert.
    for (int64_t r = 0; r < rows; ++r)
        for (int i = 0; i < k; ++i)
            routed[size_t(chosen[size_t(r * k + i)])].push_back({ r, weights[size_t(r * k + i)] });
    for (int64_t e = 0; e < n; ++e) {
        const auto& list = routed[size_t(e)];
        // Experts no row chose are skipped and add no bytes to the count.
        if (list.empty())
            continue;
        const Expert& expert = m_experts[size_t(e)];
        m_expertBytesRead += expert.bytes();
        const int64_t m = int64_t(list.size());
        const int64_t inner = expert.gate.outFeatures();
        std::vector<float> in(size_t(m * d)), gate(size_t(m * inner)), up(gate.size()), y(size_t(m * d));
        // The expert's rows are gathered into one contiguous block so its projections run as a
        // single m-row batch.
        for (int64_t i = 0; i < m; ++i)
            std::copy_n(x + list[size_t(i)].first * d, d, in.data() + i * d);
        kernels::Linear::forwardShared({ { &expert.gate, gate.data() }, { &expert.up, up.data() } }, in.data(), m);
        kernels::siluMul(gate.data(), up.data(), int64_t(gate.size()));
        expert.down.forward(gate.data(), m, y.data());
        // Each output row is added back to its own prompt row, weighted for this expert.
        for (int64_t i = 0; i < m; ++i) {
            float* o = out + list[size_t(i)].first * d;
            const float w = list[size_t(i)].second;
            for (int64_t j = 0; j < d; ++j)
                o[j] += w * y[size_t(i * d + j)];
        }
    }
}

std::unique_ptr<Qwen35FeedForward> moeQwen35FeedForward(
    const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix, int layer)
{
    // Layers isMoeLayer rejects keep a dense MLP of `intermediate` width even in an expert model.
    if (!config.isMoeLayer(layer))
        return std::make_unique<DenseMlp>(weights, prefix, config.hidden, config.intermediate);
    return std::make_unique<Qwen35MoeBlock>(config, weights, prefix);
}

void registerQwen35Moe(ModelRegistry& registry)
{
    // The same loader as qwen3_5, given the factory that builds expert blocks.
    registry.add(QStringLiteral("qwen3_5_moe"),
        [](const ModelLoadRequest& request) { return loadQwen35Family(request, moeQwen35FeedForward); });
}

} // namespace tavik::vlm
