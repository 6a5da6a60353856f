#include "vlm/runtime/model_registry.h"

namespace tavik::vlm {

// One line per model family whose code is in this build.
void registerBuiltInFamilies(ModelRegistry& registry)
{
    (void)registry;
}

} // namespace tavik::vlm
