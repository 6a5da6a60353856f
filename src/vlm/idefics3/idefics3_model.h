#pragma once

// The idefics3 family (Idefics3, SmolVLM) and its twin smolvlm (SmolVLM2) plugged into the
// runtime: the model (SigLIP tower over every frame, pixel-shuffle connector, Llama
// decoder over one key-value cache) and its input processor (chat form, the image's
// frames with their row, column and global-image markers).

#include "vlm/idefics3/connector.h"
#include "vlm/idefics3/idefics3_config.h"
#include "vlm/idefics3/image_preprocessor.h"
#include "vlm/idefics3/text_model.h"
#include "vlm/idefics3/weight_reader.h"
#include "vlm/runtime/model.h"
#include "vlm/runtime/model_registry.h"
#include "vlm/siglip/vision_tower.h"

#include <memory>

namespace tavik::vlm {

class Idefics3Model : public VLMModel {
public:
    // Throws AppError("Checkpoint") naming a missing or misshapen tensor or setting.
    static std::unique_ptr<Idefics3Model> create(const ModelConfig& config, std::shared_ptr<const Weights> weights);

    std::vector<float> prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop) override;
    std::vector<float> next(int32_t token) override;

    // The prompt pass with its intermediate tensors shown to `observer` (the tower's per
    // frame, gathered over the frames); returns the scores of every prompt position
    // ([tokens, vocab]) when `allPositions`, else of the last.
    std::vector<float> runPrompt(
        const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions);
    // The image's frames [frames, C, M, M] -> [frames * tokens per frame, text hidden].
    std::vector<float> encodeImage(
        const ProcessedImage& image, std::stop_token stop, const TensorObserver* observer = nullptr) const;

    const Idefics3Config& config() const { return m_config; }
    const SiglipVisionConfig& visionConfig() const { return m_vision->config(); }
    const Idefics3TextModel& text() const { return *m_text; }
    int64_t sequenceLength() const { return m_cache.length; }

private:
    Idefics3Model(const ModelConfig& config, std::shared_ptr<const Weights> weights);

    Idefics3WeightReader m_weights;
    std::unique_ptr<SiglipVisionTower> m_vision;
    Idefics3Config m_config;
    std::unique_ptr<Idefics3Connector> m_connector;
    std::unique_ptr<Idefics3TextModel> m_text;
    Idefics3TextModel::Cache m_cache;
};

class Idefics3Processor : public InputProcessor {
public:
    // `modelType` picks the chat template; a tokenizer without <|im_start|> but with
    // <|begin_of_text|> (Idefics3's Llama 3 one) opens the prompt with the latter.
    Idefics3Processor(QString modelType, const Idefics3Config& config, Idefics3PreprocessorConfig preprocessor,
        std::shared_ptr<const Tokenizer> tokenizer);

    LMInput prepare(const UserInput& input) override;
    // What replaces the template's one <image> for an image of rows x columns tiles (0 x 0:
    // one frame).
    QString imageText(int rows, int columns) const;
    // The prompt's ids for `text` with the image of rows x columns tiles in place.
    std::vector<int32_t> promptTokens(const QString& text, int rows, int columns) const;
    const Idefics3ImagePreprocessor& preprocessor() const { return m_preprocessor; }
    // Throws AppError("Checkpoint") when the largest image the preprocessor can make (in
    // frames of `framePatches` patches) passes the runtime's image bounds, or the
    // classifier's request with it and a whole answer needs more than the text model's
    // `positions`.
    void requireLargestPromptFits(int64_t framePatches, int64_t positions) const;

private:
    QString m_modelType;
    Idefics3Config m_config;
    Idefics3ImagePreprocessor m_preprocessor;
    std::shared_ptr<const Tokenizer> m_tokenizer;
    QString m_opening;
};

// Registers "idefics3" and "smolvlm".
void registerIdefics3(ModelRegistry& registry);

} // namespace tavik::vlm
