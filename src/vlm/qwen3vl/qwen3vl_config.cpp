/*
 * Builds Qwen3VLConfig from a parsed ModelConfig: decoder dimensions, rotary settings, vision
 * tower settings and special token ids, each with a fallback default. It then rejects combinations
 * the model code cannot run. visionFrom runs and validates before the text checks, so a bad vision
 * setting is reported first.
 */
#include "vlm/qwen3vl/qwen3vl_config.h"

#include "model/errors.h"

#include <QJsonArray>

namespace tavik::vlm {

namespace {

AppError configError(const QString& message)
{
    return AppError(QStringLiteral("Checkpoint"), 8, message);
}

} // namespace

Qwen3VLConfig Qwen3VLConfig::from(const ModelConfig& config)
{
    Qwen3VLConfig c;
    Text& t = c.text;
    // Assigns only the DecoderDims base part of t; the qwen-specific fields keep their defaults
    // until they are set below.
    static_cast<DecoderDims&>(t) = DecoderDims::from(config);
    const QJsonObject root = config.root();
    const QJsonObject text = config.textConfig();
    // text_config's value wins, then the root's, then true.
    t.tiedEmbeddings = text.value("tie_word_embeddings").toBool(root.value("tie_word_embeddings").toBool(true));

    // Newer configs keep the rotary settings in rope_parameters, older ones in rope_scaling.
    QJsonObject rope = text.value("rope_parameters").toObject();
    if (rope.isEmpty())
        rope = text.value("rope_scaling").toObject();
    // rope_theta inside the rope object wins, otherwise config.textDouble's lookup with 5e6 as its
    // default.
    t.ropeTheta = rope.value("rope_theta").toDouble(config.textDouble(QStringLiteral("rope_theta"), 5e6));
    const QJsonArray section = rope.value("mrope_section").toArray();
    // An absent or empty mrope_section keeps the default {24, 20, 20}; any length other than three
    // is rejected.
    if (section.size() == 3) {
        for (int i = 0; i < 3; ++i)
            t.mropeSection[i] = section[i].toInt();
    } else if (!section.isEmpty()) {
        throw configError(QStringLiteral("mrope_section must have three entries"));
    }
    t.mropeInterleaved = rope.value("mrope_interleaved").toBool(true);

    c.vision = visionFrom(config);
    const Vision& v = c.vision;

    // image_token_id, then image_token_index, then the built-in default.
    c.imageTokenId = root.value("image_token_id").toInt(root.value("image_token_index").toInt(c.imageTokenId));
    c.visionStartTokenId = root.value("vision_start_token_id").toInt(c.visionStartTokenId);
    c.visionEndTokenId = root.value("vision_end_token_id").toInt(c.visionEndTokenId);

    if (t.hidden <= 0 || t.layers <= 0 || t.heads <= 0 || t.kvHeads <= 0 || t.heads % t.kvHeads != 0 || t.headDim <= 0
        || t.headDim % 2 != 0 || t.vocab <= 0)
        throw configError(QStringLiteral("the text settings of config.json do not describe a usable model"));
    // Every rotary frequency belongs to exactly one axis, so the three sections must add up to
    // headDim / 2. With the defaults (24 + 20 + 20 = 64), that means headDim 128.
    if (t.mropeSection[0] + t.mropeSection[1] + t.mropeSection[2] != t.headDim / 2)
        throw configError(QStringLiteral("mrope_section does not add up to half the head dimension"));
    if (int(v.deepstackIndexes.size()) > t.layers)
        throw configError(QStringLiteral("more deepstack features than text layers"));
    return c;
}

Qwen3VLConfig::Vision Qwen3VLConfig::visionFrom(const ModelConfig& config)
{
    Vision v;
    v.depth = config.visionInt(QStringLiteral("depth"));
    v.hidden = config.visionInt(QStringLiteral("hidden_size"));
    v.heads = config.visionInt(QStringLiteral("num_heads"));
    v.intermediate = config.visionInt(QStringLiteral("intermediate_size"));
    v.patchSize = config.visionInt(QStringLiteral("patch_size"), 16);
    v.mergeSize = config.visionInt(QStringLiteral("spatial_merge_size"), 2);
    v.temporalPatchSize = config.visionInt(QStringLiteral("temporal_patch_size"), 2);
    v.inChannels = config.visionInt(QStringLiteral("in_channels"), 3);
    v.positionEmbeddings = config.visionInt(QStringLiteral("num_position_embeddings"));
    v.outHidden = config.visionInt(QStringLiteral("out_hidden_size"), config.textInt(QStringLiteral("hidden_size")));
    for (const QJsonValue& index : config.visionConfig().value("deepstack_visual_indexes").toArray())
        v.deepstackIndexes.push_back(index.toInt());
    // Any activation name other than exactly gelu selects the tanh form, including when the key is
    // absent.
    v.tanhGelu = config.visionConfig().value("hidden_act").toString(QStringLiteral("gelu_pytorch_tanh"))
        != QLatin1String("gelu");

    // Also requires the per-head size hidden / heads to be a multiple of 4; for example, 1024
    // hidden with 16 heads gives 64.
    if (v.depth <= 0 || v.hidden <= 0 || v.heads <= 0 || v.hidden % v.heads != 0 || (v.hidden / v.heads) % 4 != 0
        || v.mergeSize <= 0 || v.patchSize <= 0 || v.positionEmbeddings <= 0)
        throw configError(QStringLiteral("the vision settings of config.json do not describe a usable model"));
    // Every deepstack index must name an existing vision block, 0..depth-1.
    for (int index : v.deepstackIndexes)
        if (index < 0 || index >= v.depth)
            throw configError(QStringLiteral("deepstack index %1 is not a vision block").arg(index));
    return v;
}

} // namespace tavik::vlm
