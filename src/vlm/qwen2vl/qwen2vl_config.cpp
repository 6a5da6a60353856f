/*
 * Parses a Qwen2-VL or Qwen2.5-VL config.json into a Qwen2VLConfig. from picks the family from the
 * model type and calls readText for the decoder sizes and rotary settings. It then calls
 * readVision with the text width, because that width is the default for the tower's output size.
 * The root supplies the special token ids. Finally, from checks the sizes, the mrope split, the
 * width match and, for Qwen2.5-VL, the window size and full-attention indices. Its own rejections
 * throw AppError in the Checkpoint domain with code 8.
 */
#include "vlm/qwen2vl/qwen2vl_config.h"

#include "model/errors.h"

#include <QJsonArray>

namespace tavik::vlm {

namespace {

AppError configError(const QString& message)
{
    return AppError(QStringLiteral("Checkpoint"), 8, message);
}

// Several spellings map to one activation; any other name throws.
VisionActivation activationNamed(const QString& name)
{
    if (name == QLatin1String("quick_gelu"))
        return VisionActivation::QuickGelu;
    if (name == QLatin1String("gelu"))
        return VisionActivation::Gelu;
    if (name == QLatin1String("gelu_pytorch_tanh") || name == QLatin1String("gelu_new"))
        return VisionActivation::GeluTanh;
    if (name == QLatin1String("silu") || name == QLatin1String("swish"))
        return VisionActivation::Silu;
    throw configError(QStringLiteral("unsupported vision activation \"%1\"").arg(name));
}

void readText(const ModelConfig& config, Qwen2VLConfig::Text& t)
{
    // Only the DecoderDims base part of t is overwritten; the Qwen-specific fields are filled
    // below.
    static_cast<DecoderDims&>(t) = DecoderDims::from(config);
    const QJsonObject& text = config.textConfig();
    // The class default is untied; the small models say "true" explicitly.
    t.tiedEmbeddings = text.value("tie_word_embeddings").toBool(false);

    const QString act = text.value("hidden_act").toString(QStringLiteral("silu"));
    // Only silu is accepted.
    if (act != QLatin1String("silu"))
        throw configError(QStringLiteral("unsupported text activation \"%1\"").arg(act));
    if (text.value("use_sliding_window").toBool(false))
        throw configError(QStringLiteral("use_sliding_window is not supported"));

    // Newer configs keep the rotary settings in rope_parameters, older ones in rope_scaling.
    QJsonObject rope = text.value("rope_parameters").toObject();
    // An empty rope_parameters falls back to rope_scaling.
    if (rope.isEmpty())
        rope = text.value("rope_scaling").toObject();
    // rope_theta inside the rope object wins; the text config's rope_theta comes next, and 1e6 is
    // used last.
    t.ropeTheta = rope.value("rope_theta").toDouble(config.textDouble(QStringLiteral("rope_theta"), 1e6));
    if (rope.value("mrope_interleaved").toBool(false))
        throw configError(QStringLiteral("interleaved mrope_section is not supported for this model type"));
    // rope_type is read first, then type, and mrope is the default; "default" is accepted as well.
    const QString ropeType = rope.value("rope_type").toString(rope.value("type").toString(QStringLiteral("mrope")));
    if (ropeType != QLatin1String("mrope") && ropeType != QLatin1String("default"))
        throw configError(QStringLiteral("unsupported rope type \"%1\"").arg(ropeType));
    const QJsonArray section = rope.value("mrope_section").toArray();
    // Exactly three entries replace the sections; an empty or absent array keeps the struct's
    // values, and any other count throws.
    if (section.size() == 3) {
        for (int i = 0; i < 3; ++i)
            t.mropeSection[i] = section[i].toInt();
    } else if (!section.isEmpty()) {
        throw configError(QStringLiteral("mrope_section must have three entries"));
    }
}

void readVision(const ModelConfig& config, Qwen2Family family, Qwen2VLConfig::Vision& v, int textHidden)
{
    const QJsonObject& vision = config.visionConfig();
    v.depth = config.visionInt(QStringLiteral("depth"));
    v.heads = config.visionInt(QStringLiteral("num_heads"));
    v.patchSize
        = config.visionInt(QStringLiteral("patch_size"), config.visionInt(QStringLiteral("spatial_patch_size"), 14));
    v.mergeSize = config.visionInt(QStringLiteral("spatial_merge_size"), 2);
    v.temporalPatchSize = config.visionInt(QStringLiteral("temporal_patch_size"), 2);
    v.inChannels = config.visionInt(QStringLiteral("in_chans"), config.visionInt(QStringLiteral("in_channels"), 3));
    if (family == Qwen2Family::Qwen2VL) {
        // Here hidden_size is the merger's output; the tower's own width is embed_dim.
        v.hidden = config.visionInt(QStringLiteral("embed_dim"));
        // The width is truncated toward zero; for example, 1280 × 4.0 gives 5120.
        v.intermediate = int(double(v.hidden) * config.visionDouble(QStringLiteral("mlp_ratio"), 4.0));
        // The output width defaults to the text width, which is what the check in from needs.
        v.outHidden = config.visionInt(QStringLiteral("hidden_size"), textHidden);
        v.activation = activationNamed(vision.value("hidden_act").toString(QStringLiteral("quick_gelu")));
    } else {
        v.hidden = config.visionInt(QStringLiteral("hidden_size"));
        v.intermediate = config.visionInt(QStringLiteral("intermediate_size"));
        v.outHidden = config.visionInt(QStringLiteral("out_hidden_size"), textHidden);
        v.activation = activationNamed(vision.value("hidden_act").toString(QStringLiteral("silu")));
        v.rmsNorm = true;
        v.gatedMlp = true;
        v.windowSize = config.visionInt(QStringLiteral("window_size"), 112);
        // Blocks listed here are the ones from checks against depth; none are listed unless the
        // config names them.
        for (const QJsonValue& index : vision.value("fullatt_block_indexes").toArray())
            v.fullAttentionBlocks.push_back(index.toInt());
    }
}

} // namespace

Qwen2VLConfig Qwen2VLConfig::from(const ModelConfig& config)
{
    Qwen2VLConfig c;
    if (config.modelType() == QLatin1String("qwen2_vl"))
        c.family = Qwen2Family::Qwen2VL;
    else if (config.modelType() == QLatin1String("qwen2_5_vl"))
        c.family = Qwen2Family::Qwen25VL;
    else
        throw configError(QStringLiteral("model type %1 is not a Qwen2-VL family").arg(config.modelType()));
    readText(config, c.text);
    readVision(config, c.family, c.vision, c.text.hidden);

    const QJsonObject& root = config.root();
    // image_token_id is read before image_token_index here.
    c.imageTokenId = root.value("image_token_id").toInt(root.value("image_token_index").toInt(c.imageTokenId));
    c.visionStartTokenId = root.value("vision_start_token_id").toInt(c.visionStartTokenId);
    c.visionEndTokenId = root.value("vision_end_token_id").toInt(c.visionEndTokenId);

    const Text& t = c.text;
    // Query heads must group evenly over the key-value heads, and the head size must be even so
    // rotary pairs fill it.
    if (t.hidden <= 0 || t.layers <= 0 || t.heads <= 0 || t.kvHeads <= 0 || t.heads % t.kvHeads != 0 || t.headDim <= 0
        || t.headDim % 2 != 0 || t.vocab <= 0 || t.intermediate <= 0)
        throw configError(QStringLiteral("the text settings of config.json do not describe a usable model"));
    // For example, head_dim 128 needs sections that add up to 64, such as 16 + 24 + 24.
    if (t.mropeSection[0] + t.mropeSection[1] + t.mropeSection[2] != t.headDim / 2)
        throw configError(QStringLiteral("mrope_section does not add up to half the head dimension"));
    const Vision& v = c.vision;
    // The tower's head size must be a multiple of 4; for example, 1280 / 16 = 80 passes.
    if (v.depth <= 0 || v.hidden <= 0 || v.heads <= 0 || v.hidden % v.heads != 0 || (v.hidden / v.heads) % 4 != 0
        || v.intermediate <= 0 || v.mergeSize <= 0 || v.patchSize <= 0 || v.temporalPatchSize <= 0 || v.inChannels <= 0
        || v.outHidden <= 0)
        throw configError(QStringLiteral("the vision settings of config.json do not describe a usable model"));
    if (v.outHidden != t.hidden)
        throw configError(QStringLiteral("the vision tower's output size %1 differs from the text model's %2")
                              .arg(v.outHidden)
                              .arg(t.hidden));
    // For example, window_size 112 with patch 14 and merge 2 gives 112 / 28 = 4 merged tokens per
    // window side.
    if (c.family == Qwen2Family::Qwen25VL && (v.windowSize <= 0 || v.windowSize % (v.patchSize * v.mergeSize) != 0))
        throw configError(QStringLiteral("window_size %1 is not a whole number of merged patches").arg(v.windowSize));
    // Each full-attention index must name an existing block in [0, depth).
    for (int index : v.fullAttentionBlocks)
        if (index < 0 || index >= v.depth)
            throw configError(QStringLiteral("full-attention block %1 is not a vision block").arg(index));
    return c;
}

} // namespace tavik::vlm
