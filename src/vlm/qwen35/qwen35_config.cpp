/*
 * Builds a Qwen35Config from config.json. It reads the text settings (layer pattern, attention,
 * rotary, linear attention, MLP and experts), then the vision settings and the image token ids.
 * Settings the decoder does not implement are rejected. The checks here throw an AppError with
 * code 8. The value checks run after every field is read, so defaults have already been applied.
 * isMoeLayer later decides, per layer, between experts and a dense MLP.
 */
#include "vlm/qwen35/qwen35_config.h"

#include "model/errors.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace tavik::vlm {

namespace {

AppError configError(const QString& message)
{
    return AppError(QStringLiteral("Checkpoint"), 8, message);
}

} // namespace

bool Qwen35Config::Text::isMoeLayer(int layer) const
{
    // With experts 0 every layer is dense; otherwise only layers listed in mlp_only_layers are
    // dense.
    return experts > 0 && std::find(denseLayers.begin(), denseLayers.end(), layer) == denseLayers.end();
}

Qwen35Config Qwen35Config::from(const ModelConfig& config)
{
    Qwen35Config c;
    Text& t = c.text;
    const QJsonObject root = config.root();
    const QJsonObject text = config.textConfig();
    t.hidden = config.textInt(QStringLiteral("hidden_size"));
    t.layers = config.textInt(QStringLiteral("num_hidden_layers"));
    t.eps = float(config.textDouble(QStringLiteral("rms_norm_eps"), 1e-6));
    t.vocab = config.textInt(QStringLiteral("vocab_size"));
    // The text section's value wins, then the root's, then false.
    t.tiedEmbeddings = text.value("tie_word_embeddings").toBool(root.value("tie_word_embeddings").toBool(false));

    // The layer pattern: layer_types when given, else every full_attention_interval-th
    // layer is full attention.
    const QJsonArray types = text.value("layer_types").toArray();
    if (!types.isEmpty()) {
        if (types.size() != t.layers)
            throw configError(
                QStringLiteral("layer_types lists %1 layers, num_hidden_layers is %2").arg(types.size()).arg(t.layers));
        for (const QJsonValue& type : types) {
            const QString name = type.toString();
            if (name == QLatin1String("full_attention"))
                t.fullAttention.push_back(true);
            else if (name == QLatin1String("linear_attention"))
                t.fullAttention.push_back(false);
            else
                throw configError(QStringLiteral("unsupported layer type \"%1\"").arg(name));
        }
    } else {
        // With the default interval 4, zero-based layers 3, 7, 11 and so on are full attention,
        // since (i + 1) % 4 == 0.
        const int interval = config.textInt(QStringLiteral("full_attention_interval"), 4);
        if (interval <= 0)
            throw configError(QStringLiteral("full_attention_interval must be positive"));
        for (int i = 0; i < t.layers; ++i)
            t.fullAttention.push_back((i + 1) % interval == 0);
    }

    t.heads = config.textInt(QStringLiteral("num_attention_heads"));
    // kvHeads defaults to heads, and headDim defaults to hidden / heads.
    t.kvHeads = config.textInt(QStringLiteral("num_key_value_heads"), t.heads);
    t.headDim = config.textInt(QStringLiteral("head_dim"), t.heads > 0 ? t.hidden / t.heads : 0);
    // The output gate is on unless the config turns it off.
    t.outputGate = text.value("attn_output_gate").toBool(true);
    if (text.value("attention_bias").toBool(false))
        throw configError(QStringLiteral("attention_bias is not supported for qwen3_5"));

    // Newer configs keep the rotary settings in rope_parameters, older ones in rope_scaling.
    QJsonObject rope = text.value("rope_parameters").toObject();
    if (rope.isEmpty())
        rope = text.value("rope_scaling").toObject();
    // rope_type is read first, then the older key type, then "default".
    const QString ropeType = rope.value("rope_type").toString(rope.value("type").toString(QStringLiteral("default")));
    if (ropeType != QLatin1String("default") && ropeType != QLatin1String("mrope"))
        throw configError(QStringLiteral("unsupported rope type \"%1\"").arg(ropeType));
    t.ropeTheta = rope.value("rope_theta").toDouble(config.textDouble(QStringLiteral("rope_theta"), 1e7));
    const double partial
        = rope.value("partial_rotary_factor").toDouble(config.textDouble(QStringLiteral("partial_rotary_factor"), 1.0));
    // Rounded, so partial 0.25 with headDim 256 gives rotaryDim 64.
    t.rotaryDim = int(std::lround(partial * t.headDim));
    const QJsonArray section = rope.value("mrope_section").toArray();
    // Without mrope_section the existing mropeSection values stay; any count other than three is
    // an error.
    if (section.size() == 3) {
        for (int i = 0; i < 3; ++i)
            t.mropeSection[size_t(i)] = section[i].toInt();
    } else if (!section.isEmpty()) {
        throw configError(QStringLiteral("mrope_section must have three entries"));
    }
    t.mropeInterleaved = rope.value("mrope_interleaved").toBool(true);

    t.keyHeads = config.textInt(QStringLiteral("linear_num_key_heads"));
    t.valueHeads = config.textInt(QStringLiteral("linear_num_value_heads"));
    t.keyDim = config.textInt(QStringLiteral("linear_key_head_dim"));
    t.valueDim = config.textInt(QStringLiteral("linear_value_head_dim"));
    t.convKernel = config.textInt(QStringLiteral("linear_conv_kernel_dim"), 4);

    t.intermediate = config.textInt(QStringLiteral("intermediate_size"), 0);
    t.experts = config.textInt(QStringLiteral("num_experts"), 0);
    if (t.experts > 0) {
        t.expertsPerToken = config.textInt(QStringLiteral("num_experts_per_tok"));
        t.expertIntermediate = config.textInt(QStringLiteral("moe_intermediate_size"));
        t.sharedIntermediate = config.textInt(QStringLiteral("shared_expert_intermediate_size"), 0);
        t.normaliseTopK = text.value("norm_topk_prob").toBool(true);
        for (const QJsonValue& layer : text.value("mlp_only_layers").toArray())
            t.denseLayers.push_back(layer.toInt());
        // Only a sparse step of 1 is handled, so dense exceptions come from mlp_only_layers alone.
        if (text.value("decoder_sparse_step").toInt(1) != 1)
            throw configError(QStringLiteral("decoder_sparse_step other than 1 is not supported"));
    }
    const QString act = text.value("hidden_act").toString(QStringLiteral("silu"));
    if (act != QLatin1String("silu"))
        throw configError(QStringLiteral("unsupported hidden_act \"%1\"").arg(act));

    c.vision = Qwen3VLConfig::visionFrom(config);
    if (!c.vision.deepstackIndexes.empty())
        throw configError(QStringLiteral("qwen3_5 has no deepstack features, but deepstack_visual_indexes is set"));
    // Each token id keeps its existing value when the root doesn't give one.
    c.imageTokenId = root.value("image_token_id").toInt(c.imageTokenId);
    c.visionStartTokenId = root.value("vision_start_token_id").toInt(c.visionStartTokenId);
    c.visionEndTokenId = root.value("vision_end_token_id").toInt(c.visionEndTokenId);

    if (t.hidden <= 0 || t.layers <= 0 || t.vocab <= 0)
        throw configError(QStringLiteral("the text settings of config.json do not describe a usable model"));
    const bool anyFull = std::find(t.fullAttention.begin(), t.fullAttention.end(), true) != t.fullAttention.end();
    // Attention settings are checked only when some layer is full attention. rotaryDim must be
    // even because rotation turns dimensions in pairs.
    if (anyFull
        && (t.heads <= 0 || t.kvHeads <= 0 || t.heads % t.kvHeads != 0 || t.headDim <= 0 || t.rotaryDim <= 0
            || t.rotaryDim % 2 != 0 || t.rotaryDim > t.headDim))
        throw configError(QStringLiteral("the attention settings of config.json do not describe a usable model"));
    // The sections count rotation pairs, so they sum to rotaryDim / 2; e.g. [11, 11, 10] fits
    // rotaryDim 64.
    if (anyFull && t.mropeSection[0] + t.mropeSection[1] + t.mropeSection[2] != t.rotaryDim / 2)
        throw configError(QStringLiteral("mrope_section does not add up to half the rotary dimension"));
    // These are checked for every model, even one in which no layer is linear attention.
    if (t.keyHeads <= 0 || t.valueHeads <= 0 || t.valueHeads % t.keyHeads != 0 || t.keyDim <= 0 || t.valueDim <= 0
        || t.convKernel < 1)
        throw configError(
            QStringLiteral("the linear-attention settings of config.json do not describe a usable model"));
    if (t.experts > 0 && (t.expertsPerToken <= 0 || t.expertsPerToken > t.experts || t.expertIntermediate <= 0))
        throw configError(QStringLiteral("the expert settings of config.json do not describe a usable model"));
    // A dense width is needed only if some layer is dense: every layer when there are no experts,
    // otherwise the loop stops at the first layer isMoeLayer rejects.
    bool anyDense = t.experts == 0;
    for (int i = 0; i < t.layers && !anyDense; ++i)
        anyDense = !t.isMoeLayer(i);
    if (anyDense && t.intermediate <= 0)
        throw configError(QStringLiteral("config.json gives no intermediate_size for the dense MLP"));
    return c;
}

} // namespace tavik::vlm
