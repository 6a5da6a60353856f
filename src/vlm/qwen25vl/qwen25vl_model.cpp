/*
 * Registers qwen2_5_vl with the shared Qwen2 loader, passing qwen25WindowPlan as the tower's
 * attention-window plan.
 */
#include "vlm/qwen25vl/qwen25vl_model.h"

#include "vlm/qwen25vl/window_order.h"
#include "vlm/qwen2vl/qwen2vl_model.h"

namespace tavik::vlm {

void registerQwen25VL(ModelRegistry& registry)
{
    registry.add(QStringLiteral("qwen2_5_vl"),
        [](const ModelLoadRequest& request) { return loadQwen2Family(request, qwen25WindowPlan); });
}

} // namespace tavik::vlm
