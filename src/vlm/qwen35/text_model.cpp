#include "vlm/qwen35/text_model.h"

#include "model/errors.h"
#include "vlm/kernels/ops.h"

namespace tavik::vlm {

namespace {

QString layerName(int i, const char* rest)
{
    return QStringLiteral("language_model.model.layers.%1.%2").arg(i).arg(rest);
}

// MLX conversions store every RMSNorm weight of the decoder (the DeltaNet's gated norm
// apart) as the plain multiplier; Hugging Face checkpoints keep them zero-centred, to be
// used as 1 + w. Those are the ones named "model.language_model." or with the convolution
// kernel stored [C, 1, K].
bool zeroCentredNorms(const Qwen35Config::Text& c, const Qwen3VLWeightReader& weights)
{
    if (!weights.weights()->contains(QStringLiteral("language_model.model.embed_tokens.weight")))
        return true;
    for (int i = 0; i < c.layers; ++i) {
        if (c.fullAttention[size_t(i)])
            continue;
        const auto conv = weights.find(layerName(i, "linear_attn.conv1d.weight"));
        return conv && c.convKernel > 1 && conv->rank() == 3 && conv->dim(1) == 1 && conv->dim(2) == c.convKernel;
    }
    return false;
}

} // namespace

Qwen35TextModel::Qwen35TextModel(
    const Qwen35Config& config, const Qwen3VLWeightReader& weights, const Qwen35FeedForwardFactory& feedForward)
    : m_config(config.text)
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    const bool shifted = zeroCentredNorms(c, weights);
    for (int i = 0; i < c.layers; ++i) {
        Layer l;
        l.inputNorm = readNorm(weights, layerName(i, "input_layernorm"), d, c.eps, shifted);
        l.postNorm = readNorm(weights, layerName(i, "post_attention_layernorm"), d, c.eps, shifted);
        if (c.fullAttention[size_t(i)])
            l.attention = std::make_unique<GatedAttention>(c, weights, layerName(i, "self_attn"), shifted);
        else
            l.deltaNet = std::make_unique<GatedDeltaNet>(c, weights, layerName(i, "linear_attn"));
        l.mlp = feedForward(c, weights, layerName(i, "mlp"), i);
        m_layers.push_back(std::move(l));
    }
    m_norm = readNorm(weights, QStringLiteral("language_model.model.norm"), d, c.eps, shifted);
    m_embedding = weights.linear(QStringLiteral("language_model.model.embed_tokens"), c.vocab, d, false);
    if (weights.find(QStringLiteral("language_model.lm_head.weight")))
        m_head = weights.linear(QStringLiteral("language_model.lm_head"), c.vocab, d, false);
    else if (c.tiedEmbeddings)
        m_head = m_embedding;
    else
        throw AppError(QStringLiteral("Checkpoint"), 6, QStringLiteral("missing tensor language_model.lm_head.weight"));
}

HybridCache Qwen35TextModel::newCache() const
{
    HybridCache cache;
    cache.keys.resize(m_layers.size());
    cache.values.resize(m_layers.size());
    cache.states.resize(m_layers.size());
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (m_layers[i].deltaNet)
            cache.states[i] = m_layers[i].deltaNet->newState();
    return cache;
}

size_t Qwen35TextModel::decodeBytes() const
{
    size_t bytes = m_head.weightBytes();
    for (const Layer& l : m_layers) {
        bytes += l.deltaNet ? l.deltaNet->decodeBytes() : l.attention->decodeBytes();
        bytes += l.mlp->decodeBytes();
    }
    return bytes;
}

void Qwen35TextModel::embed(const std::vector<int32_t>& tokens, float* out) const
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

void Qwen35TextModel::rotaryTables(
    const MRopePositions& positions, int64_t rows, std::vector<float>& cos, std::vector<float>& sin) const
{
    const auto& c = m_config;
    mropeTables(positions, 0, rows, c.rotaryDim, c.ropeTheta, c.mropeSection, c.mropeInterleaved, cos, sin);
}

void Qwen35TextModel::forwardLayer(int index, std::vector<float>& hidden, int64_t rows, const std::vector<float>& cos,
    const std::vector<float>& sin, HybridCache& cache, const TensorObserver* observer) const
{
    const Layer& l = m_layers[size_t(index)];
    const int64_t d = m_config.hidden;
    const std::string name = "layer" + std::to_string(index);
    std::vector<float> x(size_t(rows * d)), y(size_t(rows * d));
    kernels::rmsNorm(hidden.data(), rows, d, l.inputNorm, x.data());
    if (l.deltaNet)
        l.deltaNet->forward(x.data(), rows, cache.states[size_t(index)], y.data(), observer, name);
    else
        l.attention->forward(x.data(), rows, cache.keys[size_t(index)], cache.values[size_t(index)], cache.length, cos,
            sin, y.data(), observer, name);
    observe(observer, "mixer_out_" + std::to_string(index), y.data(), rows, d);
    kernels::addInPlace(hidden.data(), y.data(), rows * d);
    kernels::rmsNorm(hidden.data(), rows, d, l.postNorm, x.data());
    l.mlp->forward(x.data(), rows, y.data(), observer, std::to_string(index));
    kernels::addInPlace(hidden.data(), y.data(), rows * d);
}

void Qwen35TextModel::forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions,
    HybridCache& cache, std::stop_token stop, const TensorObserver* observer) const
{
    const int64_t d = m_config.hidden;
    std::vector<float> cos, sin;
    rotaryTables(positions, rows, cos, sin);
    for (size_t i = 0; i < m_layers.size(); ++i) {
        if (stop.stop_requested())
            throw CancelledError();
        forwardLayer(int(i), hidden, rows, cos, sin, cache, observer);
        observe(observer, "text_layer_" + std::to_string(i), hidden.data(), rows, d);
    }
    cache.length += rows;
    kernels::rmsNorm(hidden.data(), rows, d, m_norm, hidden.data());
    observe(observer, "final_hidden", hidden.data(), rows, d);
}

void Qwen35TextModel::logits(const float* hidden, int64_t rows, float* out) const
{
    m_head.forward(hidden, rows, out);
}

} // namespace tavik::vlm
