/*
 * Reads the decoder's sizes from the model config's text keys, filling the gaps that have
 * defaults.
 */
#include "vlm/decoder/decoder_dims.h"

namespace tavik::vlm {

DecoderDims DecoderDims::from(const ModelConfig& config)
{
    DecoderDims t;
    t.hidden = config.textInt(QStringLiteral("hidden_size"));
    t.layers = config.textInt(QStringLiteral("num_hidden_layers"));
    t.heads = config.textInt(QStringLiteral("num_attention_heads"));
    t.kvHeads = config.textInt(QStringLiteral("num_key_value_heads"), t.heads);
    // The heads > 0 test keeps a missing head count from dividing by zero; with hidden 2048 and 16
    // heads the head size is 128.
    t.headDim = config.textInt(QStringLiteral("head_dim"), t.heads > 0 ? t.hidden / t.heads : 0);
    t.intermediate = config.textInt(QStringLiteral("intermediate_size"));
    t.vocab = config.textInt(QStringLiteral("vocab_size"));
    t.eps = float(config.textDouble(QStringLiteral("rms_norm_eps"), 1e-6));
    return t;
}

} // namespace tavik::vlm
