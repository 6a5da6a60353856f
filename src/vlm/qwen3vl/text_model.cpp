#include "vlm/qwen3vl/text_model.h"

#include "model/errors.h"
#include "vlm/kernels/attention.h"
#include "vlm/kernels/thread_pool.h"

namespace tavik::vlm {

namespace {

QString layerName(int i, const char* rest)
{
    return QStringLiteral("language_model.model.layers.%1.%2").arg(i).arg(rest);
}

} // namespace

Qwen3VLTextModel::Qwen3VLTextModel(const Qwen3VLConfig& config, const Qwen3VLWeightReader& weights)
    : m_config(config.text)
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    const int64_t qDim = int64_t(c.heads) * c.headDim;
    const int64_t kvDim = int64_t(c.kvHeads) * c.headDim;
    for (int i = 0; i < c.layers; ++i) {
        Layer l;
        l.inputNorm = weights.norm(layerName(i, "input_layernorm"), d, false, c.eps);
        l.postNorm = weights.norm(layerName(i, "post_attention_layernorm"), d, false, c.eps);
        l.qNorm = weights.norm(layerName(i, "self_attn.q_norm"), c.headDim, false, c.eps);
        l.kNorm = weights.norm(layerName(i, "self_attn.k_norm"), c.headDim, false, c.eps);
        l.q = weights.linear(layerName(i, "self_attn.q_proj"), qDim, d, false);
        l.k = weights.linear(layerName(i, "self_attn.k_proj"), kvDim, d, false);
        l.v = weights.linear(layerName(i, "self_attn.v_proj"), kvDim, d, false);
        l.o = weights.linear(layerName(i, "self_attn.o_proj"), d, qDim, false);
        l.gate = weights.linear(layerName(i, "mlp.gate_proj"), c.intermediate, d, false);
        l.up = weights.linear(layerName(i, "mlp.up_proj"), c.intermediate, d, false);
        l.down = weights.linear(layerName(i, "mlp.down_proj"), d, c.intermediate, false);
        m_layers.push_back(std::move(l));
    }
    m_norm = weights.norm(QStringLiteral("language_model.model.norm"), d, false, c.eps);
    m_embedding = weights.linear(QStringLiteral("language_model.model.embed_tokens"), c.vocab, d, false);
    const bool separateHead = weights.find(QStringLiteral("language_model.lm_head.weight")).has_value();
    if (separateHead)
        m_head = weights.linear(QStringLiteral("language_model.lm_head"), c.vocab, d, false);
    else if (c.tiedEmbeddings)
        m_head = m_embedding;
    else
        throw AppError(QStringLiteral("Checkpoint"), 6, QStringLiteral("missing tensor language_model.lm_head.weight"));
}

Qwen3VLTextModel::Cache Qwen3VLTextModel::newCache() const
{
    Cache cache;
    cache.keys.resize(m_layers.size());
    cache.values.resize(m_layers.size());
    return cache;
}

size_t Qwen3VLTextModel::decodeBytes() const
{
    size_t bytes = m_head.weightBytes();
    for (const Layer& l : m_layers)
        for (const kernels::Linear* p : { &l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down })
            bytes += p->weightBytes();
    return bytes;
}

void Qwen3VLTextModel::embed(const std::vector<int32_t>& tokens, float* out) const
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

void Qwen3VLTextModel::runLayer(const Layer& l, int index, std::vector<float>& hidden, int64_t rows,
    const std::vector<float>& cos, const std::vector<float>& sin, Cache& cache) const
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    const int hd = c.headDim;
    const int64_t qDim = int64_t(c.heads) * hd;
    const int64_t kvDim = int64_t(c.kvHeads) * hd;

    Workspace& w = m_work;
    float* x = w.x.get(size_t(rows * d));
    kernels::rmsNorm(hidden.data(), rows, d, l.inputNorm, x);
    float* q = w.q.get(size_t(rows * qDim));
    std::vector<float>& keys = cache.keys[size_t(index)];
    std::vector<float>& values = cache.values[size_t(index)];
    const int64_t past = cache.length;
    keys.resize(size_t((past + rows) * kvDim));
    values.resize(size_t((past + rows) * kvDim));
    float* k = keys.data() + past * kvDim;
    float* v = values.data() + past * kvDim;
    if (rows == 1) {
        kernels::Linear::forwardShared({ { &l.q, q }, { &l.k, k }, { &l.v, v } }, x);
    } else {
        l.q.forward(x, rows, q);
        l.k.forward(x, rows, k);
        l.v.forward(x, rows, v);
    }

    kernels::rmsNorm(q, rows * c.heads, hd, l.qNorm, q);
    kernels::rmsNorm(k, rows * c.kvHeads, hd, l.kNorm, k);
    kernels::applyRotary(q, rows, c.heads, hd, qDim, cos.data(), sin.data());
    kernels::applyRotary(k, rows, c.kvHeads, hd, kvDim, cos.data(), sin.data());

    float* attended = w.attended.get(size_t(rows * qDim));
    kernels::AttentionShape shape { rows, past + rows, c.heads, c.kvHeads, hd, true, qDim, kvDim, qDim };
    kernels::attention(q, keys.data(), values.data(), shape, attended);
    l.o.forward(attended, rows, x);
    kernels::addInPlace(hidden.data(), x, rows * d);

    kernels::rmsNorm(hidden.data(), rows, d, l.postNorm, x);
    const int64_t mlp = rows * c.intermediate;
    float* gate = w.gate.get(size_t(mlp));
    float* up = w.up.get(size_t(mlp));
    if (rows == 1) {
        kernels::Linear::forwardShared({ { &l.gate, gate }, { &l.up, up } }, x);
    } else {
        l.gate.forward(x, rows, gate);
        l.up.forward(x, rows, up);
    }
    kernels::siluMul(gate, up, mlp);
    l.down.forward(gate, rows, x);
    kernels::addInPlace(hidden.data(), x, rows * d);
}

void Qwen3VLTextModel::forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions, Cache& cache,
    const Deepstack* deepstack, std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    std::vector<float> cos, sin;
    mropeTables(positions, 0, rows, c.headDim, c.ropeTheta, c.mropeSection, c.mropeInterleaved, cos, sin);
    for (size_t i = 0; i < m_layers.size(); ++i) {
        if (stop.stop_requested())
            throw CancelledError();
        runLayer(m_layers[i], int(i), hidden, rows, cos, sin, cache);
        if (deepstack && deepstack->features && i < deepstack->features->size()) {
            const std::vector<float>& feature = (*deepstack->features)[i];
            for (size_t r = 0; r < deepstack->rows.size(); ++r)
                kernels::addInPlace(hidden.data() + deepstack->rows[r] * d, feature.data() + int64_t(r) * d, d);
        }
        observe(observer, "text_layer_" + std::to_string(i), hidden.data(), rows, d);
    }
    cache.length += rows;
    kernels::rmsNorm(hidden.data(), rows, d, m_norm, hidden.data());
    observe(observer, "final_hidden", hidden.data(), rows, d);
}

void Qwen3VLTextModel::logits(const float* hidden, int64_t rows, float* out) const
{
    m_head.forward(hidden, rows, out);
}

} // namespace tavik::vlm
