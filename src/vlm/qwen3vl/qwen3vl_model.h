#pragma once

// The qwen3_vl family plugged into the runtime: the model (vision tower and language
// model over one key-value cache) and its input processor (chat form, image patches).

#include "vlm/qwen3vl/qwen_processor.h"
#include "vlm/qwen3vl/text_model.h"
#include "vlm/qwen3vl/vision_tower.h"
#include "vlm/runtime/model.h"
#include "vlm/runtime/model_registry.h"

#include <memory>

namespace tavik::vlm {

class Qwen3VLModel : public VLMModel {
public:
    // Throws AppError("Checkpoint") naming a missing or misshapen tensor or setting.
    static std::unique_ptr<Qwen3VLModel> create(const ModelConfig& config, std::shared_ptr<const Weights> weights);

    std::vector<float> prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop) override;
    std::vector<float> next(int32_t token) override;

    // The prompt pass with its intermediate tensors shown to `observer`; returns the scores
    // of every prompt position ([tokens, vocab]) when `allPositions`, else of the last.
    std::vector<float> runPrompt(
        const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions);

    const Qwen3VLConfig& config() const { return m_config; }
    const Qwen3VLVisionTower& vision() const { return *m_vision; }
    const Qwen3VLTextModel& text() const { return *m_text; }
    int64_t sequenceLength() const { return m_cache.length; }

private:
    Qwen3VLModel(const ModelConfig& config, std::shared_ptr<const Weights> weights);

    Qwen3VLConfig m_config;
    Qwen3VLWeightReader m_weights;
    std::unique_ptr<Qwen3VLVisionTower> m_vision;
    std::unique_ptr<Qwen3VLTextModel> m_text;
    Qwen3VLTextModel::Cache m_cache;
    int64_t m_delta = 0;
};

class Qwen3VLProcessor : public QwenChatProcessor {
public:
    Qwen3VLProcessor(
        const Qwen3VLConfig& config, PreprocessorConfig preprocessor, std::shared_ptr<const Tokenizer> tokenizer);
};

// The pixel settings of the checkpoint folder's preprocessor_config.json over the tower's
// patching and the Qwen3 towers' pixel limits. Throws AppError("Checkpoint") when the file
// disagrees with the tower on the patch and merge sizes (and, with `checkTemporal`, on the
// temporal patch size).
PreprocessorConfig qwen3PreprocessorConfig(
    const QString& directory, const Qwen3VLConfig::Vision& vision, bool checkTemporal);

void registerQwen3VL(ModelRegistry& registry);

} // namespace tavik::vlm
