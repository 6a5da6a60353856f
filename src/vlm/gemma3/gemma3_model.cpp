/*
 * Assembles the gemma3 model and its input processor, and registers both under the "gemma3"
 * family. The model builds the vision tower, projector and text decoder from one weight reader. A
 * prompt pass embeds every token, overwrites each image's run of soft-token rows with that image's
 * projected features, and runs the decoder with those runs attending both ways. Later tokens go
 * one at a time through next(), which extends the same cache. The processor turns the chat
 * template's image placeholder into the start, soft and end marker run, tokenises it and pairs the
 * ids with the one resized image. Registration checks the settings, the preprocessor file, the
 * marker ids and the prompt size before the model is created.
 */
#include "vlm/gemma3/gemma3_model.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/qwen3vl/qwen_processor.h"
#include "vlm/runtime/family_loading.h"
#include "vlm/runtime/family_steps.h"
#include "vlm/runtime/image_spans.h"
#include "vlm/runtime/prompt_budget.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <algorithm>

namespace tavik::vlm {

namespace {

// The processor widens the template's <start_of_image> into the image's own run:
// blank lines around it, then the soft tokens between start and end markers.
const QString kImageRun = QStringLiteral("\n\n<start_of_image><image_soft_token><end_of_image>\n\n");

} // namespace

// The constructor is private, so std::make_unique cannot reach it and the object is created with
// new here.
std::unique_ptr<Gemma3Model> Gemma3Model::create(const ModelConfig& config, std::shared_ptr<const Weights> weights)
{
    return std::unique_ptr<Gemma3Model>(new Gemma3Model(config, std::move(weights)));
}

// m_config is declared before m_weights, so Gemma3Config::from runs first and a bad setting throws
// before any tensor is looked up. The tower is given the pooled side taken from the same config
// that the projector and the token count use.
Gemma3Model::Gemma3Model(const ModelConfig& config, std::shared_ptr<const Weights> weights)
    : m_config(Gemma3Config::from(config))
    , m_weights(std::move(weights))
{
    SiglipTowerOptions tower;
    tower.pooledSide = m_config.pooledSide();
    m_vision = std::make_unique<SiglipVisionTower>(m_config.vision, m_weights, std::move(tower));
    m_projector = std::make_unique<Gemma3Projector>(m_config, m_weights);
    m_text = std::make_unique<Gemma3TextModel>(m_config.text, m_weights);
    // runPrompt replaces this cache with a fresh one on every prompt; this one only gives the
    // model a cache before its first prompt.
    m_cache = m_text->newCache();
}

std::vector<float> Gemma3Model::prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop)
{
    // Only cache parameters that requireWholeCache accepts get through. The prompt then runs with
    // no observer, and only the last position is scored.
    requireWholeCache(cache, QStringLiteral("gemma3"));
    return runPrompt(input, std::move(stop), nullptr, false);
}

std::vector<float> Gemma3Model::runPrompt(
    const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions)
{
    // A fresh cache per prompt means positions restart at 0 and a prompt never continues an
    // earlier one.
    m_cache = m_text->newCache();
    if (input.tokens.empty())
        throw runtimeError(QStringLiteral("the prompt is empty"));
    const int64_t d = m_config.text.hidden;
    const int64_t rows = int64_t(input.tokens.size());
    const int64_t perImage = m_config.mmTokensPerImage;

    // There is one span per image, in image order, giving the rows of its soft tokens, so spans[n]
    // belongs to input.images[n].
    const Gemma3TextModel::Spans spans = imageTokenSpans(input, m_config.imageTokenId, perImage);

    // All rows are embedded first, soft tokens included, and then each image's features overwrite
    // its span. For example, with d = 2560 and a span starting at row 5, the 256 × 2560 projected
    // floats replace hidden[5·2560, 261·2560).
    std::vector<float> hidden(size_t(rows * d));
    m_text->embed(input.tokens, hidden.data());
    for (size_t n = 0; n < input.images.size(); ++n) {
        const ProcessedImage& image = input.images[n];
        const std::vector<float> features
            = m_projector->forward(m_vision->forward(image, stop, observer), perImage, observer);
        std::copy(features.begin(), features.end(), hidden.begin() + spans[n].first * d);
    }
    observe(observer, "text_embeds", hidden.data(), rows, d);

    // forward leaves the final-normed states in hidden and appends the prompt to m_cache.
    // promptScores then scores either every row or only the last.
    m_text->forward(hidden, rows, m_cache, spans, stop, observer);
    return promptScores(*m_text, hidden, rows, allPositions);
}

