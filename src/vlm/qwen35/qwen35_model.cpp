#include "vlm/qwen35/qwen35_model.h"

#include "model/errors.h"
#include "vlm/qwen3vl/qwen3vl_model.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <algorithm>

namespace tavik::vlm {

namespace {

AppError runtimeError(const QString& message)
{
    return AppError(QStringLiteral("VLMRuntime"), 4, message);
}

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
    return std::unique_ptr<Qwen35Model>(new Qwen35Model(config, std::move(weights), feedForward));
}

Qwen35Model::Qwen35Model(
    const ModelConfig& config, std::shared_ptr<const Weights> weights, const Qwen35FeedForwardFactory& feedForward)
    : m_config(Qwen35Config::from(config))
    , m_weights(std::move(weights))
{
    if (m_config.vision.outHidden != m_config.text.hidden)
        throw AppError(QStringLiteral("Checkpoint"), 8,
            QStringLiteral("the vision tower's output size %1 differs from the text model's %2")
                .arg(m_config.vision.outHidden)
                .arg(m_config.text.hidden));
    m_vision = std::make_unique<Qwen3VLVisionTower>(towerConfig(m_config), m_weights);
    m_text = std::make_unique<Qwen35TextModel>(m_config, m_weights, feedForward);
    m_cache = m_text->newCache();
}

std::vector<float> Qwen35Model::prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop)
{
    if (cache.maxKVSize || cache.kvBits)
        throw runtimeError(QStringLiteral("qwen3_5 keeps its key-value cache whole and unquantised"));
    return runPrompt(input, std::move(stop), nullptr, false);
}

std::vector<float> Qwen35Model::runPrompt(
    const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions)
{
    m_cache = m_text->newCache();
    m_delta = 0;
    if (input.tokens.empty())
        throw runtimeError(QStringLiteral("the prompt is empty"));
    const int merge = m_config.vision.mergeSize;
    const int64_t d = m_config.text.hidden;
    const int64_t rows = int64_t(input.tokens.size());

    std::vector<std::array<int, 3>> grids;
    std::vector<float> imageFeatures;
    for (const ProcessedImage& image : input.images) {
        const int64_t patches = int64_t(image.gridT) * image.gridH * image.gridW;
        if (image.shape.size() != 2 || image.shape[0] != patches
            || int64_t(image.pixels.size()) != patches * image.shape[1])
            throw runtimeError(QStringLiteral("the image's patch rows do not match its grid"));
        const Qwen3VLVisionTower::Output out
            = m_vision->forward(image.pixels.data(), image.gridT, image.gridH, image.gridW, stop, observer);
        grids.push_back({ image.gridT, image.gridH / merge, image.gridW / merge });
        imageFeatures.insert(imageFeatures.end(), out.embeddings.begin(), out.embeddings.end());
    }

    const MRopePositions positions = MRopePositions::forPrompt(input.tokens, m_config.imageTokenId, grids);
    std::vector<float> hidden(size_t(rows * d));
    m_text->embed(input.tokens, hidden.data());
    int64_t feature = 0;
    for (int64_t i = 0; i < rows; ++i)
        if (input.tokens[size_t(i)] == m_config.imageTokenId)
            std::copy_n(imageFeatures.data() + d * feature++, d, hidden.data() + i * d);
    observe(observer, "text_embeds", hidden.data(), rows, d);

    m_text->forward(hidden, rows, positions, m_cache, stop, observer);
    m_delta = positions.delta;

    const int64_t first = allPositions ? 0 : rows - 1;
    std::vector<float> logits(size_t((rows - first) * m_text->vocab()));
    m_text->logits(hidden.data() + first * d, rows - first, logits.data());
    return logits;
}

