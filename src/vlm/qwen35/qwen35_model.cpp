/*
 * Builds the qwen3_5 model from its settings and weights, runs a prompt or one decoded token
 * through it, and registers the family's loader. The constructor checks that the vision tower's
 * output width matches the text model's hidden size, then builds the tower, the text model and a
 * cache. runPrompt starts a fresh cache, encodes the images with the tower, places their features
 * at the image tokens of the prompt embeddings, runs the text stack and keeps the M-RoPE offset
 * that next() adds to every later position. The loader checks settings, preprocessor and token ids
 * before create reads any weight.
 */
#include "vlm/qwen35/qwen35_model.h"

#include "model/errors.h"
#include "vlm/kernels/cpu_features.h"
#include "vlm/qwen3vl/qwen3vl_model.h"
#include "vlm/qwen3vl/qwen_prompt.h"
#include "vlm/runtime/family_loading.h"
#include "vlm/runtime/family_steps.h"
#include "vlm/runtime/prompt_budget.h"

namespace tavik::vlm {

namespace {

// The vision tower reads only its own settings.
Qwen3VLConfig towerConfig(const Qwen35Config& config)
{
    Qwen3VLConfig c;
    c.vision = config.vision;
    return c;
}

} // namespace

std::unique_ptr<Qwen35Model> Qwen35Model::create(
    const ModelConfig& config, std::shared_ptr<const Weights> weights, const Qwen35FeedForwardFactory& feedForward)
{
    // The constructor is private, so make_unique cannot reach it and the object is built with new
    // inside this member.
    return std::unique_ptr<Qwen35Model>(new Qwen35Model(config, std::move(weights), feedForward));
}

Qwen35Model::Qwen35Model(
    const ModelConfig& config, std::shared_ptr<const Weights> weights, const Qwen35FeedForwardFactory& feedForward)
    : m_config(Qwen35Config::from(config))
    , m_weights(std::move(weights))
{
    // Image features are written straight into rows of the text embeddings, so the two widths must
    // be equal; this is checked before the tower or the text model is built.
    if (m_config.vision.outHidden != m_config.text.hidden)
        throw AppError(QStringLiteral("Checkpoint"), 8,
            QStringLiteral("the vision tower's output size %1 differs from the text model's %2")
                .arg(m_config.vision.outHidden)
                .arg(m_config.text.hidden));
    m_vision = std::make_unique<Qwen3VLVisionTower>(towerConfig(m_config), m_weights);
    m_text = std::make_unique<Qwen35TextModel>(m_config, m_weights, feedForward);
    // The model holds a cache with the right number of layers from the start, although runPrompt
    // replaces it for every prompt.
    m_cache = m_text->newCache();
}

std::vector<float> Qwen35Model::prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop)
{
    requireWholeCache(cache, QStringLiteral("qwen3_5"));
    // prefill shows no tensors to an observer and asks only for the last position's scores.
    return runPrompt(input, std::move(stop), nullptr, false);
}

