/*
 * Runs the SigLIP encoder and then the gemma3 pooling and projection in one object. The
 * constructor reads the patch convolution in either channel layout, the position table, each
 * layer's LayerNorms and linears, the post norm, the projector's offset norm and its projection
 * transposed to linear form. forward cuts the [C, H, W] pixels into one row per patch and embeds
 * them with the positions. It then runs the pre-norm layers, checking for cancellation before
 * each, and applies the post norm. Finally it averages square cells of the patch grid down to
 * mmTokensPerImage tokens, normalises them and projects them to the text width.
 */
#include "vlm/gemma3/vision_tower.h"

#include "model/errors.h"
#include "vlm/kernels/attention.h"
#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <cmath>

namespace tavik::vlm {

namespace {

const QString kPrefix = QStringLiteral("vision_tower.vision_model.");

// For example, layerName(3, "mlp.fc1") gives "vision_tower.vision_model.encoder.layers.3.mlp.fc1".
QString layerName(int i, const char* rest)
{
    return kPrefix + QStringLiteral("encoder.layers.%1.%2").arg(i).arg(rest);
}

// Error code 7 reports a tensor whose shape the tower cannot use, with the shape found.
AppError shapeError(const QString& name, const kernels::TensorView& t)
{
    return AppError(QStringLiteral("Checkpoint"), 7,
        QStringLiteral("tensor %1 has shape %2").arg(name, QString::fromStdString(t.shapeText())));
}

} // namespace

Gemma3VisionTower::Gemma3VisionTower(const Gemma3Config& config, const Gemma3WeightReader& weights)
    : m_config(config)
{
    const auto& c = m_config.vision;
    const int64_t d = c.hidden;
    const int p = c.patchSize;
    // The position table needs one row per patch, patchesPerSide².
    const int64_t patches = int64_t(m_config.patchesPerSide()) * m_config.patchesPerSide();

    // The patch convolution is a matrix product over each patch's pixels. MLX stores its
    // kernel channels-last [out, kh, kw, C], Hugging Face as [out, C, kh, kw].
    const QString convName = kPrefix + QStringLiteral("embeddings.patch_embedding.weight");
    const kernels::TensorView conv = weights.require(convName);
    // Channels-last is [d, p, p, C] and channels-first is [d, C, p, p]; both need dim 2 to be p.
    // When p equals the channel count, both tests hold and the channels-last order is used.
    m_channelsLast = conv.rank() == 4 && conv.dim(3) == c.channels && conv.dim(1) == p;
    const bool channelsFirst = conv.rank() == 4 && conv.dim(1) == c.channels && conv.dim(3) == p;
    if (conv.dim(0) != d || !(m_channelsLast || channelsFirst) || conv.dim(2) != p)
        throw shapeError(convName, conv);
    m_patchWeight = conv;
    // The same data is read as [d, p·p·C], so forward must lay out each patch row in the order the
    // kernel was stored in.
    m_patchWeight.shape = { d, int64_t(p) * p * c.channels };
    m_patch = kernels::Linear::dense(
        m_patchWeight, weights.require(kPrefix + QStringLiteral("embeddings.patch_embedding.bias"), { d }));
    // The position embeddings are read as a bias-free [patches, d] linear whose rows forward
    // copies out with weightRows.
    m_positions = weights.linear(kPrefix + QStringLiteral("embeddings.position_embedding"), patches, d, false);

    for (int i = 0; i < c.layers; ++i) {
        Layer l;
        // SigLIP uses LayerNorm with a bias, unlike the text model's offset RMS norms.
        l.norm1 = weights.norm(layerName(i, "layer_norm1"), d, true, c.eps);
        l.norm2 = weights.norm(layerName(i, "layer_norm2"), d, true, c.eps);
        l.q = weights.linear(layerName(i, "self_attn.q_proj"), d, d, true);
        l.k = weights.linear(layerName(i, "self_attn.k_proj"), d, d, true);
        l.v = weights.linear(layerName(i, "self_attn.v_proj"), d, d, true);
        l.out = weights.linear(layerName(i, "self_attn.out_proj"), d, d, true);
        l.fc1 = weights.linear(layerName(i, "mlp.fc1"), c.intermediate, d, true);
        l.fc2 = weights.linear(layerName(i, "mlp.fc2"), d, c.intermediate, true);
        m_layers.push_back(std::move(l));
    }
    m_postNorm = weights.norm(kPrefix + QStringLiteral("post_layernorm"), d, true, c.eps);

    m_softEmbNorm = weights.offsetNorm(QStringLiteral("multi_modal_projector.mm_soft_emb_norm"), d, c.eps);
    // A bare [vision hidden, text hidden] matrix used as x @ W: transposed once into the
    // [out, in] form of a linear layer.
    const int64_t textHidden = m_config.text.hidden;
    const QString projName = QStringLiteral("multi_modal_projector.mm_input_projection_weight");
    // A ".scales" companion tensor marks a quantised projection, which the float transpose below
    // cannot handle, so it is refused with code 8.
    if (weights.contains(QStringLiteral("multi_modal_projector.mm_input_projection_weight.scales")))
        throw AppError(
            QStringLiteral("Checkpoint"), 8, QStringLiteral("%1 is quantised, which is not supported").arg(projName));
    const std::vector<float> projection = kernels::toFloats(weights.require(projName, { d, textHidden }));
    m_projectionT.resize(projection.size());
    // Element (i, j) of the stored [d, text] matrix moves to j·d + i, the [out, in] order a linear
    // layer reads.
    for (int64_t i = 0; i < d; ++i)
        for (int64_t j = 0; j < textHidden; ++j)
            m_projectionT[size_t(j * d + i)] = projection[size_t(i * textHidden + j)];
    kernels::TensorView view;
    view.dtype = kernels::DType::F32;
    view.shape = { textHidden, d };
    view.data = m_projectionT.data();
    m_projection = kernels::Linear::dense(view);
}

void Gemma3VisionTower::runLayer(const Layer& l, std::vector<float>& hidden, int64_t n) const
{
    const auto& c = m_config.vision;
    const int64_t d = c.hidden;
    // Each head's width is hidden / heads; for example, 1152 / 16 gives 72.
    const int hd = int(d / c.heads);
    std::vector<float> x(size_t(n * d)), q(x.size()), k(x.size()), v(x.size()), attended(x.size());
    kernels::layerNorm(hidden.data(), n, d, l.norm1, x.data());
    l.q.forward(x.data(), n, q.data());
    l.k.forward(x.data(), n, k.data());
    l.v.forward(x.data(), n, v.data());
    const kernels::AttentionShape shape { n, n, c.heads, c.heads, hd, false, d, d, d };
    kernels::attention(q.data(), k.data(), v.data(), shape, attended.data());
    l.out.forward(attended.data(), n, x.data());
    // Pre-norm residual: the attention output is added to the un-normalised stream, and the MLP
    // does the same below.
    kernels::addInPlace(hidden.data(), x.data(), n * d);

    kernels::layerNorm(hidden.data(), n, d, l.norm2, x.data());
    std::vector<float> mid(size_t(n * c.intermediate));
    l.fc1.forward(x.data(), n, mid.data());
    // The config chooses the tanh approximation or the exact GELU.
    if (c.tanhGelu)
        kernels::geluTanh(mid.data(), int64_t(mid.size()));
    else
        kernels::geluExact(mid.data(), int64_t(mid.size()));
    l.fc2.forward(mid.data(), n, x.data());
    kernels::addInPlace(hidden.data(), x.data(), n * d);
}

std::vector<float> Gemma3VisionTower::forward(
    const float* pixels, std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config.vision;
    const int64_t d = c.hidden;
    const int p = c.patchSize;
    const int side = m_config.patchesPerSide();
    const int64_t n = int64_t(side) * side;
    const int64_t size = c.imageSize;
    const int64_t rowLen = int64_t(p) * p * c.channels;

    // One row per patch, raster order, in the kernel's layout.
    std::vector<float> rows(size_t(n * rowLen));
    // Each task writes only its own patches' rows, so the tasks never touch the same memory.
    kernels::ThreadPool::shared().parallelFor(n, 16, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            // Patch i lies at grid row i / side and column i % side. With size 896 and p 14, side
            // is 64, and patch 65 covers pixel rows and columns 14..27 of the [C, H, W] input.
            const int64_t py = i / side, px = i % side;
            float* row = rows.data() + i * rowLen;
            for (int ch = 0; ch < c.channels; ++ch)
                for (int y = 0; y < p; ++y)
                    for (int x = 0; x < p; ++x) {
                        const float value = pixels[(ch * size + py * p + y) * size + px * p + x];
                        // The offset follows the kernel's layout: (y, x, channel) for
                        // channels-last, (channel, y, x) for channels-first.
                        const int64_t at
                            = m_channelsLast ? (int64_t(y) * p + x) * c.channels + ch : (int64_t(ch) * p + y) * p + x;
                        row[at] = value;
                    }
        }
    });
    std::vector<float> hidden(size_t(n * d));
    m_patch.forward(rows.data(), n, hidden.data());
    observe(observer, "vision_patch_embed", hidden.data(), n, d);
    std::vector<float> positions(hidden.size());
    m_positions.weightRows(0, n, positions.data());
    observe(observer, "vision_pos_embed", positions.data(), n, d);
    kernels::addInPlace(hidden.data(), positions.data(), n * d);

    for (size_t i = 0; i < m_layers.size(); ++i) {
        // Cancellation is checked before each layer, so a stop takes effect at the next layer
        // boundary.
        if (stop.stop_requested())
            throw CancelledError();
        runLayer(m_layers[i], hidden, n);
        observe(observer, "vision_layer_" + std::to_string(i), hidden.data(), n, d);
    }
    kernels::layerNorm(hidden.data(), n, d, m_postNorm, hidden.data());
    observe(observer, "vision_post_layernorm", hidden.data(), n, d);

    // Average pooling of the patch grid in square cells, raster order.
    const int pooledSide = int(std::lround(std::sqrt(double(m_config.mmTokensPerImage))));
    const int cell = side / pooledSide;
    const int64_t tokens = int64_t(pooledSide) * pooledSide;
    std::vector<float> pooled(size_t(tokens * d), 0.0f);
    const float inv = 1.0f / float(cell * cell);
    for (int64_t t = 0; t < tokens; ++t) {
        float* out = pooled.data() + t * d;
        const int64_t ty = t / pooledSide, tx = t % pooledSide;
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
                // Patch (ty·cell + y, tx·cell + x) of the grid, in raster order, holds d floats.
                const float* in = hidden.data() + ((ty * cell + y) * side + tx * cell + x) * d;
                for (int64_t j = 0; j < d; ++j)
                    out[j] += in[j];
            }
        for (int64_t j = 0; j < d; ++j)
            out[j] *= inv;
    }
    observe(observer, "mm_pooled", pooled.data(), tokens, d);
    // The pooled tokens go through the projector's (1 + w) RMS norm in place before the
    // projection.
    kernels::rmsNorm(pooled.data(), tokens, d, m_softEmbNorm, pooled.data());
    observe(observer, "mm_normed", pooled.data(), tokens, d);
    std::vector<float> out(size_t(tokens * m_config.text.hidden));
    m_projection.forward(pooled.data(), tokens, out.data());
    observe(observer, "vision_output", out.data(), tokens, m_config.text.hidden);
    return out;
}

} // namespace tavik::vlm
