/*
 * Loads and runs the qwen2_vl and qwen2_5_vl models. Loading judges config.json, the preprocessor
 * settings, the image token id and the prompt length before Qwen2VLModel reads any weight.
 * runPrompt encodes each image with the vision tower and splices its features into the token
 * embeddings. It then fills a fresh key-value cache. next() extends that cache one token at a
 * time, offset by the position delta the prompt left behind.
 */
#include "vlm/qwen2vl/qwen2vl_model.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/qwen3vl/qwen_prompt.h"
#include "vlm/runtime/family_loading.h"
#include "vlm/runtime/family_steps.h"
#include "vlm/runtime/prompt_budget.h"

namespace tavik::vlm {

namespace {

QString modelTypeOf(Qwen2Family family)
{
    return family == Qwen2Family::Qwen2VL ? QStringLiteral("qwen2_vl") : QStringLiteral("qwen2_5_vl");
}

} // namespace

std::unique_ptr<Qwen2VLModel> Qwen2VLModel::create(
    const ModelConfig& config, std::shared_ptr<const Weights> weights, WindowPlanner planner)
{
    return std::unique_ptr<Qwen2VLModel>(new Qwen2VLModel(config, std::move(weights), std::move(planner)));
}

Qwen2VLModel::Qwen2VLModel(const ModelConfig& config, std::shared_ptr<const Weights> weights, WindowPlanner planner)
    : m_config(Qwen2VLConfig::from(config))
    , m_weights(std::move(weights))
    , m_planner(std::move(planner))
{
    // A config with windowSize > 0 needs a planner. The check runs before the tower and decoder
    // are built, so no tensor is read for a model that could not run. registerQwen2VL passes no
    // planner, so a windowed config loaded through it stops here.
    if (m_config.vision.windowSize > 0 && !m_planner)
        throw checkpointError(
            QStringLiteral("%1 needs attention windows this build does not plan").arg(modelTypeOf(m_config.family)));
    m_vision = std::make_unique<Qwen2VLVisionTower>(m_config.vision, m_weights);
    m_text = std::make_unique<Qwen2TextModel>(m_config.text, m_weights);
    m_cache = m_text->newCache();
}

std::vector<float> Qwen2VLModel::prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop)
{
    // The caller's cache parameters are only checked here. The model keeps its own m_cache, which
    // runPrompt rebuilds.
    requireWholeCache(cache, modelTypeOf(m_config.family));
    return runPrompt(input, std::move(stop), nullptr, false);
}

std::vector<float> Qwen2VLModel::runPrompt(
    const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions)
{
    // Both are reset before anything can throw. An empty or failed prompt therefore leaves a fresh
    // cache and a zero delta, not the previous prompt's.
    m_cache = m_text->newCache();
    m_delta = 0;
    if (input.tokens.empty())
        throw runtimeError(QStringLiteral("the prompt is empty"));
    const int64_t rows = int64_t(input.tokens.size());
    const bool windowed = m_config.vision.windowSize > 0;
    const PromptImages images = PromptImages::encode(
        input.images, m_config.vision.mergeSize, [&](const ProcessedImage& image, const std::array<int, 3>& grid) {
            VisionWindows windows;
            // Only a windowed tower asks the planner, once per image, with the grid
            // PromptImages::encode hands over. Otherwise the tower gets nullptr and every block
            // attends within each frame.
            if (windowed)
                windows = m_planner(m_config.vision, grid[0], grid[1], grid[2]);
            return m_vision
                ->forward(image.pixels.data(), image.gridT, image.gridH, image.gridW, windowed ? &windows : nullptr,
                    stop, observer)
                .embeddings;
        });

    const MRopePositions positions = MRopePositions::forPrompt(input.tokens, m_config.imageTokenId, images.grids);
    std::vector<float> hidden
        = promptEmbeddings(*m_text, input.tokens, m_config.imageTokenId, images.features, observer);
    m_text->forward(hidden, rows, positions, m_cache, stop, observer);
    // This is stored only after the decoder pass returns, so a cancelled pass leaves m_delta at 0.
    // next() adds it to every later position.
    m_delta = positions.delta;
    return promptScores(*m_text, hidden, rows, allPositions);
}

std::vector<float> Qwen2VLModel::next(int32_t token)
{
    // The step's one position is the cache length plus the prompt's delta: 100 cached positions
    // and a delta of d put the new token at 100 + d. The empty stop token means a step is never
    // cancelled. forward advances m_cache.length by one.
    return decodeStep(*m_text, m_cache.length, token, [&](std::vector<float>& hidden) {
        const MRopePositions positions = MRopePositions::sequential(m_cache.length + m_delta, 1);
        m_text->forward(hidden, 1, positions, m_cache, {});
    });
}

