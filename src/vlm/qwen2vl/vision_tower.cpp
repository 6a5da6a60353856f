/*
 * Runs the vision tower over one image's patch rows. Patches are embedded and given 2-D rotary
 * tables. When windows are supplied, the patches are reordered merge unit by merge unit into
 * window order. Each block attends per frame or per window and adds its attention and MLP outputs
 * into the residual. The merger normalises the patches and projects every merge unit to one token,
 * and windowed results are scattered back to merge-block order. Blocks and merger share the
 * mutable m_work buffers.
 */
#include "vlm/qwen2vl/vision_tower.h"

#include "model/errors.h"
#include "vlm/kernels/attention.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/kernels/vector_math.h"
#include "vlm/qwen3vl/vision_rotary.h"

#include <algorithm>

namespace tavik::vlm {

namespace {

QString blockName(int i, const char* rest)
{
    return QStringLiteral("vision_tower.blocks.%1.%2").arg(i).arg(rest);
}

void checkStop(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw CancelledError();
}

} // namespace

// Each unit is unitFloats contiguous floats. With order {2, 0, 1}, out receives unit 2, then unit
// 0, then unit 1, and scatterUnits with the same order writes them back to 2, 0 and 1.
void gatherUnits(const float* in, const std::vector<int64_t>& order, int64_t unitFloats, float* out)
{
    kernels::ThreadPool::shared().parallelFor(int64_t(order.size()), 16, [&](int64_t j0, int64_t j1) {
        for (int64_t j = j0; j < j1; ++j)
            std::copy_n(in + order[size_t(j)] * unitFloats, unitFloats, out + j * unitFloats);
    });
}

void scatterUnits(const float* in, const std::vector<int64_t>& order, int64_t unitFloats, float* out)
{
    kernels::ThreadPool::shared().parallelFor(int64_t(order.size()), 16, [&](int64_t j0, int64_t j1) {
        for (int64_t j = j0; j < j1; ++j)
            std::copy_n(in + j * unitFloats, unitFloats, out + order[size_t(j)] * unitFloats);
    });
}

Qwen2VLVisionTower::Qwen2VLVisionTower(const Qwen2VLConfig::Vision& config, const Qwen3VLWeightReader& weights)
    : m_config(config)
    , m_patchEmbedding(weights, QStringLiteral("vision_tower.patch_embed.proj"), config.hidden, config.inChannels,
          config.temporalPatchSize, config.patchSize)
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    // LayerNorm carries a bias; the RMSNorm used when rmsNorm is set does not.
    const bool normBias = !c.rmsNorm;
    // The tower's products may round their inputs to bf16, the arithmetic it was trained in.
    auto linear = [&](const QString& name, int64_t out, int64_t in) {
        kernels::Linear l = weights.linear(name, out, in, true);
        l.setBf16Inputs(true);
        return l;
    };
    for (int i = 0; i < c.depth; ++i) {
        Block b;
        b.norm1 = weights.norm(blockName(i, "norm1"), d, normBias, 1e-6f);
        b.norm2 = weights.norm(blockName(i, "norm2"), d, normBias, 1e-6f);
        b.qkv = linear(blockName(i, "attn.qkv"), 3 * d, d);
        b.proj = linear(blockName(i, "attn.proj"), d, d);
        // Only one MLP's linears are loaded. The other set stays default-constructed, and runBlock
        // never touches it because it chooses by the same gatedMlp flag.
        if (c.gatedMlp) {
            b.gate = linear(blockName(i, "mlp.gate_proj"), c.intermediate, d);
            b.up = linear(blockName(i, "mlp.up_proj"), c.intermediate, d);
            b.down = linear(blockName(i, "mlp.down_proj"), d, c.intermediate);
        } else {
            b.fc1 = linear(blockName(i, "mlp.fc1"), c.intermediate, d);
            b.fc2 = linear(blockName(i, "mlp.fc2"), d, c.intermediate);
        }
        m_blocks.push_back(std::move(b));
    }
    // Each token's merger input is one merge unit's patches side by side. With hidden 1280 and
    // mergeSize 2, that is 5120 floats per token.
    const int64_t grouped = d * c.mergeSize * c.mergeSize;
    m_mergerNorm = weights.norm(QStringLiteral("vision_tower.merger.ln_q"), d, normBias, 1e-6f);
    m_mergerFc1 = linear(QStringLiteral("vision_tower.merger.mlp.0"), grouped, grouped);
    m_mergerFc2 = linear(QStringLiteral("vision_tower.merger.mlp.2"), c.outHidden, grouped);
}

void Qwen2VLVisionTower::normalise(
    const float* x, int64_t rows, int64_t dim, const kernels::NormWeights& w, float* out) const
{
    if (m_config.rmsNorm)
        kernels::rmsNorm(x, rows, dim, w, out);
    else
        kernels::layerNorm(x, rows, dim, w, out);
}

