/*
 * Builds a SigLIP vision configuration from a checkpoint's vision settings. It starts from
 * caller-supplied defaults, overrides a field only where its key is present, and then rejects an
 * activation or shape the tower cannot run.
 */
#include "vlm/siglip/siglip_config.h"

#include "model/errors.h"

namespace tavik::vlm {

SiglipVisionConfig SiglipVisionConfig::from(const ModelConfig& config, const SiglipVisionConfig& defaults)
{
    SiglipVisionConfig v = defaults;
    v.hidden = config.visionInt(QStringLiteral("hidden_size"), v.hidden);
    v.layers = config.visionInt(QStringLiteral("num_hidden_layers"), v.layers);
    v.heads = config.visionInt(QStringLiteral("num_attention_heads"), v.heads);
    v.intermediate = config.visionInt(QStringLiteral("intermediate_size"), v.intermediate);
    v.patchSize = config.visionInt(QStringLiteral("patch_size"), v.patchSize);
    v.imageSize = config.visionInt(QStringLiteral("image_size"), v.imageSize);
    v.channels = config.visionInt(QStringLiteral("num_channels"), v.channels);
    v.eps = float(config.visionDouble(QStringLiteral("layer_norm_eps"), double(v.eps)));
    // An absent hidden_act counts as the tanh approximation; only that and exact gelu get past the
    // check below.
    const QString act = config.visionConfig().value("hidden_act").toString(QStringLiteral("gelu_pytorch_tanh"));
    if (act != QLatin1String("gelu_pytorch_tanh") && act != QLatin1String("gelu"))
        throw AppError(
            QStringLiteral("Checkpoint"), 8, QStringLiteral("unsupported vision hidden_act \"%1\"").arg(act));
    // Exact gelu clears the flag; gelu_pytorch_tanh, the only other value allowed here, sets it.
    v.tanhGelu = act != QLatin1String("gelu");
    // hidden must divide evenly by heads because the tower takes the head width as hidden / heads.
    // An imageSize below patchSize would give zero patches per side.
    if (v.hidden <= 0 || v.layers <= 0 || v.heads <= 0 || v.hidden % v.heads != 0 || v.intermediate <= 0
        || v.patchSize <= 0 || v.imageSize < v.patchSize || v.channels <= 0)
        throw AppError(QStringLiteral("Checkpoint"), 8,
            QStringLiteral("the vision settings of config.json do not describe a usable model"));
    return v;
}

} // namespace tavik::vlm
