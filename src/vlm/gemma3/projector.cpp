/*
 * Maps the pooled vision tokens into the text model's width. The constructor reads the offset RMS
 * norm and the bare projection matrix, which it transposes into linear-layer form; forward
 * normalises the tokens and applies that matrix.
 */
#include "vlm/gemma3/projector.h"

#include "model/errors.h"

namespace tavik::vlm {

Gemma3Projector::Gemma3Projector(const Gemma3Config& config, const Gemma3WeightReader& weights)
    : m_visionHidden(config.vision.hidden)
    , m_textHidden(config.text.hidden)
{
    const int64_t d = m_visionHidden;
    m_softEmbNorm = weights.offsetNorm(QStringLiteral("multi_modal_projector.mm_soft_emb_norm"), d, config.vision.eps);
    // A bare [vision hidden, text hidden] matrix used as x @ W: transposed once into the
    // [out, in] form of a linear layer.
    const QString projName = QStringLiteral("multi_modal_projector.mm_input_projection_weight");
    // A ".scales" companion tensor marks a quantised matrix. Such a matrix cannot go through the
    // float transpose below, so it is refused with code 8.
    if (weights.contains(projName + QStringLiteral(".scales")))
        throw AppError(
            QStringLiteral("Checkpoint"), 8, QStringLiteral("%1 is quantised, which is not supported").arg(projName));
    const std::vector<float> projection = kernels::toFloats(weights.require(projName, { d, m_textHidden }));
    m_projectionT.resize(projection.size());
    // Element (i, j) of the stored [d, text] matrix, at i·text + j, moves to j·d + i, the [out,
    // in] position a linear layer reads.
    for (int64_t i = 0; i < d; ++i)
        for (int64_t j = 0; j < m_textHidden; ++j)
            m_projectionT[size_t(j * d + i)] = projection[size_t(i * m_textHidden + j)];
    kernels::TensorView view;
    view.dtype = kernels::DType::F32;
    view.shape = { m_textHidden, d };
    view.data = m_projectionT.data();
    m_projection = kernels::Linear::dense(view);
}

std::vector<float> Gemma3Projector::forward(
    std::vector<float> pooled, int64_t tokens, const TensorObserver* observer) const
{
    // The input arrives by value, so it is normalised in place without touching the caller's copy;
    // the observer sees the normalised tokens.
    kernels::rmsNorm(pooled.data(), tokens, m_visionHidden, m_softEmbNorm, pooled.data());
    observe(observer, "mm_normed", pooled.data(), tokens, m_visionHidden);
    std::vector<float> out(size_t(tokens * m_textHidden));
    m_projection.forward(pooled.data(), tokens, out.data());
    observe(observer, "vision_output", out.data(), tokens, m_textHidden);
    return out;
}

} // namespace tavik::vlm
