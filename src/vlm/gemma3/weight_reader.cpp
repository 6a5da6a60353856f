/*
 * Gives the base weight reader a table that pairs each short tensor-name prefix with its longer
 * form. The constructor only forwards the weights together with that table.
 */
#include "vlm/gemma3/weight_reader.h"

namespace tavik::vlm {

namespace {

// Each entry pairs the short prefix with the longer one that stands for the same tensors.
const NameAlias kAliases[] = {
    { QLatin1String("vision_tower."), QLatin1String("model.vision_tower.") },
    { QLatin1String("multi_modal_projector."), QLatin1String("model.multi_modal_projector.") },
    { QLatin1String("language_model.model."), QLatin1String("model.language_model.") },
    { QLatin1String("language_model.lm_head."), QLatin1String("lm_head.") },
};

} // namespace

Gemma3WeightReader::Gemma3WeightReader(std::shared_ptr<const Weights> weights)
    : WeightReader(std::move(weights), kAliases)
{
}

} // namespace tavik::vlm
