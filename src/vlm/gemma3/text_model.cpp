#include "vlm/gemma3/text_model.h"

#include "model/errors.h"
#include "vlm/kernels/ranged_attention.h"
#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <cmath>

namespace tavik::vlm {

namespace {

QString layerName(int i, const char* rest)
{
    return QStringLiteral("language_model.model.layers.%1.%2").arg(i).arg(rest);
}

// cos and sin [rows, hd] of positions past.. with rotate_half pairing.
void ropeTables(int64_t past, int64_t rows, int hd, const Gemma3Config::Rope& rope, std::vector<float>& cos,
    std::vector<float>& sin)
{
    const int half = hd / 2;
    cos.resize(size_t(rows * hd));
    sin.resize(cos.size());
    for (int64_t r = 0; r < rows; ++r) {
        const double position = double(past + r) / rope.factor;
        for (int i = 0; i < half; ++i) {
            const double angle = position * std::pow(rope.theta, -2.0 * i / hd);
            const float c = float(std::cos(angle)), s = float(std::sin(angle));
            cos[size_t(r * hd + i)] = cos[size_t(r * hd + i + half)] = c;
            sin[size_t(r * hd + i)] = sin[size_t(r * hd + i + half)] = s;
        }
    }
}

void geluTanhMul(float* gate, const float* up, int64_t n)
{
    kernels::geluTanh(gate, n);
    for (int64_t i = 0; i < n; ++i)
        gate[i] *= up[i];
}

} // namespace

Gemma3TextModel::Gemma3TextModel(const Gemma3Config& config, const Gemma3WeightReader& weights)
    : m_config(config)
    , m_embedScale(config.embedScale())
{
    const auto& c = m_config.text;
    const int64_t d = c.hidden;
    const int64_t qDim = int64_t(c.heads) * c.headDim;
    const int64_t kvDim = int64_t(c.kvHeads) * c.headDim;
    for (int i = 0; i < c.layers; ++i) {
        Layer l;
        l.inputNorm = weights.offsetNorm(layerName(i, "input_layernorm"), d, c.eps);
        l.postAttnNorm = weights.offsetNorm(layerName(i, "post_attention_layernorm"), d, c.eps);
        l.preFfwNorm = weights.offsetNorm(layerName(i, "pre_feedforward_layernorm"), d, c.eps);
        l.postFfwNorm = weights.offsetNorm(layerName(i, "post_feedforward_layernorm"), d, c.eps);
        l.qNorm = weights.offsetNorm(layerName(i, "self_attn.q_norm"), c.headDim, c.eps);
        l.kNorm = weights.offsetNorm(layerName(i, "self_attn.k_norm"), c.headDim, c.eps);
        l.q = weights.linear(layerName(i, "self_attn.q_proj"), qDim, d, false);
        l.k = weights.linear(layerName(i, "self_attn.k_proj"), kvDim, d, false);
        l.v = weights.linear(layerName(i, "self_attn.v_proj"), kvDim, d, false);
        l.o = weights.linear(layerName(i, "self_attn.o_proj"), d, qDim, false);
        l.gate = weights.linear(layerName(i, "mlp.gate_proj"), c.intermediate, d, false);
        l.up = weights.linear(layerName(i, "mlp.up_proj"), c.intermediate, d, false);
        l.down = weights.linear(layerName(i, "mlp.down_proj"), d, c.intermediate, false);
        m_layers.push_back(std::move(l));
    }
    m_norm = weights.offsetNorm(QStringLiteral("language_model.model.norm"), d, c.eps);
    m_embedding = weights.linear(QStringLiteral("language_model.model.embed_tokens"), c.vocab, d, false);
    // Conversions copy the tied embedding into a head of its own; use it when it is there.
    if (weights.contains(QStringLiteral("language_model.lm_head.weight")))
        m_head = weights.linear(QStringLiteral("language_model.lm_head"), c.vocab, d, false);
    else if (c.tiedEmbeddings)
        m_head = m_embedding;
    else
        throw AppError(QStringLiteral("Checkpoint"), 6, QStringLiteral("missing tensor language_model.lm_head.weight"));
}

Gemma3TextModel::Cache Gemma3TextModel::newCache() const
{
    Cache cache;
    cache.keys.resize(m_layers.size());
    cache.values.resize(m_layers.size());
    return cache;
}

size_t Gemma3TextModel::decodeBytes() const
{
    size_t bytes = m_head.weightBytes();
    for (const Layer& l : m_layers)
        for (const kernels::Linear* p : { &l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down })
            bytes += p->weightBytes();
    return bytes;
}

void Gemma3TextModel::embed(const std::vector<int32_t>& tokens, float* out) const
{
    const int64_t d = m_config.text.hidden;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const int32_t id = tokens[i];
        if (id < 0 || id >= m_config.text.vocab)
            throw AppError(
                QStringLiteral("VLMRuntime"), 4, QStringLiteral("token id %1 is outside the vocabulary").arg(id));
        float* row = out + int64_t(i) * d;
        m_embedding.weightRows(id, id + 1, row);
        for (int64_t j = 0; j < d; ++j)
            row[j] *= m_embedScale;
    }
}

