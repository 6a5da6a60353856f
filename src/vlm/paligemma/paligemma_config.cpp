/*
 * Builds a PaligemmaConfig from a ModelConfig. The text model_type picks Gemma or Gemma 2
 * defaults, and each text setting is read with its family's default. The Gemma 2-only fields
 * (sandwich norms, query scale, window, soft-caps and per-layer sliding flags) are either read or
 * set to plain values, and t.validate() then checks the text settings. The vision settings come
 * from SiglipVisionConfig::from with a 224 image default. The root then supplies the image and bos
 * token ids and a projection_dim that must equal the text width. Its own rejections throw AppError
 * in the Checkpoint domain with code 8.
 */
#include "vlm/paligemma/paligemma_config.h"

#include "model/errors.h"

#include <QJsonArray>

namespace tavik::vlm {

namespace {

// Callers throw the returned error, so every check in this file reports the same domain and code.
AppError configError(const QString& message)
{
    return AppError(QStringLiteral("Checkpoint"), 8, message);
}

// A cap the config may switch off with null; an absent key keeps the class default.
std::optional<float> softcap(const QJsonObject& text, const char* key, std::optional<float> fallback)
{
    // An absent key keeps `fallback`; for example, a missing final_logit_softcapping gives 30.
    if (!text.contains(QLatin1String(key)))
        return fallback;
    const QJsonValue v = text.value(QLatin1String(key));
    // An explicit null switches the cap off.
    if (v.isNull())
        return std::nullopt;
    // A string, zero or a negative value is rejected.
    if (!v.isDouble() || !(v.toDouble() > 0))
        throw configError(QStringLiteral("%1 must be a positive number").arg(QLatin1String(key)));
    return float(v.toDouble());
}

} // namespace

PaligemmaConfig PaligemmaConfig::from(const ModelConfig& config)
{
    PaligemmaConfig c;
    const QJsonObject root = config.root();
    const QJsonObject text = config.textConfig();
    // A text config without model_type is treated as plain Gemma.
    const QString textType = text.value("model_type").toString(QStringLiteral("gemma"));
    const bool gemma2 = textType == QLatin1String("gemma2");
    if (!gemma2 && textType != QLatin1String("gemma"))
        throw configError(QStringLiteral("unsupported text model type \"%1\"").arg(textType));

    // The defaults of GemmaConfig and Gemma2Config where the two differ.
    GemmaTextConfig& t = c.text;
    t.hidden = config.textInt(QStringLiteral("hidden_size"), gemma2 ? 2304 : 2048);
    t.layers = config.textInt(QStringLiteral("num_hidden_layers"), gemma2 ? 26 : 18);
    t.intermediate = config.textInt(QStringLiteral("intermediate_size"), gemma2 ? 9216 : 16384);
    t.heads = config.textInt(QStringLiteral("num_attention_heads"), 8);
    t.kvHeads = config.textInt(QStringLiteral("num_key_value_heads"), gemma2 ? 4 : 1);
    t.headDim = config.textInt(QStringLiteral("head_dim"), 256);
    t.vocab = config.textInt(QStringLiteral("vocab_size"), 257216);
    t.eps = float(config.textDouble(QStringLiteral("rms_norm_eps"), 1e-6));
    // The text config's flag wins; the root's flag comes next, and true is used when neither is
    // present.
    t.tiedEmbeddings = text.value("tie_word_embeddings").toBool(root.value("tie_word_embeddings").toBool(true));
    // Gemma's "gelu" is its tanh form too.
    QString activation = text.value("hidden_activation").toString();
    // hidden_activation is preferred, and hidden_act is read only when it is absent or empty.
    if (activation.isEmpty())
        activation = text.value("hidden_act").toString(QStringLiteral("gelu_pytorch_tanh"));
    if (activation != QLatin1String("gelu_pytorch_tanh") && activation != QLatin1String("gelu"))
        throw configError(QStringLiteral("unsupported hidden_activation \"%1\"").arg(activation));

    // One rotary base for every layer, positions unscaled.
    t.globalRope = { config.textDouble(QStringLiteral("rope_theta"), 10000.0), 1.0 };
    // Sliding layers use the same base as global ones, since the config offers no separate local
    // theta.
    t.localRope = t.globalRope;
    t.qkNorm = false;
    if (gemma2) {
        // Four norms per layer, its own query scale, both soft-caps, and sliding-window
        // layers at the even indices unless layer_types says otherwise.
        t.sandwichNorms = true;
        t.queryPreAttnScalar = config.textDouble(QStringLiteral("query_pre_attn_scalar"), 256);
        t.slidingWindow = config.textInt(QStringLiteral("sliding_window"), 4096);
        t.attnLogitSoftcap = softcap(text, "attn_logit_softcapping", 50.0f);
        t.finalLogitSoftcap = softcap(text, "final_logit_softcapping", 30.0f);
        const QJsonArray types = text.value("layer_types").toArray();
        // An empty layer_types falls back to the even-index rule; otherwise it needs one entry per
        // layer.
        if (!types.isEmpty() && types.size() != t.layers)
            throw configError(QStringLiteral("layer_types lists %1 layers, num_hidden_layers says %2")
                                  .arg(types.size())
                                  .arg(t.layers));
        for (int i = 0; i < t.layers; ++i) {
            const QString type = types.isEmpty() ? QString() : types.at(i).toString();
            if (!type.isEmpty() && type != QLatin1String("sliding_attention")
                && type != QLatin1String("full_attention"))
                throw configError(QStringLiteral("unsupported layer type \"%1\"").arg(type));
            // An empty entry falls back to the default: layers 0, 2, 4 and so on slide, so 26
            // layers give 13 sliding ones.
            t.sliding.push_back(type.isEmpty() ? i % 2 == 0 : type == QLatin1String("sliding_attention"));
        }
    } else {
        // Two norms per layer (the post-attention one is the MLP's input norm), scale
        // head_dim^-0.5, global causal attention, no caps.
        t.sandwichNorms = false;
        t.queryPreAttnScalar = t.headDim;
        // The max with zero keeps a negative layer count from becoming a huge size_t before
        // validate() rejects it.
        t.sliding.assign(size_t(std::max(0, t.layers)), false);
    }
    // This runs after sliding is filled, so the flags and the layer count are checked together.
    t.validate();

    SiglipVisionConfig visionDefaults;
    visionDefaults.imageSize = 224;
    c.vision = SiglipVisionConfig::from(config, visionDefaults);
    // The image side must be a whole number of patches; for example, 224 with patch 14 gives 16
    // patches a side.
    if (c.vision.imageSize % c.vision.patchSize != 0)
        throw configError(QStringLiteral("the vision settings of config.json do not describe a usable model"));

    // image_token_index is read before image_token_id, and 256000 is used when neither is present.
    c.imageTokenId = root.value("image_token_index").toInt(root.value("image_token_id").toInt(c.imageTokenId));
    c.bosTokenId = root.value("bos_token_id").toInt(c.bosTokenId);
    // An absent projection_dim defaults to the text width, so it passes.
    const int projection = root.value("projection_dim").toInt(t.hidden);
    if (projection != t.hidden)
        throw configError(QStringLiteral("projection_dim %1 is not the text width %2").arg(projection).arg(t.hidden));
    return c;
}

} // namespace tavik::vlm
