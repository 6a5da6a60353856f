#pragma once

// One decoding step (a single new position) through the shared decoder layer in one loop
// of the pool, where runDecoderLayer would run one loop for each product and for the
// attention. The loop's chunks come in the layer's order, and the pool hands them out in
// that order, to whichever thread asks next:
//   the q, k and v rows of one head each (its norm and rotation done by the same chunk),
//   the attention tasks of each key-value head (each starts once its head's chunks are
//   done), the o_proj rows with the residual added, the gate and up rows with the
//   activation, the down_proj rows with the residual added.
// A chunk that needs the whole of an earlier stage (o_proj needs every head, the MLP the
// normed sum) waits for that stage's count of finished chunks; the chunk that finishes a
// stage does the little serial work the next one needs (a norm over the hidden vector),
// so no thread, the caller included, has to come back between the stages. A thread is
// held up only by chunks already running, never by a thread that has not come yet.
//
// It computes what the per-product path computed: the same kernels over the same rows,
// the norms over the same vectors, and element-wise steps split on multiples of sixteen
// (where the vector code's tails fall when the whole vector is done at once).

#include "vlm/decoder/decoder_layer.h"

namespace tavik::vlm {

// runDecoderLayer for rows == 1. With `attend` set, the attention is the hook's own call
// between two loops (the q, k and v chunks, then the rest).
void runDecodeStep(const DecoderLayerWeights& layer, const DecoderLayerShape& shape, int index, float* hidden,
    const float* cos, const float* sin, KeyValueCache& cache, DecoderScratch& scratch, const AttentionFunction& attend);

} // namespace tavik::vlm
