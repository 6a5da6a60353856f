/*
 * Runs the qwen3_vl vision tower on one image's patch rows and returns its merged tokens plus one
 * deepstack output per listed block. The constructor folds the temporal convolution kernel into
 * one frame and reads the position table, the blocks and the mergers; forward embeds the first
 * frame of each patch row, adds the resampled position table, runs every block with 2-D rotary
 * attention, merges after each listed block and ends with the main merger. All scratch memory
 * lives in one mutable workspace, so one tower runs one image at a time.
 */
#include "vlm/qwen3vl/vision_tower.h"

#include "model/errors.h"
#include "vlm/kernels/attention.h"
#include "vlm/kernels/gelu_mlp.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/qwen3vl/vision_rotary.h"

#include <algorithm>
#include <cmath>

namespace tavik::vlm {

namespace {

QString blockName(int i, const char* rest)
{
    return QStringLiteral("vision_tower.blocks.%1.%2").arg(i).arg(rest);
}

// The tower's products may round their inputs to bf16, the arithmetic it was trained in.
void allowBf16(kernels::Linear& l)
{
    l.setBf16Inputs(true);
}

void checkStop(const std::stop_token& stop)
{
    // Polled before each block and before the final merge, so a cancel takes effect within one
    // block.
    if (stop.stop_requested())
        throw CancelledError();
}

} // namespace

Qwen3VLVisionTower::Qwen3VLVisionTower(const Qwen3VLConfig& config, const Qwen3VLWeightReader& weights)
    : m_config(config.vision)
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    const int p = c.patchSize;
    const int t = c.temporalPatchSize;
    const int ch = c.inChannels;

    // The convolution sees the same still frame T times, so its kernel is summed over time
    // once here and applied to one frame. MLX stores it channels-last [out, T, kh, kw, C],
    // Hugging Face as [out, C, T, kh, kw].
    const kernels::TensorView conv = weights.require(QStringLiteral("vision_tower.patch_embed.proj.weight"));
    // Channels-last is recognised by a rank-5 shape ending in the channel count; anything else is
    // checked against the [out, C, T, kh, kw] form.
    const bool channelsLast = conv.rank() == 5 && conv.dim(4) == ch;
    const std::vector<int64_t> expected
        = channelsLast ? std::vector<int64_t> { d, t, p, p, ch } : std::vector<int64_t> { d, ch, t, p, p };
    if (conv.shape != expected)
        throw AppError(QStringLiteral("Checkpoint"), 7,
            QStringLiteral("tensor vision_tower.patch_embed.proj.weight has shape %1")
                .arg(QString::fromStdString(conv.shapeText())));
    const std::vector<float> raw = kernels::toFloats(conv);
    m_patchWeight.assign(size_t(d) * ch * p * p, 0.0f);
    // Summing over f folds the time slices: with T 2 the kernel at (o, c3, y, x) is the stored
    // value at f 0 plus that at f 1, so one frame times the sum equals two equal frames times the
    // kernel.
    for (int64_t o = 0; o < d; ++o)
        for (int f = 0; f < t; ++f)
            for (int c3 = 0; c3 < ch; ++c3)
                for (int y = 0; y < p; ++y)
                    for (int x = 0; x < p; ++x) {
                        const size_t src = channelsLast ? size_t((((o * t + f) * p + y) * p + x) * ch + c3)
                                                        : size_t((((o * ch + c3) * t + f) * p + y) * p + x);
                        // The destination is [out, C, p, p], the same order as the [C, p, p] rows
                        // forward gathers into firstFrame.
                        m_patchWeight[size_t(((o * ch + c3) * p + y) * p + x)] += raw[src];
                    }
    if (auto bias = weights.find(QStringLiteral("vision_tower.patch_embed.proj.bias")))
        m_patchBias = kernels::toFloats(*bias);
    else
        m_patchBias.assign(size_t(d), 0.0f);

