/*
 * Runs the Gemma decoder over new rows on top of a key-value cache. For each call, forward builds
 * the rotary tables and key ranges of both layer kinds once. Each layer picks its kind and attends
 * over exactly those key ranges, with optional score soft-capping, and the cache length advances
 * only after all layers. The constructor loads per-layer norms in the layout the config chooses,
 * and logits applies the optional final soft cap.
 */
#include "vlm/gemma3/text_model.h"

#include "vlm/decoder/layer_stack.h"
#include "vlm/kernels/ranged_attention.h"

#include <algorithm>
#include <cmath>

namespace tavik::vlm {

namespace {

// cos and sin [rows, hd] of positions past.. with rotate_half pairing.
void ropeTables(int64_t past, int64_t rows, int hd, const Gemma3Config::Rope& rope, std::vector<float>& cos,
    std::vector<float>& sin)
{
    // Dimensions i and i + half share one angle, which is the rotate_half pairing. The angle is
    // (position / factor) · theta^(−2i/hd); with hd 256 and theta 10000, i = 64 gives position /
    // 100.
    const int half = hd / 2;
    cos.resize(size_t(rows * hd));
    sin.resize(cos.size());
    for (int64_t r = 0; r < rows; ++r) {
        // Linear scaling divides the position; with factor 8, position 800 rotates like position
        // 100.
        const double position = double(past + r) / rope.factor;
        for (int i = 0; i < half; ++i) {
            const double angle = position * std::pow(rope.theta, -2.0 * i / hd);
            const float c = float(std::cos(angle)), s = float(std::sin(angle));
            cos[size_t(r * hd + i)] = cos[size_t(r * hd + i + half)] = c;
            sin[size_t(r * hd + i)] = sin[size_t(r * hd + i + half)] = s;
        }
    }
}

} // namespace

Gemma3TextModel::Gemma3TextModel(const GemmaTextConfig& config, const WeightReader& weights)
    : AttentionDecoder(
        { config.hidden, config.heads, config.kvHeads, config.headDim, config.intermediate, MlpActivation::GeluTanh },
        config.vocab)
    , m_config(config)
{
    m_embedScale = config.embedScale();
    const auto& c = m_config;
    // With sandwich norms, each layer reads four norms. Otherwise post_attention_layernorm is
    // loaded as the MLP's input norm and no output norms are set.
    loadLayers(weights, c.layers, false, [&](DecoderLayerWeights& l, const QString& p) {
        l.inputNorm = weights.offsetNorm(p + QStringLiteral(".input_layernorm"), c.hidden, c.eps);
        if (c.sandwichNorms) {
            l.attentionOutNorm = weights.offsetNorm(p + QStringLiteral(".post_attention_layernorm"), c.hidden, c.eps);
            l.mlpNorm = weights.offsetNorm(p + QStringLiteral(".pre_feedforward_layernorm"), c.hidden, c.eps);
            l.mlpOutNorm = weights.offsetNorm(p + QStringLiteral(".post_feedforward_layernorm"), c.hidden, c.eps);
        } else {
            l.mlpNorm = weights.offsetNorm(p + QStringLiteral(".post_attention_layernorm"), c.hidden, c.eps);
        }
        if (c.qkNorm) {
            l.qNorm = weights.offsetNorm(p + QStringLiteral(".self_attn.q_norm"), c.headDim, c.eps);
            l.kNorm = weights.offsetNorm(p + QStringLiteral(".self_attn.k_norm"), c.headDim, c.eps);
        }
    });
    m_norm = weights.offsetNorm(QStringLiteral("language_model.model.norm"), c.hidden, c.eps);
    m_ends = EmbeddingHead::load(weights, c.vocab, c.hidden, c.tiedEmbeddings);
}

// A global query at position p sees keys [0, p + 1); a sliding one sees [p − window + 1, p + 1).
// For example, window 4096 at p = 5000 gives [905, 5001). A query inside span [b, e) is widened to
// [min(begin, b), max(end, min(e, past + rows))). So with span [10, 266) in a 300-row prompt, the
// query at p = 10 ends at 266, never beyond the rows that exist.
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

void Gemma3TextModel::forward(std::vector<float>& hidden, int64_t rows, Cache& cache, const Spans& bidirectional,
    std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    // The new rows take positions past .. past + rows − 1.
    const int64_t past = cache.length;
    // Sliding and global layers differ in their rotary base and in the keys they see; the
    // tables and ranges of each kind serve all its layers.
    struct Kind {
        std::vector<float> cos, sin;
        std::vector<int64_t> begin, end;
    } kinds[2];
    // A bool indexes the array: kinds[0] holds the global tables and ranges, kinds[1] the sliding
    // ones.
    for (const bool sliding : { false, true }) {
        Kind& k = kinds[sliding];
        ropeTables(past, rows, c.headDim, sliding ? c.localRope : c.globalRope, k.cos, k.sin);
        keyRanges(past, rows, sliding, c.slidingWindow, bidirectional, k.begin, k.end);
    }
    // Scores are scaled by 1/√queryPreAttnScalar rather than by the head size; 256 gives 1/16. A
    // missing score cap is passed as 0.0.
    const float scale = float(1.0 / std::sqrt(c.queryPreAttnScalar));
    const float softcap = c.attnLogitSoftcap.value_or(0.0f);
    runLayerStack(layerCount(), hidden.data(), rows, c.hidden, m_norm, stop, observer, [&](int i) {
        // c.sliding is indexed by layer, so it must have an entry for every layer.
        const Kind& k = kinds[c.sliding[size_t(i)] ? 1 : 0];
        const AttentionFunction attend = [&](const float* q, const float* keys, const float* values,
                                             const kernels::AttentionShape& shape, float* out) {
            kernels::rangedAttention(q, keys, values, shape, scale, k.begin.data(), k.end.data(), out, softcap);
        };
        runLayer(i, hidden, rows, k.cos.data(), k.sin.data(), cache, attend);
    });
    // The length advances once, after every layer, so all layers use tables and ranges built from
    // the same past.
    cache.length += rows;
}

void Gemma3TextModel::logits(const float* hidden, int64_t rows, float* out) const
{
    m_ends.logits(hidden, rows, out);
    // Each score becomes cap · tanh(score / cap); with cap 30, a score of 60 becomes about 28.9.
    if (const auto cap = m_config.finalLogitSoftcap) {
        const int64_t n = rows * m_config.vocab;
        for (int64_t i = 0; i < n; ++i)
            out[i] = std::tanh(out[i] / *cap) * *cap;
    }
}

} // namespace tavik::vlm