void Qwen2VLVisionTower::activate(float* x, int64_t n) const
{
    switch (m_config.activation) {
    case VisionActivation::QuickGelu:
        kernels::quickGelu(x, n);
        break;
    case VisionActivation::Gelu:
        kernels::geluExact(x, n);
        break;
    case VisionActivation::GeluTanh:
        kernels::geluTanh(x, n);
        break;
    case VisionActivation::Silu:
        // silu(x) = x * sigmoid(x): the gated kernel against ones, a block at a time.
        kernels::ThreadPool::shared().parallelFor(n, 1 << 14, [&](int64_t b, int64_t e) {
            thread_local std::vector<float> ones;
            ones.resize(size_t(e - b), 1.0f);
            kernels::siluMulInPlace(x + b, ones.data(), e - b);
        });
        break;
    }
}

void Qwen2VLVisionTower::runBlock(const Block& b, std::vector<float>& hidden, int64_t n, const std::vector<float>& cos,
    const std::vector<float>& sin, const std::vector<int64_t>& bounds) const
{
    const int64_t d = m_config.hidden;
    const int heads = m_config.heads;
    // Heads split hidden evenly. Each qkv row holds q, k and v side by side, each d wide, which
    // gives the 3 * d stride.
    const int hd = int(d / heads);
    Workspace& w = m_work;
    float* x = w.x.get(size_t(n * d));
    normalise(hidden.data(), n, d, b.norm1, x);
    float* qkv = w.qkv.get(size_t(n * 3 * d));
    b.qkv.forward(x, n, qkv);
    // Rotary is applied to the queries (offset 0) and the keys (offset d) only. The values at 2 *
    // d stay as projected.
    kernels::applyRotary(qkv, n, heads, hd, 3 * d, cos.data(), sin.data());
    kernels::applyRotary(qkv + d, n, heads, hd, 3 * d, cos.data(), sin.data());
    // One attention per window (or per frame); many small windows run side by side, each
    // on one thread.
    const int64_t segments = int64_t(bounds.size()) - 1;
    auto attend = [&](int64_t s) {
        const int64_t first = bounds[size_t(s)];
        const int64_t length = bounds[size_t(s) + 1] - first;
        kernels::AttentionShape shape { length, length, heads, heads, hd, false, 3 * d, 3 * d, d };
        shape.bf16Inputs = true;
        const float* q = qkv + first * 3 * d;
        // The output goes into x, whose normed input is no longer needed once qkv exists. Each
        // segment writes only its own rows, first to first + length.
        kernels::attention(q, q + d, q + 2 * d, shape, x + first * d);
    };
    // A single segment, such as one frame under full attention, runs on the calling thread.
    if (segments == 1)
        attend(0);
    else
        kernels::ThreadPool::shared().parallelFor(segments, 1, [&](int64_t s0, int64_t s1) {
            for (int64_t s = s0; s < s1; ++s)
                attend(s);
        });
    float* y = w.y.get(size_t(n * d));
    b.proj.forward(x, n, y);
    kernels::addInPlace(hidden.data(), y, n * d);

    // x is reused for the second norm. y has already been added into the residual and is reused
    // for the MLP output.
    normalise(hidden.data(), n, d, b.norm2, x);
    const int64_t inner = n * m_config.intermediate;
    float* mid = w.mid.get(size_t(inner));
    if (m_config.gatedMlp) {
        float* up = w.up.get(size_t(inner));
        b.gate.forward(x, n, mid);
        b.up.forward(x, n, up);
        // With SiLU, the gate activation and the product with up run as one fused kernel. Other
        // activations run first, and the product is taken afterwards in blocks.
        if (m_config.activation == VisionActivation::Silu) {
            kernels::siluMul(mid, up, inner);
        } else {
            activate(mid, inner);
            kernels::ThreadPool::shared().parallelFor(inner, 1 << 14, [&](int64_t i0, int64_t i1) {
                for (int64_t i = i0; i < i1; ++i)
                    mid[i] *= up[i];
            });
        }
        b.down.forward(mid, n, y);
    } else {
        b.fc1.forward(x, n, mid);
        activate(mid, inner);
        b.fc2.forward(mid, n, y);
    }
    kernels::addInPlace(hidden.data(), y, n * d);
}

