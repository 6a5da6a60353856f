// Compiled with the AVX-512 flags; only called when the active kernel level includes them.
#include "vlm/kernels/decode_attention.h"
#include "vlm/kernels/vector_math.h"

#include <algorithm>
#include <limits>

namespace tavik::vlm::kernels::detail {

#define DECODE_RANGE_NAME decodeRangeAvx512
#include "vlm/kernels/decode_attention_body.inc"

} // namespace tavik::vlm::kernels::detail
