#include "vlm/paligemma/paligemma_model.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/runtime/family_loading.h"
#include "vlm/runtime/family_steps.h"
#include "vlm/runtime/image_spans.h"
#include "vlm/runtime/prompt_budget.h"
#include "vlm/tokenizer/tokenizer.h"

#include <algorithm>

namespace tavik::vlm {

std::unique_ptr<PaligemmaModel> PaligemmaModel::create(
    const ModelConfig& config, std::shared_ptr<const Weights> weights)
{
    return std::unique_ptr<PaligemmaModel>(new PaligemmaModel(config, std::move(weights)));
}

PaligemmaModel::PaligemmaModel(const ModelConfig& config, std::shared_ptr<const Weights> weights)
    : m_config(PaligemmaConfig::from(config))
    , m_weights(std::move(weights))
{
    // Every image token attends to the whole image and the prompt in both directions, and
    // the tower's bf16 rounding reached 2.2% to 2.9% of the logits on checkpoints with a
    // trained model's ranges: this family's tower computes in float32.
    SiglipTowerOptions tower;
    tower.bf16Inputs = false;
    m_vision = std::make_unique<SiglipVisionTower>(m_config.vision, m_weights, tower);
    m_projector = m_weights.linear(
        QStringLiteral("multi_modal_projector.linear"), m_config.text.hidden, m_config.vision.hidden, true);
    m_text = std::make_unique<Gemma3TextModel>(m_config.text, m_weights);
    m_cache = m_text->newCache();
}

std::vector<float> PaligemmaModel::prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop)
{
    requireWholeCache(cache, QStringLiteral("paligemma"));
    return runPrompt(input, std::move(stop), nullptr, false);
}

std::vector<float> PaligemmaModel::encodeImage(
    const ProcessedImage& image, std::stop_token stop, const TensorObserver* observer) const
{
    const std::vector<float> patches = m_vision->forward(image, std::move(stop), observer);
    const int64_t tokens = m_config.imageTokens();
    std::vector<float> out(size_t(tokens * m_config.text.hidden));
    m_projector.forward(patches.data(), tokens, out.data());
    observe(observer, "vision_output", out.data(), tokens, m_config.text.hidden);
    return out;
}

std::vector<float> PaligemmaModel::runPrompt(
    const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions)
{
    m_cache = m_text->newCache();
    if (input.tokens.empty())
        throw runtimeError(QStringLiteral("the prompt is empty"));
    const int64_t d = m_config.text.hidden;
    const int64_t rows = int64_t(input.tokens.size());
    const int64_t perImage = m_config.imageTokens();

    const std::vector<std::pair<int64_t, int64_t>> spans = imageTokenSpans(input, m_config.imageTokenId, perImage);

    // Text embeddings are scaled by the width, the image features are not.
    std::vector<float> hidden(size_t(rows * d));
    m_text->embed(input.tokens, hidden.data());
    for (size_t n = 0; n < input.images.size(); ++n) {
        const std::vector<float> features = encodeImage(input.images[n], stop, observer);
        std::copy(features.begin(), features.end(), hidden.begin() + spans[n].first * d);
    }
    observe(observer, "text_embeds", hidden.data(), rows, d);

    // The prompt is the prefix the model reads whole: every prompt token sees all of it.
    m_text->forward(hidden, rows, m_cache, { { 0, rows } }, stop, observer);
    return promptScores(*m_text, hidden, rows, allPositions);
}

std::vector<float> PaligemmaModel::next(int32_t token)
{
    return decodeStep(*m_text, m_cache.length, token,
        [&](std::vector<float>& hidden) { m_text->forward(hidden, 1, m_cache, {}, {}); });
}

PaligemmaProcessor::PaligemmaProcessor(
    const PaligemmaConfig& config, Gemma3PreprocessorConfig preprocessor, std::shared_ptr<const Tokenizer> tokenizer)
    : m_config(config)
    , m_preprocessor(preprocessor)
    , m_tokenizer(std::move(tokenizer))
{
}

std::vector<int32_t> PaligemmaProcessor::promptTokens(const QString& text) const
{
    // No chat template: the image's tokens, <bos>, the text, and the newline that ends
    // the prefix.
    std::vector<int32_t> tokens(size_t(m_config.imageTokens()), m_config.imageTokenId);
    tokens.push_back(m_config.bosTokenId);
    const std::vector<int32_t> ids = m_tokenizer->encodePlainText(text + QLatin1Char('\n'));
    tokens.insert(tokens.end(), ids.begin(), ids.end());
    return tokens;
}

void PaligemmaProcessor::requireLargestPromptFits(int64_t positions) const
{
    const QString type = QStringLiteral("paligemma");
    requireImageWithinBounds(type, m_config.vision.patches());
    // Every image is resized to the tower's one size: each makes the same tokens.
    requirePromptFits(type, int64_t(promptTokens(classifierRequestText()).size()), m_config.imageTokens(), positions);
}

LMInput PaligemmaProcessor::prepare(const UserInput& input)
{
    return m_preprocessor.input(input, promptTokens(input.text), QStringLiteral("paligemma"));
}

void registerPaligemma(ModelRegistry& registry)
{
    registry.add(QStringLiteral("paligemma"), [](const ModelLoadRequest& request) {
        // The settings are judged before any weight is read.
        const PaligemmaConfig config = PaligemmaConfig::from(request.config);
        const Gemma3PreprocessorConfig pre
            = Gemma3PreprocessorConfig::load(request.directory, config.vision.imageSize, config.imageTokens(), 3);
        // The tokens the processor writes must be the ids the model was given.
        checkTokenIds(*request.tokenizer, { { "<image>", config.imageTokenId }, { "<bos>", config.bosTokenId } }, true);
        auto processor = std::make_unique<PaligemmaProcessor>(config, pre, request.tokenizer);
        // Gemma's and Gemma 2's configuration classes default to 8192 positions.
        processor->requireLargestPromptFits(textPositions(request.config, 8192));

        LoadedModel loaded;
        loaded.model = PaligemmaModel::create(request.config, request.weights);
        loaded.processor = std::move(processor);
        loaded.extraEosTokenIds = tokenIds(*request.tokenizer, { "<eos>" });
        return loaded;
    });
}

} // namespace tavik::vlm
