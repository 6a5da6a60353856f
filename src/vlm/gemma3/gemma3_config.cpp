/*
 * Reads a Gemma 3 config.json into Gemma3Config: the text sizes, the tanh GELU activation it
 * insists on, the optional logit softcaps, which layers use a sliding window, the global and local
 * rotary settings, the vision settings and the image token ids. Unsupported settings and sizes
 * that cannot form a model throw AppError("Checkpoint") through configError. validate and the
 * pooling checks run only after everything has been read, so a parsing error is reported before
 * them.
 */
#include "vlm/gemma3/gemma3_config.h"

#include "model/errors.h"

#include <QJsonArray>
#include <cmath>
#include <cstring>

namespace tavik::vlm {

namespace {

AppError configError(const QString& message)
{
    return AppError(QStringLiteral("Checkpoint"), 8, message);
}

// One rope block: {"rope_type": "default" | "linear", "factor": f, "rope_theta": t}.
Gemma3Config::Rope readRope(const QJsonObject& o, Gemma3Config::Rope rope, const QString& where)
{
    // The type comes from rope_type, then the older type key, then "default"; an empty object
    // keeps the given rope as it is.
    const QString type = o.value("rope_type").toString(o.value("type").toString(QStringLiteral("default")));
    if (type == QLatin1String("linear"))
        rope.factor = o.value("factor").toDouble(1.0);
    else if (type != QLatin1String("default"))
        throw configError(QStringLiteral("%1: unsupported rope type \"%2\"").arg(where, type));
    rope.theta = o.value("rope_theta").toDouble(rope.theta);
    // Written as !(x > 0) so that a NaN fails the check too.
    if (!(rope.factor > 0) || !(rope.theta > 0))
        throw configError(QStringLiteral("%1: the rope settings are not usable").arg(where));
    return rope;
}

} // namespace

float GemmaTextConfig::embedScale() const
{
    const float f = std::sqrt(float(hidden));
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    // Keeps the upper 16 bits of the float, rounding half to even: 0x7fff plus the lowest kept bit
    // is added before the mask, so an exact half rounds up only when that bit is odd. With hidden
    // 2560, sqrt is about 50.596, whose nearest 16-bit neighbours are 50.5 and 50.75, giving 50.5.
    bits = (bits + 0x7fff + ((bits >> 16) & 1)) & 0xffff0000u; // round to nearest even
    float rounded;
    std::memcpy(&rounded, &bits, 4);
    return rounded;
}

void GemmaTextConfig::validate() const
{
    // kvHeads must divide heads so each key-value head serves a whole group of query heads, and
    // sliding must hold one flag per layer.
    if (hidden <= 0 || layers <= 0 || heads <= 0 || kvHeads <= 0 || heads % kvHeads != 0 || headDim <= 0
        || headDim % 2 != 0 || vocab <= 0 || intermediate <= 0 || slidingWindow <= 0 || !(queryPreAttnScalar > 0)
        || sliding.size() != size_t(layers) || (attnLogitSoftcap && !(*attnLogitSoftcap > 0))
        || (finalLogitSoftcap && !(*finalLogitSoftcap > 0)))
        throw configError(QStringLiteral("the text settings of config.json do not describe a usable model"));
}

int Gemma3Config::pooledSide() const
{
    // With 256 tokens per image the pooled side is 16; lround absorbs sqrt's rounding, and from
    // checks that the square matches the token count.
    return int(std::lround(std::sqrt(double(mmTokensPerImage))));
}

Gemma3Config Gemma3Config::from(const ModelConfig& config)
{
    Gemma3Config c;
    const QJsonObject root = config.root();
    const QJsonObject text = config.textConfig();
    Text& t = c.text;
    t.hidden = config.textInt(QStringLiteral("hidden_size"));
    t.layers = config.textInt(QStringLiteral("num_hidden_layers"));
    t.intermediate = config.textInt(QStringLiteral("intermediate_size"));
    t.heads = config.textInt(QStringLiteral("num_attention_heads"), t.heads);
    t.kvHeads = config.textInt(QStringLiteral("num_key_value_heads"), t.kvHeads);
    t.headDim = config.textInt(QStringLiteral("head_dim"), t.headDim);
    t.vocab = config.textInt(QStringLiteral("vocab_size"), t.vocab);
    t.eps = float(config.textDouble(QStringLiteral("rms_norm_eps"), 1e-6));
    t.queryPreAttnScalar = config.textDouble(QStringLiteral("query_pre_attn_scalar"), t.queryPreAttnScalar);
    t.slidingWindow = config.textInt(QStringLiteral("sliding_window"), t.slidingWindow);
    // The text block's tie flag wins, then the root's, and with neither the embeddings count as
    // tied.
    t.tiedEmbeddings = text.value("tie_word_embeddings").toBool(root.value("tie_word_embeddings").toBool(true));

    const QString activation = text.value("hidden_activation").toString(QStringLiteral("gelu_pytorch_tanh"));
    if (activation != QLatin1String("gelu_pytorch_tanh"))
        throw configError(QStringLiteral("unsupported hidden_activation \"%1\"").arg(activation));
    // isDouble leaves a softcap unset when the key is missing or null, so a null value means no
    // capping.
    if (text.value("attn_logit_softcapping").isDouble())
        t.attnLogitSoftcap = float(text.value("attn_logit_softcapping").toDouble());
    if (text.value("final_logit_softcapping").isDouble())
        t.finalLogitSoftcap = float(text.value("final_logit_softcapping").toDouble());

    // The layer pattern: layer_types when the config lists them, else every
    // sliding_window_pattern-th layer is global.
    const QJsonArray types = text.value("layer_types").toArray();
    if (!types.isEmpty()) {
        if (types.size() != t.layers)
            throw configError(QStringLiteral("layer_types lists %1 layers, num_hidden_layers says %2")
                                  .arg(types.size())
                                  .arg(t.layers));
        for (const QJsonValue& type : types) {
            const QString name = type.toString();
            if (name != QLatin1String("sliding_attention") && name != QLatin1String("full_attention"))
                throw configError(QStringLiteral("unsupported layer type \"%1\"").arg(name));
            t.sliding.push_back(name == QLatin1String("sliding_attention"));
        }
    } else {
        const int pattern = config.textInt(QStringLiteral("sliding_window_pattern"), 6);
        if (pattern <= 0)
            throw configError(QStringLiteral("sliding_window_pattern must be positive"));
        for (int i = 0; i < t.layers; ++i)
            t.sliding.push_back((i + 1) % pattern != 0);
    }

    // Rotary bases: rope_theta (global, with rope_scaling) and rope_local_base_freq
    // (sliding, unscaled); newer configs write rope_parameters per layer type.
    t.globalRope.theta = config.textDouble(QStringLiteral("rope_theta"), 1e6);
    t.localRope.theta = config.textDouble(QStringLiteral("rope_local_base_freq"), 1e4);
    const QJsonObject parameters = text.value("rope_parameters").toObject();
    // Each per-type block starts from the theta read above, so a block without rope_theta keeps
    // rope_theta or rope_local_base_freq.
    if (parameters.contains("full_attention") || parameters.contains("sliding_attention")) {
        t.globalRope = readRope(parameters.value("full_attention").toObject(), t.globalRope,
            QStringLiteral("rope_parameters.full_attention"));
        t.localRope = readRope(parameters.value("sliding_attention").toObject(), t.localRope,
            QStringLiteral("rope_parameters.sliding_attention"));
    } else {
        QJsonObject scaling = text.value("rope_scaling").toObject();
        // Here rope_scaling, or else a flat rope_parameters, scales the global rotation only; the
        // local one stays at rope_local_base_freq, unscaled.
        if (scaling.isEmpty())
            scaling = parameters;
        t.globalRope = readRope(scaling, t.globalRope, QStringLiteral("rope_scaling"));
    }

    c.vision = SiglipVisionConfig::from(config);
    const SiglipVisionConfig& v = c.vision;

    c.mmTokensPerImage = root.value("mm_tokens_per_image").toInt(c.mmTokensPerImage);
    c.imageTokenId = root.value("image_token_index").toInt(root.value("image_token_id").toInt(c.imageTokenId));
    c.boiTokenId = root.value("boi_token_index").toInt(c.boiTokenId);
    c.eoiTokenId = root.value("eoi_token_index").toInt(c.eoiTokenId);

    t.validate();
    if (v.imageSize % v.patchSize != 0)
        throw configError(QStringLiteral("the vision settings of config.json do not describe a usable model"));
    const int side = c.patchesPerSide();
    const int pooledSide = c.pooledSide();
    // For example, 256 tokens give a pooled side of 16, which passes for a side of 64 patches (64
    // % 16 == 0) but not for a side of 60.
    if (c.mmTokensPerImage <= 0 || pooledSide * pooledSide != c.mmTokensPerImage || side % pooledSide != 0)
        throw configError(QStringLiteral("mm_tokens_per_image %1 does not pool the %2 x %2 patches evenly")
                              .arg(c.mmTokensPerImage)
                              .arg(side));
    return c;
}

} // namespace tavik::vlm
