/*
 * Encodes images with a SigLIP tower on the CPU. The constructor checks the checkpoint tensors and
 * views them as products. forward validates an image's patch grid and position ids. encode turns
 * pixels into patch rows, embeds them, adds position rows and runs every layer, and the
 * post-layernorm and optional average pooling finish the result. forwardFrames sends several
 * square frames through the same path without pooling. The layer buffers live in the mutable
 * m_work, are reused by every call and are borrowed by encode before the first layer, so the code
 * relies on one call at a time per tower.
 */
#include "vlm/siglip/vision_tower.h"

#include "model/errors.h"
#include "vlm/kernels/attention.h"
#include "vlm/kernels/gelu_mlp.h"
#include "vlm/kernels/thread_pool.h"

#include <algorithm>

namespace tavik::vlm {

namespace {

// The message carries the tensor's actual shape as text next to its name.
AppError shapeError(const QString& name, const kernels::TensorView& t)
{
    return AppError(QStringLiteral("Checkpoint"), 7,
        QStringLiteral("tensor %1 has shape %2").arg(name, QString::fromStdString(t.shapeText())));
}

// Problems with the image go out under VLMRuntime rather than Checkpoint, which keeps a bad input
// apart from a bad checkpoint.
AppError inputError(const QString& message)
{
    return AppError(QStringLiteral("VLMRuntime"), 4, message);
}

} // namespace

SiglipVisionTower::SiglipVisionTower(
    const SiglipVisionConfig& config, const WeightReader& weights, SiglipTowerOptions options)
    : m_config(config)
    , m_options(std::move(options))
{
    const auto& c = m_config;
    const QString& prefix = m_options.prefix;
    const int64_t d = c.hidden;
    const int p = c.patchSize;
    auto layerName
        = [&](int i, const char* rest) { return prefix + QStringLiteral("encoder.layers.%1.%2").arg(i).arg(rest); };

    // The patch convolution is a matrix product over each patch's pixels. MLX stores its
    // kernel channels-last [out, kh, kw, C], Hugging Face as [out, C, kh, kw].
    const QString convName = prefix + QStringLiteral("embeddings.patch_embedding.weight");
    const kernels::TensorView conv = weights.require(convName);
    // The two layouts differ in which axis holds the channel count and which holds the patch size:
    // [out, p, p, C] is channels-last and [out, C, p, p] is channels-first. When channels equals
    // patchSize both tests pass and the flag stays channels-last, the layout patchRows then
    // writes.
    m_channelsLast = conv.rank() == 4 && conv.dim(3) == c.channels && conv.dim(1) == p;
    const bool channelsFirst = conv.rank() == 4 && conv.dim(1) == c.channels && conv.dim(3) == p;
    // Axis 2 holds the patch size in both layouts, so one test covers it.
    if (conv.dim(0) != d || !(m_channelsLast || channelsFirst) || conv.dim(2) != p)
        throw shapeError(convName, conv);
    m_patchWeight = conv;
    // Reshaping the view to [hidden, p*p*C] turns the convolution into a dense product, e.g. 14 x
    // 14 x 3 = 588 inputs per patch. The stored element order is kept, which is why patchRows must
    // write each row in the layout detected above.
    m_patchWeight.shape = { d, int64_t(p) * p * c.channels };
    m_patch = kernels::Linear::dense(
        m_patchWeight, weights.require(prefix + QStringLiteral("embeddings.patch_embedding.bias"), { d }));
    m_patch.setBf16Inputs(m_options.bf16Inputs);
    // Older conversions quantised the position table too; it is read row by row.
    m_positions = weights.linear(prefix + QStringLiteral("embeddings.position_embedding"), c.patches(), d, false);

    // And every product of the tower, which may round its inputs to bf16, the arithmetic it
    // was trained in.
    auto linear = [&](int i, const char* name, int64_t out, int64_t in) {
        kernels::Linear l = weights.linear(layerName(i, name), out, in, true);
        // Every layer product gets the same bf16 option as the patch embedding, so one setting
        // governs the whole tower.
        l.setBf16Inputs(m_options.bf16Inputs);
        return l;
    };
    // Layers are read in index order, and a missing tensor throws from the reader, so a checkpoint
    // with fewer layers than num_hidden_layers fails here at load time.
    for (int i = 0; i < c.layers; ++i) {
        Layer l;
        l.norm1 = weights.norm(layerName(i, "layer_norm1"), d, true, c.eps);
        l.norm2 = weights.norm(layerName(i, "layer_norm2"), d, true, c.eps);
        l.q = linear(i, "self_attn.q_proj", d, d);
        l.k = linear(i, "self_attn.k_proj", d, d);
        l.v = linear(i, "self_attn.v_proj", d, d);
        l.out = linear(i, "self_attn.out_proj", d, d);
        l.fc1 = linear(i, "mlp.fc1", c.intermediate, d);
        l.fc2 = linear(i, "mlp.fc2", d, c.intermediate);
        m_layers.push_back(std::move(l));
    }
    m_postNorm = weights.norm(prefix + QStringLiteral("post_layernorm"), d, true, c.eps);
}

int64_t SiglipVisionTower::tokens() const
{
    // With pooling the token count is pooledSide squared; otherwise there is one token per patch,
    // e.g. 896 / 14 = 64 per side gives 4096.
    const int64_t side = m_options.pooledSide > 0 ? m_options.pooledSide : m_config.patchesPerSide();
    return side * side;
}

void SiglipVisionTower::runLayer(const Layer& l, std::vector<float>& hidden, int64_t frames, int64_t n) const
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    // from() guarantees that heads divides hidden, e.g. 1152 / 16 = 72 values per head.
    const int hd = int(d / c.heads);
    // Frames go through the layer a few at a time: products of a few thousand rows run
    // near the kernels' peak, and the layer's buffers stay at the size of one batch.
    constexpr int64_t kBatchRows = 3072;
    // Frames per batch is kBatchRows / n, kept between 1 and frames. With 4096 patches per frame
    // the quotient is 0 and the clamp raises it to 1. With 1024 patches it is 3 frames, or 3072
    // rows.
    const int64_t perBatch = std::clamp<int64_t>(kBatchRows / n, 1, frames);
    Workspace& w = m_work;
    // The buffers are sized for a full batch, so the last, shorter batch fits in them too.
    const size_t batchValues = size_t(perBatch * n * d);
    float* x = w.x.get(batchValues);
    float* q = w.q.get(batchValues);
    float* k = w.k.get(batchValues);
    float* v = w.v.get(batchValues);
    float* attended = w.attended.get(batchValues);
    float* mid = w.mid.get(size_t(perBatch * n * c.intermediate));
    kernels::AttentionShape shape { n, n, c.heads, c.heads, hd, false, d, d, d };
    shape.bf16Inputs = m_options.bf16Inputs;
    for (int64_t f0 = 0; f0 < frames; f0 += perBatch) {
        // rows counts only the frames left: 5 frames of 1024 in batches of 3 run 3072 rows, then
        // 2048.
        const int64_t rows = std::min(perBatch, frames - f0) * n;
        float* h = hidden.data() + f0 * n * d;
        // Pre-norm: the normalised copy goes to x, while h keeps the residual stream for the
        // addition below.
        kernels::layerNorm(h, rows, d, l.norm1, x);
        l.q.forward(x, rows, q);
        l.k.forward(x, rows, k);
        l.v.forward(x, rows, v);
        // Each frame attends to itself only; one frame has enough blocks of queries and
        // heads for every thread.
        for (int64_t at = 0; at < rows * d; at += n * d)
            kernels::attention(q + at, k + at, v + at, shape, attended + at);
        // x is free again once q, k and v are made, so it takes the output projection.
        l.out.forward(attended, rows, x);
        kernels::addInPlace(h, x, rows * d);

        // This is the second residual branch over h, using norm2, fc1 and fc2, with the GELU form
        // chosen by the config's tanhGelu.
        kernels::addGeluMlp({ l.norm2, l.fc1, l.fc2, c.tanhGelu }, h, rows, x, mid, x);
    }
}

