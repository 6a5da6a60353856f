#pragma once

// The gated MLP of a decoder layer: down(act(gate(x)) * up(x)), with SiLU (the Qwen
// families) or the tanh approximation of GELU (Gemma) as the activation.

#include "vlm/checkpoint/weight_reader.h"

namespace tavik::vlm {

enum class MlpActivation { Silu, GeluTanh };

struct GatedMlp {
    kernels::Linear gate, up, down;

    // `<prefix>.{gate,up,down}_proj` without biases.
    static GatedMlp load(const WeightReader& weights, const QString& prefix, int64_t hidden, int64_t intermediate);

    // x [rows, hidden] -> out [rows, hidden]; gateScratch and upScratch hold rows x
    // intermediate floats each.
    void forward(
        const float* x, int64_t rows, float* out, MlpActivation act, float* gateScratch, float* upScratch) const;
    // Bytes of weights one decoded token reads.
    size_t decodeBytes() const { return gate.weightBytes() + up.weightBytes() + down.weightBytes(); }
};

} // namespace tavik::vlm
