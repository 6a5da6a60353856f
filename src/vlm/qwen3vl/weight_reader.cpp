#include "vlm/qwen3vl/weight_reader.h"

namespace tavik::vlm {

namespace {

const NameAlias kAliases[] = {
    { QLatin1String("vision_tower."), QLatin1String("model.visual.") },
    { QLatin1String("vision_tower."), QLatin1String("visual.") },
    { QLatin1String("language_model.model."), QLatin1String("model.language_model.") },
    // Older Hugging Face files of Qwen2-VL keep the decoder at the top.
    { QLatin1String("language_model.model."), QLatin1String("model.") },
    { QLatin1String("language_model.lm_head."), QLatin1String("lm_head.") },
};

} // namespace

Qwen3VLWeightReader::Qwen3VLWeightReader(std::shared_ptr<const Weights> weights)
    : WeightReader(std::move(weights), kAliases)
{
}

} // namespace tavik::vlm
