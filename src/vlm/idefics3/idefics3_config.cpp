/*
 * Reads the Llama decoder's and the connector's settings from config.json into Idefics3Config and
 * rejects any value the runtime cannot run. It also computes the RoPE inverse frequencies, with
 * llama3 or linear scaling applied. from checks the activation, biases, rope type, image token,
 * decoder dimensions, and that the scale factor divides the tower's patch grid, so a model is
 * never built from settings it cannot use.
 */
#include "vlm/idefics3/idefics3_config.h"

#include "vlm/runtime/family_steps.h"

#include <QJsonObject>
#include <cmath>
#include <numbers>

namespace tavik::vlm {

std::vector<double> Idefics3Config::Rope::inverseFrequencies(int headDim) const
{
    // There is one frequency per rotated pair. from rejects an odd head_dim, so no dimension is
    // left over.
    std::vector<double> inv(size_t(headDim / 2));
    for (size_t i = 0; i < inv.size(); ++i) {
        // This is theta^(-2i/headDim). With theta 10000 and headDim 64, i 0 gives 1 and i 16 gives
        // 0.01.
        double f = std::pow(theta, -2.0 * double(i) / headDim);
        if (kind == Kind::Linear) {
            f /= factor;
        } else if (kind == Kind::Llama3) {
            // Wavelengths longer than the original context / low_freq_factor are stretched by
            // the factor, those shorter than context / high_freq_factor kept, and the band
            // between blends the two.
            const double wavelength = 2.0 * std::numbers::pi / f;
            const double lowWavelength = originalMaxPositions / lowFreqFactor;
            const double highWavelength = originalMaxPositions / highFreqFactor;
            if (wavelength > lowWavelength) {
                f /= factor;
            } else if (wavelength >= highWavelength) {
                // t rises from 0 at the long-wavelength end of the band to 1 at the short end, so
                // f slides from f/factor to f. With 8192, low 1 and high 4, a wavelength of 4096
                // gives t = (2 - 1) / 3 = 1/3.
                const double t = (originalMaxPositions / wavelength - lowFreqFactor) / (highFreqFactor - lowFreqFactor);
                f = (1.0 - t) * f / factor + t * f;
            }
        }
        inv[i] = f;
    }
    return inv;
}

Idefics3Config Idefics3Config::from(const ModelConfig& config, int patchesPerSide)
{
    Idefics3Config c;
    const QJsonObject root = config.root();
    const QJsonObject text = config.textConfig();
    Text& t = c.text;
    // Fills the shared DecoderDims base of Text and leaves rope and tiedEmbeddings to the lines
    // below.
    static_cast<DecoderDims&>(t) = DecoderDims::from(config);
    t.eps = float(config.textDouble(QStringLiteral("rms_norm_eps"), 1e-5));
    // A top-level tie_word_embeddings wins; otherwise the text block's value is used, and false
    // when neither states one.
    t.tiedEmbeddings = root.value("tie_word_embeddings").toBool(text.value("tie_word_embeddings").toBool(false));

    const QString activation = text.value("hidden_act").toString(QStringLiteral("silu"));
    if (activation != QLatin1String("silu"))
        throw checkpointError(QStringLiteral("unsupported hidden_act \"%1\"").arg(activation));
    if (text.value("attention_bias").toBool(false) || text.value("mlp_bias").toBool(false))
        throw checkpointError(QStringLiteral("biases in the text model are not supported"));

    Rope& rope = t.rope;
    rope.theta = config.textDouble(QStringLiteral("rope_theta"), rope.theta);
    QJsonObject scaling = text.value("rope_scaling").toObject();
    // Some configs name this block rope_parameters instead. A rope_theta inside the block
    // overrides the text block's value.
    if (scaling.isEmpty())
        scaling = text.value("rope_parameters").toObject();
    rope.theta = scaling.value("rope_theta").toDouble(rope.theta);
    const QString type = scaling.value("rope_type").toString(scaling.value("type").toString(QStringLiteral("default")));
    if (type == QLatin1String("llama3")) {
        rope.kind = Rope::Kind::Llama3;
        rope.factor = scaling.value("factor").toDouble(8.0);
        rope.lowFreqFactor = scaling.value("low_freq_factor").toDouble(1.0);
        rope.highFreqFactor = scaling.value("high_freq_factor").toDouble(4.0);
        rope.originalMaxPositions = scaling.value("original_max_position_embeddings").toDouble(8192.0);
        // The conditions are written as negated comparisons so that NaN also fails. highFreqFactor
        // must exceed lowFreqFactor, because inverseFrequencies divides by their difference.
        if (!(rope.highFreqFactor > rope.lowFreqFactor) || !(rope.lowFreqFactor > 0)
            || !(rope.originalMaxPositions > 0))
            throw checkpointError(QStringLiteral("rope_scaling: the llama3 settings are not usable"));
    } else if (type == QLatin1String("linear")) {
        rope.kind = Rope::Kind::Linear;
        rope.factor = scaling.value("factor").toDouble(1.0);
    } else if (type != QLatin1String("default")) {
        throw checkpointError(QStringLiteral("unsupported rope type \"%1\"").arg(type));
    }
    if (!(rope.theta > 0) || !(rope.factor > 0))
        throw checkpointError(QStringLiteral("rope_scaling: the rope settings are not usable"));

    c.scaleFactor = root.value("scale_factor").toInt(c.scaleFactor);
    // image_token_index is accepted as the alternative key. With neither key present, the id is -1
    // and is rejected.
    c.imageTokenId = root.value("image_token_id").toInt(root.value("image_token_index").toInt(-1));
    if (c.imageTokenId < 0)
        throw checkpointError(QStringLiteral("config.json names no image_token_id"));

    if (t.hidden <= 0 || t.layers <= 0 || t.heads <= 0 || t.kvHeads <= 0 || t.heads % t.kvHeads != 0 || t.headDim <= 0
        || t.headDim % 2 != 0 || t.vocab <= 0 || t.intermediate <= 0)
        throw checkpointError(QStringLiteral("the text settings of config.json do not describe a usable model"));
    // side / scale must be whole for the connector's shuffle. With 24 patches per side and scale
    // 3, each frame gives 8 x 8 = 64 tokens.
    if (c.scaleFactor <= 0 || patchesPerSide % c.scaleFactor != 0)
        throw checkpointError(QStringLiteral("scale_factor %1 does not divide the %2 x %2 patches")
                                  .arg(c.scaleFactor)
                                  .arg(patchesPerSide));
    const int side = patchesPerSide / c.scaleFactor;
    c.imageSeqLen = side * side;
    // image_seq_len is optional. When it is stated, it must equal the computed count, because the
    // processor writes that many <image> tokens per frame and runPrompt matches features against
    // them.
    const int stated = root.value("image_seq_len").toInt(c.imageSeqLen);
    if (stated != c.imageSeqLen)
        throw checkpointError(
            QStringLiteral("image_seq_len %1 is not the %2 tokens a frame gives").arg(stated).arg(c.imageSeqLen));
    return c;
}

} // namespace tavik::vlm