void Gemma3TextModel::keyRanges(int64_t past, int64_t rows, bool sliding, int window, const Spans& bidirectional,
    std::vector<int64_t>& begin, std::vector<int64_t>& end)
{
    begin.resize(size_t(rows));
    end.resize(size_t(rows));
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t p = past + r;
        begin[size_t(r)] = sliding ? std::max<int64_t>(0, p - window + 1) : 0;
        end[size_t(r)] = p + 1;
        // A query inside a span also sees the whole span; the window it already sees
        // reaches the query itself, so the union stays one range.
        for (const auto& [b, e] : bidirectional)
            if (p >= b && p < e) {
                begin[size_t(r)] = std::min(begin[size_t(r)], b);
                end[size_t(r)] = std::max(end[size_t(r)], std::min(e, past + rows));
            }
    }
}

void Gemma3TextModel::runLayer(
    const Layer& l, int index, std::vector<float>& hidden, int64_t rows, Cache& cache, const Spans& bidirectional) const
{
    const auto& c = m_config.text;
    const int64_t d = c.hidden;
    const int hd = c.headDim;
    const int64_t qDim = int64_t(c.heads) * hd;
    const int64_t kvDim = int64_t(c.kvHeads) * hd;
    const bool sliding = c.sliding[size_t(index)];

    std::vector<float> x(size_t(rows * d));
    kernels::rmsNorm(hidden.data(), rows, d, l.inputNorm, x.data());
    std::vector<float> q(size_t(rows * qDim));
    std::vector<float>& keys = cache.keys[size_t(index)];
    std::vector<float>& values = cache.values[size_t(index)];
    const int64_t past = cache.length;
    keys.resize(size_t((past + rows) * kvDim));
    values.resize(size_t((past + rows) * kvDim));
    float* k = keys.data() + past * kvDim;
    float* v = values.data() + past * kvDim;
    if (rows == 1) {
        kernels::Linear::forwardShared({ { &l.q, q.data() }, { &l.k, k }, { &l.v, v } }, x.data());
    } else {
        l.q.forward(x.data(), rows, q.data());
        l.k.forward(x.data(), rows, k);
        l.v.forward(x.data(), rows, v);
    }
    kernels::rmsNorm(q.data(), rows * c.heads, hd, l.qNorm, q.data());
    kernels::rmsNorm(k, rows * c.kvHeads, hd, l.kNorm, k);
    std::vector<float> cos, sin;
    ropeTables(past, rows, hd, sliding ? c.localRope : c.globalRope, cos, sin);
    kernels::applyRotary(q.data(), rows, c.heads, hd, qDim, cos.data(), sin.data());
    kernels::applyRotary(k, rows, c.kvHeads, hd, kvDim, cos.data(), sin.data());

    std::vector<int64_t> begin, end;
    keyRanges(past, rows, sliding, c.slidingWindow, bidirectional, begin, end);
    std::vector<float> attended(size_t(rows * qDim));
    const kernels::AttentionShape shape { rows, past + rows, c.heads, c.kvHeads, hd, true, qDim, kvDim, qDim };
    kernels::rangedAttention(q.data(), keys.data(), values.data(), shape, float(1.0 / std::sqrt(c.queryPreAttnScalar)),
        begin.data(), end.data(), attended.data());
    l.o.forward(attended.data(), rows, x.data());
    kernels::rmsNorm(x.data(), rows, d, l.postAttnNorm, x.data());
    kernels::addInPlace(hidden.data(), x.data(), rows * d);

    kernels::rmsNorm(hidden.data(), rows, d, l.preFfwNorm, x.data());
    std::vector<float> gate(size_t(rows * c.intermediate));
    std::vector<float> up(gate.size());
    if (rows == 1) {
        kernels::Linear::forwardShared({ { &l.gate, gate.data() }, { &l.up, up.data() } }, x.data());
    } else {
        l.gate.forward(x.data(), rows, gate.data());
        l.up.forward(x.data(), rows, up.data());
    }
    geluTanhMul(gate.data(), up.data(), int64_t(gate.size()));
    l.down.forward(gate.data(), rows, x.data());
    kernels::rmsNorm(x.data(), rows, d, l.postFfwNorm, x.data());
    kernels::addInPlace(hidden.data(), x.data(), rows * d);
}

void Gemma3TextModel::forward(std::vector<float>& hidden, int64_t rows, Cache& cache, const Spans& bidirectional,
    std::stop_token stop, const TensorObserver* observer) const
{
    const int64_t d = m_config.text.hidden;
    for (size_t i = 0; i < m_layers.size(); ++i) {
        if (stop.stop_requested())
            throw CancelledError();
        runLayer(m_layers[i], int(i), hidden, rows, cache, bidirectional);
        observe(observer, "text_layer_" + std::to_string(i), hidden.data(), rows, d);
    }
    cache.length += rows;
    kernels::rmsNorm(hidden.data(), rows, d, m_norm, hidden.data());
    observe(observer, "final_hidden", hidden.data(), rows, d);
}

void Gemma3TextModel::logits(const float* hidden, int64_t rows, float* out) const
{
    m_head.forward(hidden, rows, out);
    if (const auto cap = m_config.text.finalLogitSoftcap) {
        const int64_t n = rows * m_config.text.vocab;
        for (int64_t i = 0; i < n; ++i)
            out[i] = std::tanh(out[i] / *cap) * *cap;
    }
}

} // namespace tavik::vlm
