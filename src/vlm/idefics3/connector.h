#pragma once

// The idefics3 connector: pixel shuffle of a frame's side x side patch outputs by the
// scale factor s (each s x s block becomes one token whose features are the block's
// patches in (row offset, column offset, channel) order), then the projection into the
// text model's width, without bias.

#include "vlm/checkpoint/weight_reader.h"
#include "vlm/qwen3vl/tensor_observer.h"

#include <vector>

namespace tavik::vlm {

class Idefics3Connector {
public:
    // `connector.modality_projection.proj` [textHidden, visionHidden * s^2].
    Idefics3Connector(const WeightReader& weights, int side, int scale, int64_t visionHidden, int64_t textHidden);

    // patches [side * side, visionHidden] -> shuffled [(side / s)^2, visionHidden * s^2].
    std::vector<float> shuffle(const float* patches) const;
    // shuffled tokens [tokens, visionHidden * s^2] -> out [tokens, textHidden].
    void project(const float* shuffled, int64_t tokens, float* out) const { m_proj.forward(shuffled, tokens, out); }
    int64_t tokensPerFrame() const { return int64_t(m_side / m_scale) * (m_side / m_scale); }
    int64_t textHidden() const { return m_textHidden; }
    int64_t shuffledWidth() const { return m_visionHidden * m_scale * m_scale; }

private:
    kernels::Linear m_proj;
    int m_side = 0, m_scale = 1;
    int64_t m_visionHidden = 0, m_textHidden = 0;
};

} // namespace tavik::vlm