// One row per patch, raster order, in the kernel's layout.
void SiglipVisionTower::patchRows(const float* pixels, int height, int width, int rows, int columns, float* out) const
{
    const int p = m_config.patchSize;
    const int channels = m_config.channels;
    const int64_t n = int64_t(rows) * columns;
    const int64_t rowLen = int64_t(p) * p * channels;
    // Patches are split over the shared pool in chunks of at least 16. Each patch writes only its
    // own output row, so no two pieces touch the same memory.
    kernels::ThreadPool::shared().parallelFor(n, 16, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            // Patch i sits at grid row i / columns and column i % columns; with 64 columns, patch
            // 130 is row 2, column 2.
            const int64_t py = i / columns, px = i % columns;
            float* row = out + i * rowLen;
            for (int ch = 0; ch < channels; ++ch)
                for (int y = 0; y < p; ++y)
                    for (int x = 0; x < p; ++x) {
                        // The input is planar [C, height, width]: the channel plane, then pixel
                        // row py*p+y, then column px*p+x. Pixels past the last whole patch are
                        // never indexed.
                        const float value = pixels[(int64_t(ch) * height + py * p + y) * width + px * p + x];
                        const int64_t at
                            = m_channelsLast ? (int64_t(y) * p + x) * channels + ch : (int64_t(ch) * p + y) * p + x;
                        row[at] = value;
                    }
        }
    });
}