std::vector<float> Gemma3Model::next(int32_t token)
{
    // decodeStep feeds the token at position m_cache.length. The step passes no bidirectional
    // spans, so it is purely causal, and a default std::stop_token, which never reports a stop
    // request.
    return decodeStep(*m_text, m_cache.length, token,
        [&](std::vector<float>& hidden) { m_text->forward(hidden, 1, m_cache, {}, {}); });
}

Gemma3Processor::Gemma3Processor(
    const Gemma3Config& config, Gemma3PreprocessorConfig preprocessor, std::shared_ptr<const Tokenizer> tokenizer)
    : m_config(config)
    , m_preprocessor(preprocessor)
    , m_tokenizer(std::move(tokenizer))
{
}

std::vector<int32_t> Gemma3Processor::promptTokens(const QString& text) const
{
    // Template markup has its placeholder widened to kImageRun and is encoded so that the markers
    // become their special ids. The user's own text goes through encodePlainText instead.
    // expandImageToken then repeats the single soft token, for example into 256 copies when
    // mmTokensPerImage is 256.
    const QString placeholder = ChatTemplate::imagePlaceholder(QStringLiteral("gemma3"));
    std::vector<int32_t> tokens;
    for (ChatTemplate::Part part : ChatTemplate::userWithImage(QStringLiteral("gemma3"), text)) {
        if (part.markup)
            part.text.replace(placeholder, kImageRun);
        const std::vector<int32_t> ids
            = part.markup ? m_tokenizer->encode(part.text) : m_tokenizer->encodePlainText(part.text);
        tokens.insert(tokens.end(), ids.begin(), ids.end());
    }
    return expandImageToken(tokens, m_config.imageTokenId, m_config.mmTokensPerImage);
}

// The check first rejects a tower image outside the runtime's bounds. It then measures the
// classifier's request text with its expanded image run against the given positions.
void Gemma3Processor::requireLargestPromptFits(int64_t positions) const
{
    const QString type = QStringLiteral("gemma3");
    requireImageWithinBounds(type, m_config.vision.patches());
    // Every image is resized to the tower's one size: each makes the same tokens.
    requirePromptFits(
        type, int64_t(promptTokens(classifierRequestText()).size()), m_config.mmTokensPerImage, positions);
}

LMInput Gemma3Processor::prepare(const UserInput& input)
{
    // The preprocessor rejects a message without an image and resamples the image to the tower's
    // size.
    return m_preprocessor.input(input, promptTokens(input.text), QStringLiteral("gemma3"));
}

void registerGemma3(ModelRegistry& registry)
{
    // The order matters: settings, preprocessor file, marker ids and prompt size are all checked
    // before Gemma3Model::create touches any weight.
    registry.add(QStringLiteral("gemma3"), [](const ModelLoadRequest& request) {
        // The settings are judged before any weight is read.
        const Gemma3Config config = Gemma3Config::from(request.config);
        // The 2 is the default filter (bilinear) used when the preprocessor file does not name
        // one.
        const Gemma3PreprocessorConfig pre
            = Gemma3PreprocessorConfig::load(request.directory, config.vision.imageSize, config.mmTokensPerImage, 2);
        // The markers the processor writes must be the ids the model was given.
        checkTokenIds(*request.tokenizer,
            { { "<image_soft_token>", config.imageTokenId }, { "<start_of_image>", config.boiTokenId },
                { "<end_of_image>", config.eoiTokenId } },
            true);

        auto processor = std::make_unique<Gemma3Processor>(config, pre, request.tokenizer);
        processor->requireLargestPromptFits(textPositions(request.config, 131072));

        LoadedModel loaded;
        loaded.model = Gemma3Model::create(request.config, request.weights);
        loaded.processor = std::move(processor);
        // Generation also stops at <end_of_turn> and <eos>, besides the model's own end ids.
        loaded.extraEosTokenIds = tokenIds(*request.tokenizer, { "<end_of_turn>", "<eos>" });
        return loaded;
    });
}

} // namespace tavik::vlm
