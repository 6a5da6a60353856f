#pragma once

// The qwen3_5 family plugged into the runtime: the Qwen3-VL vision tower (no deepstack)
// in front of the hybrid decoder over its key-value and recurrent-state cache, and the
// input processor with the chat form that turns thinking off. The qwen3_5_moe family is
// the same model with another MLP, so it is built here too from its own factory.

#include "vlm/qwen35/qwen35_config.h"
#include "vlm/qwen35/text_model.h"
#include "vlm/qwen3vl/qwen_processor.h"
#include "vlm/qwen3vl/vision_tower.h"
#include "vlm/runtime/model.h"
#include "vlm/runtime/model_registry.h"

#include <memory>

namespace tavik::vlm {

class Qwen35Model : public VLMModel {
public:
    // Throws AppError("Checkpoint") naming a missing or misshapen tensor or setting.
    static std::unique_ptr<Qwen35Model> create(
        const ModelConfig& config, std::shared_ptr<const Weights> weights, const Qwen35FeedForwardFactory& feedForward);

    std::vector<float> prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop) override;
    std::vector<float> next(int32_t token) override;

    // The prompt pass with its intermediate tensors shown to `observer`; returns the scores
    // of every prompt position ([tokens, vocab]) when `allPositions`, else of the last.
    std::vector<float> runPrompt(
        const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions);

    const Qwen35Config& config() const { return m_config; }
    const Qwen3VLVisionTower& vision() const { return *m_vision; }
    const Qwen35TextModel& text() const { return *m_text; }
    const HybridCache& cache() const { return m_cache; }
    int64_t sequenceLength() const { return m_cache.length; }

private:
    Qwen35Model(
        const ModelConfig& config, std::shared_ptr<const Weights> weights, const Qwen35FeedForwardFactory& feedForward);

    Qwen35Config m_config;
    Qwen3VLWeightReader m_weights;
    std::unique_ptr<Qwen3VLVisionTower> m_vision;
    std::unique_ptr<Qwen35TextModel> m_text;
    HybridCache m_cache;
    int64_t m_delta = 0;
};

class Qwen35Processor : public QwenChatProcessor {
public:
    Qwen35Processor(QString modelType, const Qwen35Config& config, PreprocessorConfig preprocessor,
        std::shared_ptr<const Tokenizer> tokenizer);
};

// The dense SwiGLU MLP of every qwen3_5 layer.
std::unique_ptr<Qwen35FeedForward> denseQwen35FeedForward(
    const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix, int layer);

// The loader both families share: model, processor (preprocessor_config.json, the token
// ids checked against the tokenizer) and the end tokens.
LoadedModel loadQwen35Family(const ModelLoadRequest& request, const Qwen35FeedForwardFactory& feedForward);

void registerQwen35(ModelRegistry& registry);

} // namespace tavik::vlm
