#pragma once

// The gemma3 family plugged into the runtime: the model (SigLIP tower and projector,
// Gemma 3 decoder over one key-value cache) and its input processor (chat form with the
// image's token run, fixed-size image).

#include "vlm/gemma3/image_preprocessor.h"
#include "vlm/gemma3/projector.h"
#include "vlm/gemma3/text_model.h"
#include "vlm/runtime/model.h"
#include "vlm/runtime/model_registry.h"
#include "vlm/siglip/vision_tower.h"

#include <memory>

namespace tavik::vlm {

class Gemma3Model : public VLMModel {
public:
    // Throws AppError("Checkpoint") naming a missing or misshapen tensor or setting.
    static std::unique_ptr<Gemma3Model> create(const ModelConfig& config, std::shared_ptr<const Weights> weights);

    std::vector<float> prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop) override;
    std::vector<float> next(int32_t token) override;

    // The prompt pass with its intermediate tensors shown to `observer`; returns the scores
    // of every prompt position ([tokens, vocab]) when `allPositions`, else of the last.
    std::vector<float> runPrompt(
        const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions);

    const Gemma3Config& config() const { return m_config; }
    const Gemma3TextModel& text() const { return *m_text; }
    const SiglipVisionTower& vision() const { return *m_vision; }
    int64_t sequenceLength() const { return m_cache.length; }

private:
    Gemma3Model(const ModelConfig& config, std::shared_ptr<const Weights> weights);

    Gemma3Config m_config;
    Gemma3WeightReader m_weights;
    std::unique_ptr<SiglipVisionTower> m_vision;
    std::unique_ptr<Gemma3Projector> m_projector;
    std::unique_ptr<Gemma3TextModel> m_text;
    Gemma3TextModel::Cache m_cache;
};

class Gemma3Processor : public InputProcessor {
public:
    Gemma3Processor(
        const Gemma3Config& config, Gemma3PreprocessorConfig preprocessor, std::shared_ptr<const Tokenizer> tokenizer);

    LMInput prepare(const UserInput& input) override;
    // The prompt's ids for `text` with the image's token run in place (shared with tests).
    std::vector<int32_t> promptTokens(const QString& text) const;
    const Gemma3ImagePreprocessor& preprocessor() const { return m_preprocessor; }
    // Throws AppError("Checkpoint") when the tower's image passes the runtime's image
    // bounds, or the classifier's request with it and a whole answer needs more than the
    // text model's `positions`.
    void requireLargestPromptFits(int64_t positions) const;

private:
    Gemma3Config m_config;
    Gemma3ImagePreprocessor m_preprocessor;
    std::shared_ptr<const Tokenizer> m_tokenizer;
};

void registerGemma3(ModelRegistry& registry);

} // namespace tavik::vlm