Qwen2VLProcessor::Qwen2VLProcessor(QString modelType, const Qwen2VLConfig& config, PreprocessorConfig preprocessor,
    std::shared_ptr<const Tokenizer> tokenizer)
    : QwenChatProcessor(std::move(modelType), config.imageTokenId, preprocessor, std::move(tokenizer))
{
}

PreprocessorConfig qwen2PreprocessorConfig(const QString& directory, const Qwen2VLConfig& config)
{
    // Without a file: the family's own pixel limits and the CLIP mean and deviation.
    PreprocessorConfig pre;
    // The patch sizes are copied from config.json. With no file, the agreement check below
    // therefore always passes.
    pre.patchSize = config.vision.patchSize;
    pre.mergeSize = config.vision.mergeSize;
    pre.temporalPatchSize = config.vision.temporalPatchSize;
    pre.minPixels = 3136;
    pre.maxPixels = 12845056;
    pre.mean = { 0.48145466f, 0.4578275f, 0.40821073f };
    pre.std = { 0.26862954f, 0.26130258f, 0.27577711f };
    if (std::optional<QJsonObject> file = readPreprocessorJson(directory)) {
        QJsonObject& json = *file;
        // Some saves keep the limits only as "size": {"min_pixels", "max_pixels"}.
        const QJsonObject size = json.value("size").toObject();
        // A key is copied to the top level only where the top level lacks it, so a top-level value
        // wins over the one under size.
        for (const char* key : { "min_pixels", "max_pixels" })
            if (!json.contains(QLatin1String(key)) && size.contains(QLatin1String(key)))
                json.insert(QLatin1String(key), size.value(QLatin1String(key)));
        const PreprocessorConfig defaults = pre;
        try {
            pre = PreprocessorConfig::fromJson(json);
        } catch (const std::exception& e) {
            throw checkpointError(QString::fromUtf8(e.what()));
        }
        // What the file leaves out keeps the family's value.
        if (!json.contains("image_mean"))
            pre.mean = defaults.mean;
        if (!json.contains("image_std"))
            pre.std = defaults.std;
        // A shortest_edge or longest_edge under size also counts as the file setting that limit,
        // so the parsed value stands.
        if (!json.contains("min_pixels") && !size.contains("shortest_edge"))
            pre.minPixels = defaults.minPixels;
        if (!json.contains("max_pixels") && !size.contains("longest_edge"))
            pre.maxPixels = defaults.maxPixels;
        // Equal limits are accepted. Only a maximum below the minimum is refused.
        if (pre.maxPixels < pre.minPixels)
            throw checkpointError(QStringLiteral("preprocessor_config.json has unusable pixel limits"));
    }
    if (pre.patchSize != config.vision.patchSize || pre.mergeSize != config.vision.mergeSize
        || pre.temporalPatchSize != config.vision.temporalPatchSize)
        throw checkpointError(QStringLiteral("preprocessor_config.json and config.json disagree on the patch size"));
    return pre;
}

LoadedModel loadQwen2Family(const ModelLoadRequest& request, WindowPlanner planner)
{
    // The settings are judged before any weight is read.
    const Qwen2VLConfig config = Qwen2VLConfig::from(request.config);
    // The preprocessor, token and prompt-length checks all run on parsed settings.
    // Qwen2VLModel::create parses config.json again and reads the weights, and it comes last.
    const PreprocessorConfig pre = qwen2PreprocessorConfig(request.directory, config);
    // The tokenizer's <|image_pad|> is checked against the config's image token id, the id
    // runPrompt uses to find image slots.
    checkTokenIds(*request.tokenizer, { { "<|image_pad|>", config.imageTokenId } }, false);
    auto processor = std::make_unique<Qwen2VLProcessor>(modelTypeOf(config.family), config, pre, request.tokenizer);
    // Both families' configuration classes default to 32768 positions.
    processor->requireLargestPromptFits(textPositions(request.config, 32768));
    LoadedModel loaded;
    loaded.model = Qwen2VLModel::create(request.config, request.weights, std::move(planner));
    loaded.processor = std::move(processor);
    loaded.extraEosTokenIds = tokenIds(*request.tokenizer, { "<|im_end|>", "<|endoftext|>" });
    return loaded;
}

void registerQwen2VL(ModelRegistry& registry)
{
    registry.add(
        QStringLiteral("qwen2_vl"), [](const ModelLoadRequest& request) { return loadQwen2Family(request, {}); });
}

} // namespace tavik::vlm
