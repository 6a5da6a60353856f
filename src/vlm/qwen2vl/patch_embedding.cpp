/*
 * Loads a Conv3d patch kernel and applies it to still-image patch rows. The constructor detects
 * the stored layout from the tensor's rank and last dimension and checks the shape. It then sums
 * the kernel over its T time slices into an [hidden, C·p·p] matrix. forward copies the first frame
 * of each channel of each row into a packed [rows, C·p·p] buffer, multiplies it by that matrix and
 * adds the optional bias. The result equals the full convolution only because every time slice of
 * a row holds the same pixels.
 */
#include "vlm/qwen2vl/patch_embedding.h"

#include "model/errors.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/ops.h"
#include "vlm/kernels/thread_pool.h"

#include <algorithm>

namespace tavik::vlm {

PatchEmbedding::PatchEmbedding(
    const Qwen3VLWeightReader& weights, const QString& prefix, int64_t hidden, int inChannels, int temporal, int patch)
    : m_hidden(hidden)
    , m_channels(inChannels)
    , m_temporal(temporal)
    , m_patch(patch)
{
    const int64_t d = hidden;
    const int p = patch, t = temporal, ch = inChannels;
    const QString name = prefix + QStringLiteral(".weight");
    const kernels::TensorView conv = weights.require(name);
    // A rank-5 tensor whose last dimension is the channel count is read as channels-last; anything
    // else is read as channels-first.
    const bool channelsLast = conv.rank() == 5 && conv.dim(4) == ch;
    const std::vector<int64_t> expected
        = channelsLast ? std::vector<int64_t> { d, t, p, p, ch } : std::vector<int64_t> { d, ch, t, p, p };
    // Both the shape and the dtype must match before any element is read.
    if (conv.shape != expected || !conv.isFloat())
        throw AppError(QStringLiteral("Checkpoint"), 7,
            QStringLiteral("tensor %1 has shape %2 (%3), expected a float [%4, %5, %6, %6, %7]")
                .arg(
                    name, QString::fromStdString(conv.shapeText()), QString::fromLatin1(kernels::dtypeName(conv.dtype)))
                .arg(d)
                .arg(t)
                .arg(p)
                .arg(ch));
    const std::vector<float> raw = kernels::toFloats(conv);
    // The buffer is zero-filled because the loop below adds into it once per time slice.
    m_weight.assign(size_t(d) * ch * p * p, 0.0f);
    for (int64_t o = 0; o < d; ++o)
        for (int f = 0; f < t; ++f)
            for (int c = 0; c < ch; ++c)
                for (int y = 0; y < p; ++y)
                    for (int x = 0; x < p; ++x) {
                        // This is the flat source index for (o, f, c, y, x) in whichever stored
                        // layout was detected.
                        const size_t src = channelsLast ? size_t((((o * t + f) * p + y) * p + x) * ch + c)
                                                        : size_t((((o * ch + c) * t + f) * p + y) * p + x);
                        // The destination index drops f, so all T slices of one kernel position
                        // add into the same weight.
                        m_weight[size_t(((o * ch + c) * p + y) * p + x)] += raw[src];
                    }
    // The bias is optional; an empty m_bias tells forward to skip the addition.
    if (auto bias = weights.find(prefix + QStringLiteral(".bias")))
        m_bias = kernels::toFloats(*bias);
}

std::vector<float> PatchEmbedding::forward(const float* pixelRows, int64_t rows) const
{
    const int64_t frame = int64_t(m_patch) * m_patch;
    // One patch row holds C·T·p·p floats; for example, 3 × 2 × 14 × 14 = 1176.
    const int64_t rowSize = m_channels * m_temporal * frame;
    auto& pool = kernels::ThreadPool::shared();
    std::vector<float> firstFrame(size_t(rows * m_channels * frame));
    pool.parallelFor(rows, 64, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i)
            for (int c = 0; c < m_channels; ++c)
                std::copy_n(pixelRows + i * rowSize + c * m_temporal * frame, frame,
                    firstFrame.data() + (i * m_channels + c) * frame);
    });
    std::vector<float> out(size_t(rows * m_hidden));
    // Contracts the packed [rows, C·p·p] buffer with the [hidden, C·p·p] weight along C·p·p,
    // giving [rows, hidden].
    kernels::matMulTransposed(firstFrame.data(), m_weight.data(), rows, m_hidden, m_channels * frame, out.data());
    // The bias in one loop of the pool, not one per patch.
    if (!m_bias.empty())
        pool.parallelFor(rows, 64, [&](int64_t i0, int64_t i1) {
            for (int64_t i = i0; i < i1; ++i)
                for (int64_t j = 0; j < m_hidden; ++j)
                    out[size_t(i * m_hidden + j)] += m_bias[size_t(j)];
        });
    return out;
}

} // namespace tavik::vlm
