/*
 * Gives the registry the loader of each model family built into this program, with one register
 * call per family. ModelRegistry::shared() runs it once, when it first creates the shared
 * registry.
 */
#include "vlm/gemma3/gemma3_model.h"
#include "vlm/idefics3/idefics3_model.h"
#include "vlm/paligemma/paligemma_model.h"
#include "vlm/qwen25vl/qwen25vl_model.h"
#include "vlm/qwen2vl/qwen2vl_model.h"
#include "vlm/qwen35/qwen35_model.h"
#include "vlm/qwen35moe/moe_block.h"
#include "vlm/qwen3vl/qwen3vl_model.h"
#include "vlm/runtime/model_registry.h"

namespace tavik::vlm {

// One line per model family whose code is in this build.
void registerBuiltInFamilies(ModelRegistry& registry)
{
    registerQwen3VL(registry);
    registerQwen2VL(registry);
    registerQwen25VL(registry);
    registerQwen35(registry);
    registerQwen35Moe(registry);
    registerGemma3(registry);
    registerPaligemma(registry);
    registerIdefics3(registry);
}

} // namespace tavik::vlm
