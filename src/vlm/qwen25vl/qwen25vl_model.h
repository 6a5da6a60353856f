#pragma once

// The qwen2_5_vl family plugged into the runtime: the Qwen2-VL model code with the
// Qwen2.5-VL tower (RMSNorm, gated MLP) and its attention windows.

#include "vlm/runtime/model_registry.h"

namespace tavik::vlm {

void registerQwen25VL(ModelRegistry& registry);

} // namespace tavik::vlm
