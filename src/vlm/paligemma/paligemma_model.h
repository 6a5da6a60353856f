#pragma once

// The paligemma family plugged into the runtime: the model (SigLIP tower, a linear
// projector, the Gemma or Gemma 2 decoder over one key-value cache; the whole prompt is
// one block whose tokens see each other in both directions, the answer is causal) and its
// input processor (the image's tokens, <bos>, the text and a newline; a fixed-size image).

#include "vlm/gemma3/image_preprocessor.h"
#include "vlm/gemma3/text_model.h"
#include "vlm/gemma3/weight_reader.h"
#include "vlm/paligemma/paligemma_config.h"
#include "vlm/runtime/model.h"
#include "vlm/runtime/model_registry.h"
#include "vlm/siglip/vision_tower.h"

#include <memory>

namespace tavik::vlm {

class PaligemmaModel : public VLMModel {
public:
    // Throws AppError("Checkpoint") naming a missing or misshapen tensor or setting.
    static std::unique_ptr<PaligemmaModel> create(const ModelConfig& config, std::shared_ptr<const Weights> weights);

    std::vector<float> prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop) override;
    std::vector<float> next(int32_t token) override;

    // The prompt pass with its intermediate tensors shown to `observer`; returns the scores
    // of every prompt position ([tokens, vocab]) when `allPositions`, else of the last.
    std::vector<float> runPrompt(
        const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions);
    // One image's tokens in the text model's width, [imageTokens, text hidden].
    std::vector<float> encodeImage(
        const ProcessedImage& image, std::stop_token stop, const TensorObserver* observer = nullptr) const;

    const PaligemmaConfig& config() const { return m_config; }
    const Gemma3TextModel& text() const { return *m_text; }
    int64_t sequenceLength() const { return m_cache.length; }

private:
    PaligemmaModel(const ModelConfig& config, std::shared_ptr<const Weights> weights);

    PaligemmaConfig m_config;
    Gemma3WeightReader m_weights; // the same two spellings of the names as gemma3's
    std::unique_ptr<SiglipVisionTower> m_vision;
    kernels::Linear m_projector;
    std::unique_ptr<Gemma3TextModel> m_text;
    Gemma3TextModel::Cache m_cache;
};

class PaligemmaProcessor : public InputProcessor {
public:
    PaligemmaProcessor(const PaligemmaConfig& config, Gemma3PreprocessorConfig preprocessor,
        std::shared_ptr<const Tokenizer> tokenizer);

    LMInput prepare(const UserInput& input) override;
    // The prompt's ids for `text` (shared with tests).
    std::vector<int32_t> promptTokens(const QString& text) const;
    // Throws AppError("Checkpoint") when the tower's image passes the runtime's image
    // bounds, or the classifier's request with it and a whole answer needs more than the
    // text model's `positions`.
    void requireLargestPromptFits(int64_t positions) const;

private:
    PaligemmaConfig m_config;
    Gemma3ImagePreprocessor m_preprocessor;
    std::shared_ptr<const Tokenizer> m_tokenizer;
};

void registerPaligemma(ModelRegistry& registry);

} // namespace tavik::vlm