// Average pooling of the side x side grid in square cells, raster order.
std::vector<float> SiglipVisionTower::pool(const std::vector<float>& hidden, int side) const
{
    const int64_t d = m_config.hidden;
    const int pooledSide = m_options.pooledSide;
    // cell is the side of each square block. forward has already required that pooledSide divides
    // side, so with side 64 and pooledSide 16, cell is 4 and each token averages 16 patches.
    const int cell = side / pooledSide;
    const int64_t tokens = int64_t(pooledSide) * pooledSide;
    std::vector<float> pooled(size_t(tokens * d), 0.0f);
    const float inv = 1.0f / float(cell * cell);
    for (int64_t t = 0; t < tokens; ++t) {
        float* out = pooled.data() + t * d;
        const int64_t ty = t / pooledSide, tx = t % pooledSide;
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
                // This reads patch (ty*cell+y, tx*cell+x) of the side-wide grid, one row of d
                // values per patch.
                const float* in = hidden.data() + ((ty * cell + y) * side + tx * cell + x) * d;
                for (int64_t j = 0; j < d; ++j)
                    out[j] += in[j];
            }
        for (int64_t j = 0; j < d; ++j)
            out[j] *= inv;
    }
    return pooled;
}

std::vector<float> SiglipVisionTower::forward(
    const ProcessedImage& image, std::stop_token stop, const TensorObserver* observer) const
{
    const int64_t side = m_config.imageSize, channels = m_config.channels;
    // Both the shape vector and the value count must match [C, imageSize, imageSize] before the
    // raw pointer goes on to the square-size forward.
    if (image.shape != std::vector<int64_t> { channels, side, side }
        || int64_t(image.pixels.size()) != channels * side * side)
        throw inputError(QStringLiteral("the image is not %1 x %1 pixels in %2 channels").arg(side).arg(channels));
    return forward(image.pixels.data(), std::move(stop), observer);
}

std::vector<float> SiglipVisionTower::encode(const float* pixels, int64_t frames, int height, int width,
    const std::vector<int64_t>& ids, std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    // Integer division drops the partial patches on the right and bottom edges.
    const int rows = height / c.patchSize, columns = width / c.patchSize;
    const int64_t n = int64_t(rows) * columns;
    const int64_t total = frames * n;
    const int64_t rowLen = int64_t(c.patchSize) * c.patchSize * c.channels;
    const int64_t frameValues = int64_t(c.channels) * height * width;

    std::vector<float> hidden(size_t(total * d));
    // The patches and the position rows go through layer buffers that are free until the
    // first layer: fresh vectors would cost a page fault per 4 KB on every image.
    Workspace& w = m_work;
    // mid holds the patch rows only until m_patch.forward has read them; the layers overwrite it
    // later.
    float* patchRowsIn = w.mid.get(size_t(total * rowLen));
    for (int64_t f = 0; f < frames; ++f)
        patchRows(pixels + f * frameValues, height, width, rows, columns, patchRowsIn + f * n * rowLen);
    m_patch.forward(patchRowsIn, total, hidden.data());
    observe(observer, "vision_patch_embed", hidden.data(), total, d);
    // attended holds one frame's position rows. All frames use the same ids, so this single copy
    // is added to every frame.
    float* positions = w.attended.get(size_t(n * d));
    // Empty ids read table rows 0 to n-1 in one call; otherwise each patch fetches the row named
    // by its id.
    if (ids.empty()) {
        m_positions.weightRows(0, n, positions);
    } else {
        for (int64_t i = 0; i < n; ++i)
            m_positions.weightRows(ids[size_t(i)], ids[size_t(i)] + 1, positions + i * d);
    }
    // The positions are copied out for every frame only when an observer is set, so the observer
    // sees the same [total, d] shape as the other stages.
    if (observer && *observer) {
        std::vector<float> shown(hidden.size());
        for (int64_t f = 0; f < frames; ++f)
            std::copy_n(positions, n * d, shown.begin() + f * n * d);
        observe(observer, "vision_pos_embed", shown.data(), total, d);
    }
    for (int64_t f = 0; f < frames; ++f)
        kernels::addInPlace(hidden.data() + f * n * d, positions, n * d);

    for (size_t i = 0; i < m_layers.size(); ++i) {
        // Cancellation is checked before each layer, so a stop takes effect within one layer's
        // work, and the partial hidden state is dropped along with the exception.
        if (stop.stop_requested())
            throw CancelledError();
        runLayer(m_layers[i], hidden, frames, n);
        observe(observer, "vision_layer_" + std::to_string(i), hidden.data(), total, d);
    }
    return hidden;
}