    // The table holds side x side entries, so 2304 entries give side 48; the root is rounded
    // before the exact square check.
    m_positionSide = int(std::lround(std::sqrt(double(c.positionEmbeddings))));
    if (m_positionSide * m_positionSide != c.positionEmbeddings)
        throw AppError(QStringLiteral("Checkpoint"), 8,
            QStringLiteral("num_position_embeddings %1 is not a square").arg(c.positionEmbeddings));
    // Older conversions quantised the whole tower, this table included: it is then read
    // like a quantised embedding and widened once (it is small).
    if (weights.find(QStringLiteral("vision_tower.pos_embed.scales"))) {
        const kernels::Linear table
            = weights.linear(QStringLiteral("vision_tower.pos_embed"), c.positionEmbeddings, d, false);
        m_positionValues.resize(size_t(c.positionEmbeddings * d));
        // The rows are widened into m_positionValues and the view points at that storage, so the
        // vector must not be resized after this.
        table.weightRows(0, c.positionEmbeddings, m_positionValues.data());
        m_positionTable
            = kernels::TensorView { kernels::DType::F32, { c.positionEmbeddings, d }, m_positionValues.data() };
    } else {
        // Otherwise the view reads the stored tensor in its own type, and positionEmbedding widens
        // each entry as it reads it.
        m_positionTable = weights.require(QStringLiteral("vision_tower.pos_embed.weight"), { c.positionEmbeddings, d });
    }

    for (int i = 0; i < c.depth; ++i) {
        Block b;
        b.norm1 = weights.norm(blockName(i, "norm1"), d, true, 1e-6f);
        b.norm2 = weights.norm(blockName(i, "norm2"), d, true, 1e-6f);
        // One fused product yields q, k and v side by side in each 3d-wide row, which runBlock
        // addresses at offsets 0, d and 2d.
        b.qkv = weights.linear(blockName(i, "attn.qkv"), 3 * d, d, true);
        b.proj = weights.linear(blockName(i, "attn.proj"), d, d, true);
        b.fc1 = weights.linear(blockName(i, "mlp.linear_fc1"), c.intermediate, d, true);
        b.fc2 = weights.linear(blockName(i, "mlp.linear_fc2"), d, c.intermediate, true);
        for (kernels::Linear* l : { &b.qkv, &b.proj, &b.fc1, &b.fc2 })
            allowBf16(*l);
        m_blocks.push_back(std::move(b));
    }
    m_merger = readMerger(weights, QStringLiteral("vision_tower.merger"), false);
    // Merger j serves deepstackIndexes[j], in list order.
    for (size_t j = 0; j < c.deepstackIndexes.size(); ++j)
        m_deepstack.push_back(
            readMerger(weights, QStringLiteral("vision_tower.deepstack_merger_list.%1").arg(j), true));
}

Qwen3VLVisionTower::Merger Qwen3VLVisionTower::readMerger(
    const Qwen3VLWeightReader& weights, const QString& prefix, bool afterGrouping) const
{
    // Each merged token concatenates merge x merge patch states: hidden 1024 and merge 2 give a
    // width of 4096.
    const int64_t grouped = int64_t(m_config.hidden) * m_config.mergeSize * m_config.mergeSize;
    Merger m;
    m.normAfterGrouping = afterGrouping;
    // The main merger normalises each patch over hidden before grouping; a deepstack merger
    // normalises the whole grouped row.
    m.norm = weights.norm(prefix + QStringLiteral(".norm"), afterGrouping ? grouped : m_config.hidden, true, 1e-6f);
    m.fc1 = weights.linear(prefix + QStringLiteral(".linear_fc1"), grouped, grouped, true);
    m.fc2 = weights.linear(prefix + QStringLiteral(".linear_fc2"), m_config.outHidden, grouped, true);
    allowBf16(m.fc1);
    allowBf16(m.fc2);
    return m;
}

std::vector<float> Qwen3VLVisionTower::merge(const Merger& merger, const float* hidden, int64_t patches) const
{
    const int64_t d = m_config.hidden;
    const int64_t group = m_config.mergeSize * m_config.mergeSize;
    // patches is a multiple of merge squared, since forward rejects grids that do not split into
    // merge blocks.
    const int64_t tokens = patches / group;
    // Patches of one merge block are consecutive rows, so [patches, d] is [tokens, group * d].
    Workspace& w = m_work;
    float* x = w.x.get(size_t(patches * d));
    if (merger.normAfterGrouping)
        kernels::layerNorm(hidden, tokens, group * d, merger.norm, x);
    else
        kernels::layerNorm(hidden, patches, d, merger.norm, x);
    const int64_t inner = tokens * group * d;
    float* mid = w.mid.get(size_t(inner));
    merger.fc1.forward(x, tokens, mid);
    // Exact GELU between the two products, whatever the blocks' tanhGelu setting.
    kernels::geluExact(mid, inner);
    // A fresh vector rather than a workspace buffer, because the result outlives the call while
    // the workspace is reused by the next block.
    std::vector<float> out(size_t(tokens * m_config.outHidden));
    merger.fc2.forward(mid, tokens, out.data());
    return out;
}

