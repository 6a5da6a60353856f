/*
 * Loads a checkpoint folder as the concrete model its config names, builds the reference fixture's
 * own input from its expected tensors, and gets the scores of every prompt position by casting a
 * model to each known class. loadFamilyModel and allPromptLogits list the same six classes, so a
 * model built by the first is always accepted by the second. The Qwen 2.5 and Qwen3.5 variants
 * differ from their base classes only by the strategy passed to create().
 */
#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/family_models.h"
#include "vlm/gemma3/gemma3_model.h"
#include "vlm/idefics3/idefics3_model.h"
#include "vlm/paligemma/paligemma_model.h"
#include "vlm/qwen25vl/window_order.h"
#include "vlm/qwen2vl/qwen2vl_model.h"
#include "vlm/qwen35/qwen35_model.h"
#include "vlm/qwen35moe/moe_block.h"
#include "vlm/qwen3vl/qwen3vl_model.h"

#include <stdexcept>

namespace tavik::test {

using namespace vlm;

std::unique_ptr<VLMModel> loadFamilyModel(const QString& directory)
{
    // The config is loaded first because Weights::openDirectory needs it to open the weights.
    const ModelConfig config = ModelConfig::load(directory);
    auto weights = Weights::openDirectory(directory, config);
    const QString type = config.modelType();
    if (type == QLatin1String("qwen3_vl"))
        return Qwen3VLModel::create(config, weights);
    if (type == QLatin1String("qwen2_vl"))
        return Qwen2VLModel::create(config, weights);
    // qwen2_5_vl shares Qwen2VLModel and differs only by the windowed vision plan.
    if (type == QLatin1String("qwen2_5_vl"))
        return Qwen2VLModel::create(config, weights, qwen25WindowPlan);
    if (type == QLatin1String("qwen3_5"))
        return Qwen35Model::create(config, weights, denseQwen35FeedForward);
    if (type == QLatin1String("qwen3_5_moe"))
        return Qwen35Model::create(config, weights, moeQwen35FeedForward);
    if (type == QLatin1String("gemma3"))
        return Gemma3Model::create(config, weights);
    if (type == QLatin1String("paligemma"))
        return PaligemmaModel::create(config, weights);
    // Any model type not matched above, including an unknown one, is built as Idefics3.
    return Idefics3Model::create(config, weights);
}

LMInput referenceInput(const ReferenceTensors& expected)
{
    LMInput input;
    for (int64_t id : expected.ints("input_ids"))
        input.tokens.push_back(int32_t(id));
    ProcessedImage image;
    // "pixel_rows" is preferred when the fixture has it; otherwise "pixel_values" is read.
    const std::string pixels = expected.has("pixel_rows") ? "pixel_rows" : "pixel_values";
    image.pixels = expected.floats(pixels);
    image.shape = expected.tensor(pixels).shape;
    if (expected.has("grid_thw")) {
        // The grid is set only when the fixture has one, and is read as t, h, w from its first
        // three values.
        const std::vector<int64_t> grid = expected.ints("grid_thw");
        image.gridT = int(grid[0]);
        image.gridH = int(grid[1]);
        image.gridW = int(grid[2]);
    }
    input.images.push_back(std::move(image));
    return input;
}

std::vector<float> allPromptLogits(VLMModel& model, const LMInput& input)
{
    // The last argument asks for the scores of every prompt position. Qwen2VLModel also covers the
    // qwen2_5_vl checkpoints.
    if (auto* m = dynamic_cast<Qwen3VLModel*>(&model))
        return m->runPrompt(input, {}, nullptr, true);
    if (auto* m = dynamic_cast<Qwen2VLModel*>(&model))
        return m->runPrompt(input, {}, nullptr, true);
    if (auto* m = dynamic_cast<Qwen35Model*>(&model))
        return m->runPrompt(input, {}, nullptr, true);
    if (auto* m = dynamic_cast<Gemma3Model*>(&model))
        return m->runPrompt(input, {}, nullptr, true);
    if (auto* m = dynamic_cast<PaligemmaModel*>(&model))
        return m->runPrompt(input, {}, nullptr, true);
    if (auto* m = dynamic_cast<Idefics3Model*>(&model))
        return m->runPrompt(input, {}, nullptr, true);
    // Reached only for a model that is none of the six classes loadFamilyModel can return.
    throw std::logic_error("a model of no known family");
}

} // namespace tavik::test