std::vector<float> Qwen2VLVisionTower::merge(const std::vector<float>& hidden, int64_t patches) const
{
    const int64_t d = m_config.hidden;
    // With mergeSize 2, each group holds 4 patches, so 400 patches become 100 tokens.
    const int64_t group = int64_t(m_config.mergeSize) * m_config.mergeSize;
    const int64_t tokens = patches / group;
    // The patches of one merge unit are consecutive rows, so [patches, d] is [tokens, group * d].
    // The blocks' buffers are free by now; fresh ones would cost a page fault per 4 KB on
    // every image.
    Workspace& w = m_work;
    float* x = w.x.get(hidden.size());
    normalise(hidden.data(), patches, d, m_mergerNorm, x);
    const int64_t inner = tokens * group * d;
    float* mid = w.mid.get(size_t(inner));
    m_mergerFc1.forward(x, tokens, mid);
    // The merger always uses exact GELU, whatever activation the blocks use.
    kernels::geluExact(mid, inner);
    std::vector<float> out(size_t(tokens * m_config.outHidden));
    m_mergerFc2.forward(mid, tokens, out.data());
    return out;
}

Qwen2VLVisionTower::Output Qwen2VLVisionTower::forward(const float* pixelRows, int gridT, int gridH, int gridW,
    const VisionWindows* windows, std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    const int m = c.mergeSize;
    // Merge blocks need gridH and gridW to be multiples of mergeSize: 10 x 12 with mergeSize 2
    // passes, and 11 x 12 throws.
    if (gridT <= 0 || gridH <= 0 || gridW <= 0 || gridH % m != 0 || gridW % m != 0)
        throw AppError(QStringLiteral("VLMRuntime"), 2,
            QStringLiteral("the image grid %1 x %2 does not split into merge blocks").arg(gridH).arg(gridW));
    const int64_t d = c.hidden;
    const int hd = int(d / c.heads);
    const int64_t n = int64_t(gridT) * gridH * gridW;
    const int64_t unit = int64_t(m) * m;
    const int64_t units = n / unit;
    // The plan must give one place per merge unit, and its bounds must start at 0 and end at n.
    // runBlock draws every segment from those bounds.
    if (windows
        && (int64_t(windows->unitOrder.size()) != units || windows->bounds.size() < 2 || windows->bounds.front() != 0
            || windows->bounds.back() != n))
        throw AppError(QStringLiteral("VLMRuntime"), 2, QStringLiteral("the attention windows do not cover the image"));

    std::vector<float> hidden = m_patchEmbedding.forward(pixelRows, n);
    observe(observer, "vision_patch_embed", hidden.data(), n, d);
    std::vector<float> cos, sin;
    visionRotaryTables(gridT, gridH, gridW, hd, m, cos, sin);

    // Each frame attends to itself; the windowed order keeps frames apart too.
    std::vector<int64_t> frames;
    // The frames are equal slices of the n patches: gridT 2 and n 48 give bounds {0, 24, 48}.
    for (int64_t f = 0; f <= gridT; ++f)
        frames.push_back(f * n / gridT);
    if (windows) {
        std::vector<float> reordered(hidden.size());
        // Patch states and rotary rows are moved together, one merge unit at a time, so each patch
        // keeps its own angles in the new order. Rotary rows are hd floats per patch.
        gatherUnits(hidden.data(), windows->unitOrder, unit * d, reordered.data());
        hidden.swap(reordered);
        std::vector<float> table(cos.size());
        gatherUnits(cos.data(), windows->unitOrder, unit * hd, table.data());
        cos.swap(table);
        // After the swap, table holds the old cos. It is the right size and is simply overwritten
        // by the gathered sin.
        gatherUnits(sin.data(), windows->unitOrder, unit * hd, table.data());
        sin.swap(table);
    }

    std::vector<float> shown;
    for (int i = 0; i < c.depth; ++i) {
        checkStop(stop);
        // Without windows every block is full. With windows, only the listed blocks use the
        // per-frame bounds, and the rest use the planner's window bounds.
        const bool full = !windows
            || std::find(c.fullAttentionBlocks.begin(), c.fullAttentionBlocks.end(), i) != c.fullAttentionBlocks.end();
        runBlock(m_blocks[size_t(i)], hidden, n, cos, sin, full ? frames : windows->bounds);
        if (observer && *observer) {
            // Shown in merge-block order, whatever order the blocks run in.
            const float* rows = hidden.data();
            if (windows) {
                shown.resize(hidden.size());
                scatterUnits(hidden.data(), windows->unitOrder, unit * d, shown.data());
                rows = shown.data();
            }
            observe(observer, "vision_block_" + std::to_string(i), rows, n, d);
        }
    }
    // Checking once more lets a stop that arrives during the last block skip the merger.
    checkStop(stop);
    Output out;
    out.tokens = units;
    out.embeddings = merge(hidden, n);
    // Each merge unit became one token of outHidden floats, so the same unitOrder puts the tokens
    // back in merge-block order.
    if (windows) {
        std::vector<float> raster(out.embeddings.size());
        scatterUnits(out.embeddings.data(), windows->unitOrder, c.outHidden, raster.data());
        out.embeddings.swap(raster);
    }
    observe(observer, "vision_output", out.embeddings.data(), out.tokens, c.outHidden);
    return out;
}

} // namespace tavik::vlm