void Qwen3VLVisionTower::positionEmbedding(int gridT, int gridH, int gridW, float* out) const
{
    const int64_t d = m_config.hidden;
    const int side = m_positionSide;
    const int m = m_config.mergeSize;
    // Bilinear resampling of the side x side table to the patch grid, corners aligned.
    auto axis = [side](int n, std::vector<int>& lo, std::vector<int>& hi, std::vector<float>& frac) {
        lo.resize(n);
        hi.resize(n);
        frac.resize(n);
        for (int i = 0; i < n; ++i) {
            // Corners aligned: with side 48 and n 24, i 23 maps to 47 and i 1 to 47 / 23, about
            // 2.04, so lo 2, hi 3 and frac 0.04. A one-patch axis samples entry 0.
            const float pos = n == 1 ? 0.0f : float(i) * float(side - 1) / float(n - 1);
            lo[i] = std::min(int(pos), side - 1);
            // hi is clamped so the last sample, at exactly side - 1 with frac 0, reads no entry
            // past the table.
            hi[i] = std::min(lo[i] + 1, side - 1);
            frac[i] = pos - float(lo[i]);
        }
    };
    std::vector<int> hLo, hHi, wLo, wHi;
    std::vector<float> hF, wF;
    axis(gridH, hLo, hHi, hF);
    axis(gridW, wLo, wHi, wF);

    const int64_t perFrame = int64_t(gridH) * gridW;
    const int blocksW = gridW / m;
    // Each patch of one frame is interpolated once, in chunks of 16, and written to every frame;
    // each chunk has its own four corner buffers.
    kernels::ThreadPool::shared().parallelFor(perFrame, 16, [&](int64_t i0, int64_t i1) {
        std::vector<float> a(static_cast<size_t>(d)), b(static_cast<size_t>(d)), c(static_cast<size_t>(d)),
            e(static_cast<size_t>(d));
        for (int64_t i = i0; i < i1; ++i) {
            // The same merge-block order as the rotary tables and the pixel rows, so position i
            // matches patch row i.
            const int64_t block = i / (m * m);
            const int inBlock = int(i % (m * m));
            const int y = int(block / blocksW) * m + inBlock / m;
            const int x = int(block % blocksW) * m + inBlock % m;
            kernels::widen(m_positionTable, (int64_t(hLo[y]) * side + wLo[x]) * d, d, a.data());
            kernels::widen(m_positionTable, (int64_t(hLo[y]) * side + wHi[x]) * d, d, b.data());
            kernels::widen(m_positionTable, (int64_t(hHi[y]) * side + wLo[x]) * d, d, c.data());
            kernels::widen(m_positionTable, (int64_t(hHi[y]) * side + wHi[x]) * d, d, e.data());
            const float dh = hF[y], dw = wF[x];
            // The four weights sum to 1: at dh 0.25 and dw 0.5 they are 0.375, 0.375, 0.125 and
            // 0.125.
            const float w00 = (1 - dh) * (1 - dw), w01 = (1 - dh) * dw, w10 = dh * (1 - dw), w11 = dh * dw;
            for (int t = 0; t < gridT; ++t) {
                float* o = out + (t * perFrame + i) * d;
                for (int64_t k = 0; k < d; ++k)
                    o[k] = w00 * a[k] + w01 * b[k] + w10 * c[k] + w11 * e[k];
            }
        }
    });
}

void Qwen3VLVisionTower::rotaryTables(
    int gridT, int gridH, int gridW, std::vector<float>& cos, std::vector<float>& sin) const
{
    visionRotaryTables(gridT, gridH, gridW, m_config.hidden / m_config.heads, m_config.mergeSize, cos, sin);
}

void Qwen3VLVisionTower::runBlock(
    const Block& b, float* hidden, int64_t n, const std::vector<float>& cos, const std::vector<float>& sin) const
{
    const int64_t d = m_config.hidden;
    const int heads = m_config.heads;
    const int hd = int(d / heads);
    Workspace& w = m_work;
    float* x = w.x.get(size_t(n * d));
    kernels::layerNorm(hidden, n, d, b.norm1, x);
    float* qkv = w.qkv.get(size_t(n * 3 * d));
    b.qkv.forward(x, n, qkv);
    // Rotary goes on q at offset 0 and k at offset d inside the fused rows of stride 3d; v is left
    // unrotated.
    kernels::applyRotary(qkv, n, heads, hd, 3 * d, cos.data(), sin.data());
    kernels::applyRotary(qkv + d, n, heads, hd, 3 * d, cos.data(), sin.data());
    // Queries and keys both span all n patches of the image.
    kernels::AttentionShape shape { n, n, heads, heads, hd, false, 3 * d, 3 * d, d };
    shape.bf16Inputs = true;
    // x takes the attention output; its normed input is no longer needed after the qkv product.
    kernels::attention(qkv, qkv + d, qkv + 2 * d, shape, x);
    float* y = w.y.get(size_t(n * d));
    b.proj.forward(x, n, y);
    kernels::addInPlace(hidden, y, n * d);

    float* mid = w.mid.get(size_t(n * m_config.intermediate));
    // The MLP half of the block, with norm2 and the config's GELU choice, reuses x, mid and y as
    // scratch.
    kernels::addGeluMlp({ b.norm2, b.fc1, b.fc2, m_config.tanhGelu }, hidden, n, x, mid, y);
}