std::vector<float> Qwen35Model::runPrompt(
    const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions)
{
    // Every prompt starts from an empty cache and a zero offset, so a prompt never continues an
    // earlier sequence, and an empty prompt leaves them reset too.
    m_cache = m_text->newCache();
    m_delta = 0;
    if (input.tokens.empty())
        throw runtimeError(QStringLiteral("the prompt is empty"));
    const int64_t rows = int64_t(input.tokens.size());
    // The recurrent DeltaNet layers carry any rounding of their inputs far: on checkpoints
    // with a trained model's ranges, bf16 inputs moved the logits by 2.5% to 20% of the
    // largest and even 16-bit integer codes by 3% to 10%, so the whole pass, tower
    // included, computes in float32.
    const kernels::ExactArithmeticScope exact;
    // The tower runs once per image with the same stop token and observer, so a cancel can land
    // inside the vision pass; the grid argument is not used.
    const PromptImages images = PromptImages::encode(
        input.images, m_config.vision.mergeSize, [&](const ProcessedImage& image, const std::array<int, 3>&) {
            return m_vision->forward(image.pixels.data(), image.gridT, image.gridH, image.gridW, stop, observer)
                .embeddings;
        });

    // Positions come from the tokens and the image grids. The delta they report is kept for
    // decoding: with 100 prompt rows and a delta of -20, the first decoded token sits at position
    // 100 + (-20) = 80.
    const MRopePositions positions = MRopePositions::forPrompt(input.tokens, m_config.imageTokenId, images.grids);
    std::vector<float> hidden
        = promptEmbeddings(*m_text, input.tokens, m_config.imageTokenId, images.features, observer);
    // Replaces hidden with the final-normed states and appends all rows to the cache, which
    // advances m_cache.length by rows.
    m_text->forward(hidden, rows, positions, m_cache, stop, observer);
    // Stored only after the text pass returns, so a cancelled or failed pass leaves the offset at
    // zero.
    m_delta = positions.delta;
    return promptScores(*m_text, hidden, rows, allPositions);
}

std::vector<float> Qwen35Model::next(int32_t token)
{
    const kernels::ExactArithmeticScope exact;
    // decodeStep is handed the length before this token; the callback runs one row at length +
    // delta, and forward then moves the length on by one. The empty stop token means a decode step
    // cannot be cancelled.
    return decodeStep(*m_text, m_cache.length, token, [&](std::vector<float>& hidden) {
        const MRopePositions positions = MRopePositions::sequential(m_cache.length + m_delta, 1);
        m_text->forward(hidden, 1, positions, m_cache, {});
    });
}

Qwen35Processor::Qwen35Processor(QString modelType, const Qwen35Config& config, PreprocessorConfig preprocessor,
    std::shared_ptr<const Tokenizer> tokenizer)
    : QwenChatProcessor(std::move(modelType), config.imageTokenId, preprocessor, std::move(tokenizer))
{
}

std::unique_ptr<Qwen35FeedForward> denseQwen35FeedForward(
    const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix, int)
{
    // The layer index is ignored: every qwen3_5 layer gets the same dense MLP.
    return std::make_unique<DenseMlp>(weights, prefix, config.hidden, config.intermediate);
}

LoadedModel loadQwen35Family(const ModelLoadRequest& request, const Qwen35FeedForwardFactory& feedForward)
{
    // The settings are judged before any weight is read.
    const Qwen35Config config = Qwen35Config::from(request.config);
    const PreprocessorConfig pre = qwen3PreprocessorConfig(request.directory, config.vision, true);
    // The three vision token ids from the settings must match what the tokenizer assigns to these
    // strings.
    checkTokenIds(*request.tokenizer,
        { { "<|image_pad|>", config.imageTokenId }, { "<|vision_start|>", config.visionStartTokenId },
            { "<|vision_end|>", config.visionEndTokenId } },
        false);
    auto processor = std::make_unique<Qwen35Processor>(request.config.modelType(), config, pre, request.tokenizer);
    // Rejects at load time a processor whose largest prompt would not fit the text positions
    // textPositions derives from the settings, with 32768 passed to it.
    processor->requireLargestPromptFits(textPositions(request.config, 32768));

    LoadedModel loaded;
    // Weights are first read here, after every check above has passed.
    loaded.model = Qwen35Model::create(request.config, request.weights, feedForward);
    loaded.processor = std::move(processor);
    loaded.extraEosTokenIds = tokenIds(*request.tokenizer, { "<|im_end|>", "<|endoftext|>" });
    return loaded;
}

void registerQwen35(ModelRegistry& registry)
{
    // The dense factory is bound here; qwen3_5_moe reuses loadQwen35Family with its own factory.
    registry.add(QStringLiteral("qwen3_5"),
        [](const ModelLoadRequest& request) { return loadQwen35Family(request, denseQwen35FeedForward); });
}

} // namespace tavik::vlm
