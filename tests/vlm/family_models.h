#pragma once

// Any family's checkpoint folder loaded as its model, and the prompt a fixture's reference ran.

#include "vlm/reference_fixture.h"
#include "vlm/runtime/model.h"

#include <QString>
#include <memory>
#include <vector>

namespace tavik::test {

// The model of the checkpoint folder `directory`, by its config's model type.
std::unique_ptr<vlm::VLMModel> loadFamilyModel(const QString& directory);

// The reference's own input: its prompt ids (images expanded) and its image tensor.
vlm::LMInput referenceInput(const ReferenceTensors& expected);

// The scores of every prompt position ([tokens, vocab]); the model's cache then holds the
// prompt, as after prefill().
std::vector<float> allPromptLogits(vlm::VLMModel& model, const vlm::LMInput& input);

} // namespace tavik::test