Qwen3VLVisionTower::Output Qwen3VLVisionTower::forward(
    const float* pixelRows, int gridT, int gridH, int gridW, std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    const int m = c.mergeSize;
    // Empty grids and grids that do not split into whole m x m blocks are rejected, since the
    // block-order indexing and the mergers assume whole blocks.
    if (gridT <= 0 || gridH <= 0 || gridW <= 0 || gridH % m != 0 || gridW % m != 0)
        throw AppError(QStringLiteral("VLMRuntime"), 2,
            QStringLiteral("the image grid %1 x %2 does not split into merge blocks").arg(gridH).arg(gridW));
    const int64_t d = c.hidden;
    const int p = c.patchSize;
    const int t = c.temporalPatchSize;
    const int64_t n = int64_t(gridT) * gridH * gridW;
    const int64_t frame = int64_t(p) * p;
    // Each pixel row holds C channels of T frames of p x p values, channel first: [C, T, p * p].
    const int64_t rowSize = c.inChannels * t * frame;

    // Patch embedding from the first frame of every row.
    auto& pool = kernels::ThreadPool::shared();
    // The image's own buffers come from the workspace too: fresh ones would cost a page
    // fault per 4 KB of them on every image.
    Workspace& w = m_work;
    float* firstFrame = w.frames.get(size_t(n * c.inChannels * frame));
    // Only frame 0 of each channel is copied, because the constructor already summed the kernel
    // over the T frames.
    pool.parallelFor(n, 64, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i)
            for (int ch = 0; ch < c.inChannels; ++ch)
                std::copy_n(
                    pixelRows + i * rowSize + ch * t * frame, frame, firstFrame + (i * c.inChannels + ch) * frame);
    });
    float* hidden = w.hidden.get(size_t(n * d));
    // [n, C * p * p] times the transposed [d, C * p * p] weight gives [n, d].
    kernels::matMulTransposed(firstFrame, m_patchWeight.data(), n, d, c.inChannels * frame, hidden);
    // The bias in one loop of the pool, not one per patch.
    pool.parallelFor(n, 64, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i)
            for (int64_t j = 0; j < d; ++j)
                hidden[i * d + j] += m_patchBias[size_t(j)];
    });
    observe(observer, "vision_patch_embed", hidden, n, d);

    float* pos = w.frames.get(size_t(n * d)); // the frames are done with
    positionEmbedding(gridT, gridH, gridW, pos);
    observe(observer, "vision_pos_embed", pos, n, d);
    kernels::addInPlace(hidden, pos, n * d);

    std::vector<float> cos, sin;
    rotaryTables(gridT, gridH, gridW, cos, sin);

    Output out;
    // n is a multiple of m * m after the grid check: 1 x 28 x 40 with m 2 gives 280 tokens.
    out.tokens = n / (m * m);
    out.deepstack.resize(m_deepstack.size());
    for (int i = 0; i < c.depth; ++i) {
        checkStop(stop);
        runBlock(m_blocks[size_t(i)], hidden, n, cos, sin);
        observe(observer, "vision_block_" + std::to_string(i), hidden, n, d);
        // Output j comes from the states right after block deepstackIndexes[j], through merger j;
        // an index no block reaches leaves output j empty.
        for (size_t j = 0; j < c.deepstackIndexes.size(); ++j)
            if (c.deepstackIndexes[j] == i)
                out.deepstack[j] = merge(m_deepstack[j], hidden, n);
    }
    checkStop(stop);
    out.embeddings = merge(m_merger, hidden, n);
    observe(observer, "vision_output", out.embeddings.data(), out.tokens, c.outHidden);
    for (size_t j = 0; j < out.deepstack.size(); ++j)
        observe(observer, "deepstack_" + std::to_string(j), out.deepstack[j].data(), out.tokens, c.outHidden);
    return out;
}

} // namespace tavik::vlm
