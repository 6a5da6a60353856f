#include "vlm/qwen2vl/qwen2vl_model.h"

#include "model/errors.h"
#include "vlm/qwen3vl/qwen3vl_model.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace tavik::vlm {

namespace {

AppError runtimeError(const QString& message)
{
    return AppError(QStringLiteral("VLMRuntime"), 4, message);
}
AppError checkpointError(const QString& message)
{
    return AppError(QStringLiteral("Checkpoint"), 8, message);
}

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
    if (m_config.vision.windowSize > 0 && !m_planner)
        throw checkpointError(
            QStringLiteral("%1 needs attention windows this build does not plan").arg(modelTypeOf(m_config.family)));
    m_vision = std::make_unique<Qwen2VLVisionTower>(m_config.vision, m_weights);
    m_text = std::make_unique<Qwen2TextModel>(m_config.text, m_weights);
    m_cache = m_text->newCache();
}

std::vector<float> Qwen2VLModel::prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop)
{
    if (cache.maxKVSize || cache.kvBits)
        throw runtimeError(
            QStringLiteral("%1 keeps its key-value cache whole and unquantised").arg(modelTypeOf(m_config.family)));
    return runPrompt(input, std::move(stop), nullptr, false);
}

std::vector<float> Qwen2VLModel::runPrompt(
    const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions)
{
    m_cache = m_text->newCache();
    m_delta = 0;
    if (input.tokens.empty())
        throw runtimeError(QStringLiteral("the prompt is empty"));
    const int merge = m_config.vision.mergeSize;
    const int64_t d = m_config.text.hidden;
    const int64_t rows = int64_t(input.tokens.size());

    // Vision features of every image, in prompt order.
    std::vector<std::array<int, 3>> grids;
    std::vector<float> imageFeatures;
    for (const ProcessedImage& image : input.images) {
        const int64_t patches = int64_t(image.gridT) * image.gridH * image.gridW;
        if (image.shape.size() != 2 || image.shape[0] != patches
            || int64_t(image.pixels.size()) != patches * image.shape[1])
            throw runtimeError(QStringLiteral("the image's patch rows do not match its grid"));
        const std::array<int, 3> grid { image.gridT, image.gridH / merge, image.gridW / merge };
        VisionWindows windows;
        if (m_config.vision.windowSize > 0)
            windows = m_planner(m_config.vision, grid[0], grid[1], grid[2]);
        Qwen2VLVisionTower::Output out = m_vision->forward(image.pixels.data(), image.gridT, image.gridH, image.gridW,
            m_config.vision.windowSize > 0 ? &windows : nullptr, stop, observer);
        grids.push_back(grid);
        imageFeatures.insert(imageFeatures.end(), out.embeddings.begin(), out.embeddings.end());
    }

    const MRopePositions positions = MRopePositions::forPrompt(input.tokens, m_config.imageTokenId, grids);
    std::vector<float> hidden(size_t(rows * d));
    m_text->embed(input.tokens, hidden.data());
    int64_t feature = 0;
    for (int64_t i = 0; i < rows; ++i)
        if (input.tokens[size_t(i)] == m_config.imageTokenId)
            std::copy_n(imageFeatures.data() + (feature++) * d, d, hidden.data() + i * d);
    observe(observer, "text_embeds", hidden.data(), rows, d);

    m_text->forward(hidden, rows, positions, m_cache, stop, observer);
    m_delta = positions.delta;

    const int64_t first = allPositions ? 0 : rows - 1;
    std::vector<float> logits(size_t((rows - first) * m_text->vocab()));
    m_text->logits(hidden.data() + first * d, rows - first, logits.data());
    return logits;
}

std::vector<float> Qwen2VLModel::next(int32_t token)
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

Qwen2VLProcessor::Qwen2VLProcessor(QString modelType, const Qwen2VLConfig& config, PreprocessorConfig preprocessor,
    std::shared_ptr<const Tokenizer> tokenizer)
    : m_modelType(std::move(modelType))
    , m_config(config)
    , m_preprocessor(preprocessor)
    , m_tokenizer(std::move(tokenizer))
{
}

LMInput Qwen2VLProcessor::prepare(const UserInput& input)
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

PreprocessorConfig qwen2PreprocessorConfig(const QString& directory, const Qwen2VLConfig& config)
{
    // Without a file: the family's own pixel limits and the CLIP mean and deviation.
    PreprocessorConfig pre;
    pre.patchSize = config.vision.patchSize;
    pre.mergeSize = config.vision.mergeSize;
    pre.temporalPatchSize = config.vision.temporalPatchSize;
    pre.minPixels = 3136;
    pre.maxPixels = 12845056;
    pre.mean = { 0.48145466f, 0.4578275f, 0.40821073f };
    pre.std = { 0.26862954f, 0.26130258f, 0.27577711f };
    QFile file(QDir(directory).filePath(QStringLiteral("preprocessor_config.json")));
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (!doc.isObject())
            throw checkpointError(
                QStringLiteral("preprocessor_config.json cannot be read: %1").arg(error.errorString()));
        QJsonObject json = doc.object();
        // Some saves keep the limits only as "size": {"min_pixels", "max_pixels"}.
        const QJsonObject size = json.value("size").toObject();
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
        if (!json.contains("min_pixels") && !size.contains("shortest_edge"))
            pre.minPixels = defaults.minPixels;
        if (!json.contains("max_pixels") && !size.contains("longest_edge"))
            pre.maxPixels = defaults.maxPixels;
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
    auto model = Qwen2VLModel::create(request.config, request.weights, std::move(planner));
    const Qwen2VLConfig& config = model->config();
    const PreprocessorConfig pre = qwen2PreprocessorConfig(request.directory, config);
    if (const auto pad = request.tokenizer->tokenId(QStringLiteral("<|image_pad|>"));
        pad && *pad != config.imageTokenId)
        throw checkpointError(QStringLiteral("the tokenizer's <|image_pad|> is %1, config.json says %2")
                                  .arg(*pad)
                                  .arg(config.imageTokenId));
    LoadedModel loaded;
    loaded.processor = std::make_unique<Qwen2VLProcessor>(modelTypeOf(config.family), config, pre, request.tokenizer);
    loaded.model = std::move(model);
    for (const char* end : { "<|im_end|>", "<|endoftext|>" })
        if (const auto id = request.tokenizer->tokenId(QString::fromLatin1(end)))
            loaded.extraEosTokenIds.push_back(*id);
    return loaded;
}

void registerQwen2VL(ModelRegistry& registry)
{
    registry.add(
        QStringLiteral("qwen2_vl"), [](const ModelLoadRequest& request) { return loadQwen2Family(request, {}); });
}

} // namespace tavik::vlm
