/*
 * Ties the qwen3_vl vision tower and text decoder together and registers the family. prefill runs
 * runPrompt, which resets the cache, encodes each image while gathering its deepstack features,
 * builds three-axis positions and runs the text model over the whole prompt. next decodes one
 * token at a time, offsetting positions by the delta the last prompt left. Registration validates
 * the config, preprocessor settings, token ids and prompt budget before the model is created.
 */
#include "vlm/qwen3vl/qwen3vl_model.h"

#include "vlm/qwen3vl/qwen_prompt.h"
#include "vlm/runtime/family_loading.h"
#include "vlm/runtime/family_steps.h"
#include "vlm/runtime/prompt_budget.h"

namespace tavik::vlm {

std::unique_ptr<Qwen3VLModel> Qwen3VLModel::create(const ModelConfig& config, std::shared_ptr<const Weights> weights)
{
    return std::unique_ptr<Qwen3VLModel>(new Qwen3VLModel(config, std::move(weights)));
}

Qwen3VLModel::Qwen3VLModel(const ModelConfig& config, std::shared_ptr<const Weights> weights)
    : m_config(Qwen3VLConfig::from(config))
    , m_weights(std::move(weights))
{
    m_vision = std::make_unique<Qwen3VLVisionTower>(m_config, m_weights);
    m_text = std::make_unique<Qwen3VLTextModel>(m_config, m_weights);
    // The vision tower's output width must equal the text model's hidden size; a mismatch is
    // raised as a Checkpoint error.
    if (m_config.vision.outHidden != m_config.text.hidden)
        throw AppError(QStringLiteral("Checkpoint"), 8,
            QStringLiteral("the vision tower's output size %1 differs from the text model's %2")
                .arg(m_config.vision.outHidden)
                .arg(m_config.text.hidden));
    m_cache = m_text->newCache();
}

std::vector<float> Qwen3VLModel::prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop)
{
    requireWholeCache(cache, QStringLiteral("qwen3_vl"));
    return runPrompt(input, std::move(stop), nullptr, false);
}

std::vector<float> Qwen3VLModel::runPrompt(
    const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions)
{
    // Each prompt starts from a fresh cache and zero delta, so nothing from an earlier prompt is
    // kept.
    m_cache = m_text->newCache();
    m_delta = 0;
    if (input.tokens.empty())
        throw runtimeError(QStringLiteral("the prompt is empty"));
    const int64_t rows = int64_t(input.tokens.size());
    // The features of the deepstack blocks of every image, one list per block.
    std::vector<std::vector<float>> deepstack(m_config.vision.deepstackIndexes.size());
    // Images are encoded one at a time in prompt order. Each image's features for deepstack block
    // j are appended to list j, so every list holds all images' rows in the same order as their
    // embeddings.
    const PromptImages images = PromptImages::encode(
        input.images, m_config.vision.mergeSize, [&](const ProcessedImage& image, const std::array<int, 3>&) {
            Qwen3VLVisionTower::Output out
                = m_vision->forward(image.pixels.data(), image.gridT, image.gridH, image.gridW, stop, observer);
            for (size_t j = 0; j < deepstack.size(); ++j)
                deepstack[j].insert(deepstack[j].end(), out.deepstack[j].begin(), out.deepstack[j].end());
            return std::move(out.embeddings);
        });

    const MRopePositions positions = MRopePositions::forPrompt(input.tokens, m_config.imageTokenId, images.grids);
    Qwen3VLTextModel::Deepstack extra;
    std::vector<float> hidden
        = promptEmbeddings(*m_text, input.tokens, m_config.imageTokenId, images.features, observer, &extra.rows);
    extra.features = &deepstack;
    // Deepstack features are passed only when the prompt has images. extra.rows, filled by
    // promptEmbeddings, is passed along with them.
    m_text->forward(hidden, rows, positions, m_cache, input.images.empty() ? nullptr : &extra, stop, observer);
    // delta is stored only after the forward pass returns; if it throws, delta stays at the 0 set
    // above.
    m_delta = positions.delta;
    return promptScores(*m_text, hidden, rows, allPositions);
}

std::vector<float> Qwen3VLModel::next(int32_t token)
{
    return decodeStep(*m_text, m_cache.length, token, [&](std::vector<float>& hidden) {
        // Decode positions continue at cache length + delta on all three axes. After a 27-token
        // prompt with delta -18, the first new token sits at position 9.
        const MRopePositions positions = MRopePositions::sequential(m_cache.length + m_delta, 1);
        m_text->forward(hidden, 1, positions, m_cache, nullptr, {});
    });
}

Qwen3VLProcessor::Qwen3VLProcessor(
    const Qwen3VLConfig& config, PreprocessorConfig preprocessor, std::shared_ptr<const Tokenizer> tokenizer)
    : QwenChatProcessor(QStringLiteral("qwen3_vl"), config.imageTokenId, preprocessor, std::move(tokenizer))
{
}

PreprocessorConfig qwen3PreprocessorConfig(
    const QString& directory, const Qwen3VLConfig::Vision& vision, bool checkTemporal)
{
    // The preprocessor's own file when there is one; else the vision settings and the
    // family's usual pixel limits.
    PreprocessorConfig pre;
    pre.patchSize = vision.patchSize;
    pre.mergeSize = vision.mergeSize;
    pre.temporalPatchSize = vision.temporalPatchSize;
    pre.minPixels = 65536;
    pre.maxPixels = 16777216;
    pre = PreprocessorConfig::load(directory, pre);
    // temporalPatchSize is compared only when checkTemporal is set; registerQwen3VL passes false.
    if (pre.patchSize != vision.patchSize || pre.mergeSize != vision.mergeSize
        || (checkTemporal && pre.temporalPatchSize != vision.temporalPatchSize))
        throw checkpointError(QStringLiteral("preprocessor_config.json and config.json disagree on the patch size"));
    return pre;
}

void registerQwen3VL(ModelRegistry& registry)
{
    registry.add(QStringLiteral("qwen3_vl"), [](const ModelLoadRequest& request) {
        // The settings are judged before any weight is read.
        const Qwen3VLConfig config = Qwen3VLConfig::from(request.config);
        const PreprocessorConfig pre = qwen3PreprocessorConfig(request.directory, config.vision, false);
        checkTokenIds(*request.tokenizer, { { "<|image_pad|>", config.imageTokenId } }, false);
        auto processor = std::make_unique<Qwen3VLProcessor>(config, pre, request.tokenizer);
        // The largest prompt the processor can form is checked against the text position limit
        // before Qwen3VLModel::create is called.
        processor->requireLargestPromptFits(textPositions(request.config, 128000));

        LoadedModel loaded;
        loaded.model = Qwen3VLModel::create(request.config, request.weights);
        loaded.processor = std::move(processor);
        // Both chat end markers are added as extra end-of-sequence ids.
        loaded.extraEosTokenIds = tokenIds(*request.tokenizer, { "<|im_end|>", "<|endoftext|>" });
        return loaded;
    });
}

} // namespace tavik::vlm
