#include "vlm/decoder/gated_mlp.h"

namespace tavik::vlm {

GatedMlp GatedMlp::load(const WeightReader& weights, const QString& prefix, int64_t hidden, int64_t intermediate)
{
    GatedMlp m;
    m.gate = weights.linear(prefix + QStringLiteral(".gate_proj"), intermediate, hidden, false);
    m.up = weights.linear(prefix + QStringLiteral(".up_proj"), intermediate, hidden, false);
    m.down = weights.linear(prefix + QStringLiteral(".down_proj"), hidden, intermediate, false);
    return m;
}

void GatedMlp::forward(
    const float* x, int64_t rows, float* out, MlpActivation act, float* gateScratch, float* upScratch) const
{
    const int64_t n = rows * gate.outFeatures();
    // Both matrices in one pass of the pool. Down stays a pass of its own: split along its
    // input instead (each task taking a range of gate and up rows and multiplying their
    // activation with the matching columns of down into a partial sum, so that one pass
    // would run the whole MLP), a decoding row read those narrow pieces of down's rows at
    // about a third of the rate of whole rows, which cost far more than the pass it saved.
    kernels::Linear::forwardShared({ { &gate, gateScratch }, { &up, upScratch } }, x, rows);
    if (act == MlpActivation::Silu)
        kernels::siluMul(gateScratch, upScratch, n);
    else
        kernels::geluTanhMul(gateScratch, upScratch, n);
    down.forward(gateScratch, rows, out);
}

} // namespace tavik::vlm
