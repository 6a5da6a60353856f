/*
 * Lets the model code ask for tensors by the decoder's usual names on any supported checkpoint
 * layout. It does this by handing a fixed prefix alias table to the base WeightReader.
 */
#include "vlm/idefics3/weight_reader.h"

namespace tavik::vlm {

namespace {

// Each pair gives the requested prefix first and then one stored prefix. "language_model.model."
// has two stored alternatives.
const NameAlias kAliases[] = {
    { QLatin1String("language_model.model."), QLatin1String("language_model.") },
    { QLatin1String("language_model.model."), QLatin1String("model.text_model.") },
    { QLatin1String("language_model.lm_head."), QLatin1String("lm_head.") },
    { QLatin1String("vision_model."), QLatin1String("model.vision_model.") },
    { QLatin1String("connector."), QLatin1String("model.connector.") },
};

} // namespace

Idefics3WeightReader::Idefics3WeightReader(std::shared_ptr<const Weights> weights)
    : WeightReader(std::move(weights), kAliases)
{
}

} // namespace tavik::vlm
