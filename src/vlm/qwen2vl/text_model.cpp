#include "vlm/qwen2vl/text_model.h"

#include "model/errors.h"
#include "vlm/kernels/attention.h"

namespace tavik::vlm {

namespace {

QString layerName(int i, const char* rest)
{
    return QStringLiteral("language_model.model.layers.%1.%2").arg(i).arg(rest);
}

} // namespace

Qwen2TextModel::Qwen2TextModel(const Qwen2VLConfig::Text& config, const Qwen3VLWeightReader& weights)
    : m_config(config)
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    const int64_t qDim = int64_t(c.heads) * c.headDim;
    const int64_t kvDim = int64_t(c.kvHeads) * c.headDim;
    for (int i = 0; i < c.layers; ++i) {
        Layer l;
        l.inputNorm = weights.norm(layerName(i, "input_layernorm"), d, false, c.eps);
        l.postNorm = weights.norm(layerName(i, "post_attention_layernorm"), d, false, c.eps);
        l.q = weights.linear(layerName(i, "self_attn.q_proj"), qDim, d, true);
        l.k = weights.linear(layerName(i, "self_attn.k_proj"), kvDim, d, true);
        l.v = weights.linear(layerName(i, "self_attn.v_proj"), kvDim, d, true);
        l.o = weights.linear(layerName(i, "self_attn.o_proj"), d, qDim, false);
        l.gate = weights.linear(layerName(i, "mlp.gate_proj"), c.intermediate, d, false);
        l.up = weights.linear(layerName(i, "mlp.up_proj"), c.intermediate, d, false);
        l.down = weights.linear(layerName(i, "mlp.down_proj"), d, c.intermediate, false);
        m_layers.push_back(std::move(l));
    }
    m_norm = weights.norm(QStringLiteral("language_model.model.norm"), d, false, c.eps);
    m_embedding = weights.linear(QStringLiteral("language_model.model.embed_tokens"), c.vocab, d, false);
    if (weights.find(QStringLiteral("language_model.lm_head.weight")))
        m_head = weights.linear(QStringLiteral("language_model.lm_head"), c.vocab, d, false);
    else if (c.tiedEmbeddings)
        m_head = m_embedding;
    else
        throw AppError(QStringLiteral("Checkpoint"), 6, QStringLiteral("missing tensor language_model.lm_head.weight"));
}

Qwen2TextModel::Cache Qwen2TextModel::newCache() const
{
    Cache cache;
    cache.keys.resize(m_layers.size());
    cache.values.resize(m_layers.size());
    return cache;
}

size_t Qwen2TextModel::decodeBytes() const
{
    size_t bytes = m_head.weightBytes();
    for (const Layer& l : m_layers)
        for (const kernels::Linear* p : { &l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down })
            bytes += p->weightBytes();
    return bytes;
}

void Qwen2TextModel::embed(const std::vector<int32_t>& tokens, float* out) const
{
    const int64_t d = m_config.hidden;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const int32_t id = tokens[i];
        if (id < 0 || id >= m_config.vocab)
            throw AppError(
                QStringLiteral("VLMRuntime"), 4, QStringLiteral("token id %1 is outside the vocabulary").arg(id));
        m_embedding.weightRows(id, id + 1, out + int64_t(i) * d);
    }
}

void Qwen2TextModel::runLayer(const Layer& l, int index, std::vector<float>& hidden, int64_t rows,
    const std::vector<float>& cos, const std::vector<float>& sin, Cache& cache) const
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    const int hd = c.headDim;
    const int64_t qDim = int64_t(c.heads) * hd;
    const int64_t kvDim = int64_t(c.kvHeads) * hd;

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
    kernels::applyRotary(q.data(), rows, c.heads, hd, qDim, cos.data(), sin.data());
    kernels::applyRotary(k, rows, c.kvHeads, hd, kvDim, cos.data(), sin.data());

    std::vector<float> attended(size_t(rows * qDim));
    kernels::AttentionShape shape { rows, past + rows, c.heads, c.kvHeads, hd, true, qDim, kvDim, qDim };
    kernels::attention(q.data(), keys.data(), values.data(), shape, attended.data());
    l.o.forward(attended.data(), rows, x.data());
    kernels::addInPlace(hidden.data(), x.data(), rows * d);

    kernels::rmsNorm(hidden.data(), rows, d, l.postNorm, x.data());
    std::vector<float> gate(size_t(rows * c.intermediate));
    std::vector<float> up(gate.size());
    if (rows == 1) {
        kernels::Linear::forwardShared({ { &l.gate, gate.data() }, { &l.up, up.data() } }, x.data());
    } else {
        l.gate.forward(x.data(), rows, gate.data());
        l.up.forward(x.data(), rows, up.data());
    }
    kernels::siluMul(gate.data(), up.data(), int64_t(gate.size()));
    l.down.forward(gate.data(), rows, x.data());
    kernels::addInPlace(hidden.data(), x.data(), rows * d);
}

void Qwen2TextModel::forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions, Cache& cache,
    std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    std::vector<float> cos, sin;
    mropeTables(positions, 0, rows, c.headDim, c.ropeTheta, c.mropeSection, false, cos, sin);
    for (size_t i = 0; i < m_layers.size(); ++i) {
        if (stop.stop_requested())
            throw CancelledError();
        runLayer(m_layers[i], int(i), hidden, rows, cos, sin, cache);
        observe(observer, "text_layer_" + std::to_string(i), hidden.data(), rows, d);
    }
    cache.length += rows;
    kernels::rmsNorm(hidden.data(), rows, d, m_norm, hidden.data());
    observe(observer, "final_hidden", hidden.data(), rows, d);
}

void Qwen2TextModel::logits(const float* hidden, int64_t rows, float* out) const
{
    m_head.forward(hidden, rows, out);
}

} // namespace tavik::vlm
