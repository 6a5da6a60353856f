#pragma once

// The qwen2_vl family plugged into the runtime (and, with attention windows, qwen2_5_vl):
// the model (vision tower and decoder over one key-value cache) and its input processor
// (chat form, image patches).

#include "vlm/qwen2vl/text_model.h"
#include "vlm/qwen2vl/vision_tower.h"
#include "vlm/qwen3vl/qwen_processor.h"
#include "vlm/runtime/model.h"
#include "vlm/runtime/model_registry.h"

#include <functional>
#include <memory>

namespace tavik::vlm {

// The attention windows of an image with a merged grid of t x h x w tokens.
using WindowPlanner = std::function<VisionWindows(const Qwen2VLConfig::Vision& config, int t, int h, int w)>;

class Qwen2VLModel : public VLMModel {
public:
    // `planner` is asked for the windows of every image when the tower has any. Throws
    // AppError("Checkpoint") naming a missing or misshapen tensor or setting.
    static std::unique_ptr<Qwen2VLModel> create(
        const ModelConfig& config, std::shared_ptr<const Weights> weights, WindowPlanner planner = {});

    std::vector<float> prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop) override;
    std::vector<float> next(int32_t token) override;

    // The prompt pass with its intermediate tensors shown to `observer`; returns the scores
    // of every prompt position ([tokens, vocab]) when `allPositions`, else of the last.
    std::vector<float> runPrompt(
        const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions);

    const Qwen2VLConfig& config() const { return m_config; }
    const Qwen2VLVisionTower& vision() const { return *m_vision; }
    const Qwen2TextModel& text() const { return *m_text; }
    int64_t sequenceLength() const { return m_cache.length; }

private:
    Qwen2VLModel(const ModelConfig& config, std::shared_ptr<const Weights> weights, WindowPlanner planner);

    Qwen2VLConfig m_config;
    Qwen3VLWeightReader m_weights;
    WindowPlanner m_planner;
    std::unique_ptr<Qwen2VLVisionTower> m_vision;
    std::unique_ptr<Qwen2TextModel> m_text;
    Qwen2TextModel::Cache m_cache;
    int64_t m_delta = 0;
};

class Qwen2VLProcessor : public QwenChatProcessor {
public:
    Qwen2VLProcessor(QString modelType, const Qwen2VLConfig& config, PreprocessorConfig preprocessor,
        std::shared_ptr<const Tokenizer> tokenizer);
};

// The pixel settings of the checkpoint folder's preprocessor_config.json, or those of the
// family when it has none. Throws AppError("Checkpoint") when the file is unreadable or
// disagrees with the tower.
PreprocessorConfig qwen2PreprocessorConfig(const QString& directory, const Qwen2VLConfig& config);

// The loader of both families: the model, its processor and the Qwen end tokens.
LoadedModel loadQwen2Family(const ModelLoadRequest& request, WindowPlanner planner);

void registerQwen2VL(ModelRegistry& registry);

} // namespace tavik::vlm