std::vector<float> SiglipVisionTower::forwardFrames(
    const float* pixels, int64_t frames, std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    const int side = c.patchesPerSide();
    std::vector<int64_t> ids;
    // Every frame is full size, so the id function is asked for a side x side grid, and its answer
    // serves all frames.
    if (m_options.positionIds)
        ids = m_options.positionIds(side, side, side);
    std::vector<float> hidden = encode(pixels, frames, c.imageSize, c.imageSize, ids, std::move(stop), observer);
    const int64_t rows = frames * side * side;
    // The post-layernorm runs in place over the rows of all frames at once.
    kernels::layerNorm(hidden.data(), rows, c.hidden, m_postNorm, hidden.data());
    observe(observer, "vision_post_layernorm", hidden.data(), rows, c.hidden);
    return hidden;
}

std::vector<float> SiglipVisionTower::forward(
    const float* pixels, int height, int width, std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    const int side = c.patchesPerSide();
    const int rows = height / c.patchSize, columns = width / c.patchSize;
    const int64_t n = int64_t(rows) * columns;
    // n is zero when either side of the image is shorter than one patch.
    if (n <= 0)
        throw inputError(QStringLiteral("the image is smaller than one patch"));

    // Which table row each patch reads: a full grid reads the table in order.
    std::vector<int64_t> ids;
    if (m_options.positionIds) {
        // There must be one id per patch, and each id must index the side x side table, e.g. below
        // 4096 for 64 x 64, because encode reads m_positions rows by these ids directly.
        ids = m_options.positionIds(rows, columns, side);
        if (int64_t(ids.size()) != n
            || std::any_of(ids.begin(), ids.end(), [&](int64_t id) { return id < 0 || id >= c.patches(); }))
            throw inputError(
                QStringLiteral("the position ids of a %1 x %2 patch grid are not usable").arg(rows).arg(columns));
    } else if (rows != side || columns != side) {
        // Without an id function, patch i reads row i, so only the full grid is accepted.
        throw inputError(QStringLiteral("the image is not %1 x %1 pixels").arg(c.imageSize));
    }
    // Pooling is defined only for the full grid cut into whole cells: side 64 pools to 16 but not
    // to 12.
    if (m_options.pooledSide > 0 && (rows != side || columns != side || side % m_options.pooledSide != 0))
        throw inputError(QStringLiteral("a %1 x %2 patch grid does not pool to %3 x %3 tokens")
                             .arg(rows)
                             .arg(columns)
                             .arg(m_options.pooledSide));

    std::vector<float> hidden = encode(pixels, 1, height, width, ids, std::move(stop), observer);
    kernels::layerNorm(hidden.data(), n, d, m_postNorm, hidden.data());
    observe(observer, "vision_post_layernorm", hidden.data(), n, d);
    // Without pooling, every patch after the post-layernorm is returned as a token.
    if (m_options.pooledSide <= 0)
        return hidden;
    std::vector<float> pooled = pool(hidden, side);
    observe(observer, "mm_pooled", pooled.data(), tokens(), d);
    return pooled;
}

} // namespace tavik::vlm