std::vector<float> Qwen35Model::next(int32_t token)
{
    if (m_cache.length == 0)
        throw runtimeError(QStringLiteral("next() before prefill()"));
    const int64_t d = m_config.text.hidden;
    std::vector<float> hidden(static_cast<size_t>(d));
    m_text->embed({ token }, hidden.data());
    const MRopePositions positions = MRopePositions::sequential(m_cache.length + m_delta, 1);
    m_text->forward(hidden, 1, positions, m_cache, {});
    std::vector<float> logits(size_t(m_text->vocab()));
    m_text->logits(hidden.data(), 1, logits.data());
    return logits;
}

Qwen35Processor::Qwen35Processor(QString modelType, const Qwen35Config& config, PreprocessorConfig preprocessor,
    std::shared_ptr<const Tokenizer> tokenizer)
    : m_modelType(std::move(modelType))
    , m_config(config)
    , m_preprocessor(preprocessor)
    , m_tokenizer(std::move(tokenizer))
{
}

LMInput Qwen35Processor::prepare(const UserInput& input)
{
    if (input.image.isNull())
        throw runtimeError(QStringLiteral("%1 needs one image with the message").arg(m_modelType));
    ProcessedImage image = m_preprocessor.process(input.image, input.resize.width(), input.resize.height());
    const int merge = m_preprocessor.config().mergeSize;
    const int64_t imageTokens = int64_t(image.gridT) * (image.gridH / merge) * (image.gridW / merge);
    LMInput out;
    out.tokens = expandImageToken(
        ChatTemplate::encodeUserWithImage(*m_tokenizer, m_modelType, input.text), m_config.imageTokenId, imageTokens);
    out.images.push_back(std::move(image));
    return out;
}

std::unique_ptr<Qwen35FeedForward> denseQwen35FeedForward(
    const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix, int)
{
    return std::make_unique<DenseMlp>(weights, prefix, config.hidden, config.intermediate);
}

LoadedModel loadQwen35Family(const ModelLoadRequest& request, const Qwen35FeedForwardFactory& feedForward)
{
    auto model = Qwen35Model::create(request.config, request.weights, feedForward);
    const Qwen35Config& config = model->config();

    PreprocessorConfig pre;
    pre.patchSize = config.vision.patchSize;
    pre.mergeSize = config.vision.mergeSize;
    pre.temporalPatchSize = config.vision.temporalPatchSize;
    pre.minPixels = 65536;
    pre.maxPixels = 16777216;
    pre = PreprocessorConfig::load(request.directory, pre);
    if (pre.patchSize != config.vision.patchSize || pre.mergeSize != config.vision.mergeSize
        || pre.temporalPatchSize != config.vision.temporalPatchSize)
        throw AppError(QStringLiteral("Checkpoint"), 8,
            QStringLiteral("preprocessor_config.json and config.json disagree on the patch size"));
    const std::pair<const char*, int32_t> ids[] = { { "<|image_pad|>", config.imageTokenId },
        { "<|vision_start|>", config.visionStartTokenId }, { "<|vision_end|>", config.visionEndTokenId } };
    for (const auto& [token, id] : ids)
        if (const auto found = request.tokenizer->tokenId(QString::fromLatin1(token)); found && *found != id)
            throw AppError(QStringLiteral("Checkpoint"), 8,
                QStringLiteral("the tokenizer's %1 is %2, config.json says %3").arg(token).arg(*found).arg(id));

    LoadedModel loaded;
    loaded.processor = std::make_unique<Qwen35Processor>(request.config.modelType(), config, pre, request.tokenizer);
    loaded.model = std::move(model);
    for (const char* end : { "<|im_end|>", "<|endoftext|>" })
        if (const auto id = request.tokenizer->tokenId(QString::fromLatin1(end)))
            loaded.extraEosTokenIds.push_back(*id);
    return loaded;
}

void registerQwen35(ModelRegistry& registry)
{
    registry.add(QStringLiteral("qwen3_5"),
        [](const ModelLoadRequest& request) { return loadQwen35Family(request, denseQwen35FeedForward); });
}

} // namespace tavik::vlm
