#include "vlm/qwen3vl/qwen3vl_model.h"

#include "model/errors.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>

namespace tavik::vlm {

namespace {

AppError runtimeError(const QString& message) { return AppError(QStringLiteral("VLMRuntime"), 4, message); }

std::array<int, 3> mergedGrid(const ProcessedImage& image, int merge)
{
    return { image.gridT, image.gridH / merge, image.gridW / merge };
}

} // namespace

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
    if (m_config.vision.outHidden != m_config.text.hidden)
        throw AppError(QStringLiteral("Checkpoint"), 8,
                       QStringLiteral("the vision tower's output size %1 differs from the text model's %2")
                           .arg(m_config.vision.outHidden)
                           .arg(m_config.text.hidden));
    m_cache = m_text->newCache();
}

std::vector<float> Qwen3VLModel::prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop)
{
    if (cache.maxKVSize || cache.kvBits)
        throw runtimeError(QStringLiteral("qwen3_vl keeps its key-value cache whole and unquantised"));
    return runPrompt(input, std::move(stop), nullptr, false);
}

std::vector<float> Qwen3VLModel::runPrompt(const LMInput& input, std::stop_token stop, const TensorObserver* observer,
                                           bool allPositions)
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
    std::vector<std::vector<float>> deepstack(m_config.vision.deepstackIndexes.size());
    for (const ProcessedImage& image : input.images) {
        const int64_t patches = int64_t(image.gridT) * image.gridH * image.gridW;
        if (image.shape.size() != 2 || image.shape[0] != patches
            || int64_t(image.pixels.size()) != patches * image.shape[1])
            throw runtimeError(QStringLiteral("the image's patch rows do not match its grid"));
        Qwen3VLVisionTower::Output out = m_vision->forward(image.pixels.data(), image.gridT, image.gridH, image.gridW,
                                                           stop, observer);
        grids.push_back(mergedGrid(image, merge));
        imageFeatures.insert(imageFeatures.end(), out.embeddings.begin(), out.embeddings.end());
        for (size_t j = 0; j < deepstack.size(); ++j)
            deepstack[j].insert(deepstack[j].end(), out.deepstack[j].begin(), out.deepstack[j].end());
    }

    const MRopePositions positions = MRopePositions::forPrompt(input.tokens, m_config.imageTokenId, grids);
    std::vector<float> hidden(size_t(rows * d));
    m_text->embed(input.tokens, hidden.data());
    Qwen3VLTextModel::Deepstack extra;
    for (int64_t i = 0; i < rows; ++i)
        if (input.tokens[size_t(i)] == m_config.imageTokenId)
            extra.rows.push_back(i);
    for (size_t r = 0; r < extra.rows.size(); ++r)
        std::copy_n(imageFeatures.data() + int64_t(r) * d, d, hidden.data() + extra.rows[r] * d);
    observe(observer, "text_embeds", hidden.data(), rows, d);
    extra.features = &deepstack;

    m_text->forward(hidden, rows, positions, m_cache, input.images.empty() ? nullptr : &extra, stop, observer);
    m_delta = positions.delta;

    const int64_t first = allPositions ? 0 : rows - 1;
    std::vector<float> logits(size_t((rows - first) * m_text->vocab()));
    m_text->logits(hidden.data() + first * d, rows - first, logits.data());
    return logits;
}

std::vector<float> Qwen3VLModel::next(int32_t token)
{
    if (m_cache.length == 0)
        throw runtimeError(QStringLiteral("next() before prefill()"));
    const int64_t d = m_config.text.hidden;
    std::vector<float> hidden(static_cast<size_t>(d));
    m_text->embed({ token }, hidden.data());
    const MRopePositions positions = MRopePositions::sequential(m_cache.length + m_delta, 1);
    m_text->forward(hidden, 1, positions, m_cache, nullptr, {});
    std::vector<float> logits(size_t(m_text->vocab()));
    m_text->logits(hidden.data(), 1, logits.data());
    return logits;
}

std::vector<int32_t> expandImageToken(const std::vector<int32_t>& tokens, int32_t imageToken, int64_t imageTokens)
{
    if (std::count(tokens.begin(), tokens.end(), imageToken) != 1)
        throw runtimeError(QStringLiteral("the chat prompt must hold the image placeholder exactly once"));
    std::vector<int32_t> out;
    out.reserve(tokens.size() + size_t(imageTokens));
    for (int32_t id : tokens) {
        if (id == imageToken)
            out.insert(out.end(), size_t(imageTokens), imageToken);
        else
            out.push_back(id);
    }
    return out;
}

Qwen3VLProcessor::Qwen3VLProcessor(const Qwen3VLConfig& config, PreprocessorConfig preprocessor,
                                   std::shared_ptr<const Tokenizer> tokenizer)
    : m_config(config)
    , m_preprocessor(preprocessor)
    , m_tokenizer(std::move(tokenizer))
{
}

LMInput Qwen3VLProcessor::prepare(const UserInput& input)
{
    if (input.image.isNull())
        throw runtimeError(QStringLiteral("qwen3_vl needs one image with the message"));
    ProcessedImage image = m_preprocessor.process(input.image, input.resize.width(), input.resize.height());
    const int merge = m_preprocessor.config().mergeSize;
    const int64_t imageTokens = int64_t(image.gridT) * (image.gridH / merge) * (image.gridW / merge);
    LMInput out;
    out.tokens = expandImageToken(ChatTemplate::encodeUserWithImage(*m_tokenizer, QStringLiteral("qwen3_vl"), input.text),
                                  m_config.imageTokenId, imageTokens);
    out.images.push_back(std::move(image));
    return out;
}

void registerQwen3VL(ModelRegistry& registry)
{
    registry.add(QStringLiteral("qwen3_vl"), [](const ModelLoadRequest& request) {
        auto model = Qwen3VLModel::create(request.config, request.weights);
        const Qwen3VLConfig& config = model->config();

        // The preprocessor's own file when there is one; else the vision settings and
        // the family's usual pixel limits.
        PreprocessorConfig pre;
        pre.patchSize = config.vision.patchSize;
        pre.mergeSize = config.vision.mergeSize;
        pre.temporalPatchSize = config.vision.temporalPatchSize;
        pre.minPixels = 65536;
        pre.maxPixels = 16777216;
        pre = PreprocessorConfig::load(request.directory, pre);
        if (pre.patchSize != config.vision.patchSize || pre.mergeSize != config.vision.mergeSize)
            throw AppError(QStringLiteral("Checkpoint"), 8,
                           QStringLiteral("preprocessor_config.json and config.json disagree on the patch size"));
        if (const auto pad = request.tokenizer->tokenId(QStringLiteral("<|image_pad|>")); pad && *pad != config.imageTokenId)
            throw AppError(QStringLiteral("Checkpoint"), 8,
                           QStringLiteral("the tokenizer's <|image_pad|> is %1, config.json says %2")
                               .arg(*pad)
                               .arg(config.imageTokenId));

        LoadedModel loaded;
        loaded.processor = std::make_unique<Qwen3VLProcessor>(config, pre, request.tokenizer);
        loaded.model = std::move(model);
        for (const char* end : { "<|im_end|>", "<|endoftext|>" })
            if (const auto id = request.tokenizer->tokenId(QString::fromLatin1(end)))
                loaded.extraEosTokenIds.push_back(*id);
        return loaded;
    });
}

} // namespace tavik::vlm
