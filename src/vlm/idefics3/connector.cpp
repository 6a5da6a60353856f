/*
 * Builds the connector's bias-free projection from the checkpoint and pixel-shuffles one frame's
 * patch outputs. The shuffled tokens come out in row-major order, and project then maps them into
 * the text width. side must be a multiple of scale, or the leftover edge patches are never read.
 */
#include "vlm/idefics3/connector.h"

#include <algorithm>

namespace tavik::vlm {

Idefics3Connector::Idefics3Connector(
    const WeightReader& weights, int side, int scale, int64_t visionHidden, int64_t textHidden)
    : m_side(side)
    , m_scale(scale)
    , m_visionHidden(visionHidden)
    , m_textHidden(textHidden)
{
    m_proj = weights.linear(
        QStringLiteral("connector.modality_projection.proj"), textHidden, visionHidden * scale * scale, false);
}

std::vector<float> Idefics3Connector::shuffle(const float* patches) const
{
    const int s = m_scale, outSide = m_side / s;
    const int64_t d = m_visionHidden;
    std::vector<float> out(size_t(tokensPerFrame() * shuffledWidth()));
    float* o = out.data();
    for (int ti = 0; ti < outSide; ++ti)
        for (int tj = 0; tj < outSide; ++tj)
            for (int a = 0; a < s; ++a)
                for (int b = 0; b < s; ++b) {
                    // This reads patch (ti*s+a, tj*s+b) of the row-major side x side grid. With
                    // side 4 and s 2, token (1,0) reads patches 8, 9, 12 and 13 in that order.
                    const float* in = patches + (int64_t(ti * s + a) * m_side + (tj * s + b)) * d;
                    o = std::copy_n(in, d, o);
                }
    return out;
}

} // namespace tavik::vlm
