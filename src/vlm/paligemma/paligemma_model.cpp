#include "vlm/paligemma/paligemma_model.h"

#include "vlm/runtime/family_loading.h"
#include "vlm/runtime/family_steps.h"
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
    m_vision = std::make_unique<SiglipVisionTower>(m_config.vision, m_weights);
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
    const int64_t side = m_config.vision.imageSize;
    const int64_t channels = m_config.vision.channels;
    if (image.shape != std::vector<int64_t> { channels, side, side }
        || int64_t(image.pixels.size()) != channels * side * side)
        throw runtimeError(QStringLiteral("the image is not %1 x %1 pixels in %2 channels").arg(side).arg(channels));
    const std::vector<float> patches = m_vision->forward(image.pixels.data(), std::move(stop), observer);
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

    // Where each image's run of tokens starts, in prompt order.
    std::vector<int64_t> starts;
    for (int64_t i = 0; i < rows;) {
        if (input.tokens[size_t(i)] != m_config.imageTokenId) {
            ++i;
            continue;
        }
        int64_t end = i;
        while (end < rows && input.tokens[size_t(end)] == m_config.imageTokenId)
            ++end;
        if ((end - i) % perImage != 0)
            throw runtimeError(
                QStringLiteral("an image takes %1 tokens, the prompt holds a run of %2").arg(perImage).arg(end - i));
        for (int64_t b = i; b < end; b += perImage)
            starts.push_back(b);
        i = end;
    }
    if (starts.size() != input.images.size())
        throw runtimeError(QStringLiteral("the prompt holds %1 images' tokens for %2 images")
                               .arg(starts.size())
                               .arg(input.images.size()));

    // Text embeddings are scaled by the width, the image features are not.
    std::vector<float> hidden(size_t(rows * d));
    m_text->embed(input.tokens, hidden.data());
    for (size_t n = 0; n < input.images.size(); ++n) {
        const std::vector<float> features = encodeImage(input.images[n], stop, observer);
        std::copy(features.begin(), features.end(), hidden.begin() + starts[n] * d);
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

LMInput PaligemmaProcessor::prepare(const UserInput& input)
{
    if (input.image.isNull())
        throw runtimeError(QStringLiteral("paligemma needs one image with the message"));
    LMInput out;
    out.tokens = promptTokens(input.text);
    // The tower reads one fixed size; the requested box is not used, so the image is
    // resampled once, from the original.
    out.images.push_back(m_preprocessor.process(input.image));
    return out;
}

void registerPaligemma(ModelRegistry& registry)
{
    registry.add(QStringLiteral("paligemma"), [](const ModelLoadRequest& request) {
        auto model = PaligemmaModel::create(request.config, request.weights);
        const PaligemmaConfig& config = model->config();

        Gemma3PreprocessorConfig pre;
        pre.width = pre.height = config.vision.imageSize;
        pre.resample = 3;
        if (const std::optional<QJsonObject> json = readPreprocessorJson(request.directory)) {
            try {
                pre = Gemma3PreprocessorConfig::fromJson(*json, 3);
            } catch (const std::exception& e) {
                throw checkpointError(QString::fromUtf8(e.what()));
            }
            const int seq = json->value("image_seq_length").toInt(int(config.imageTokens()));
            if (seq != config.imageTokens())
                throw checkpointError(QStringLiteral("preprocessor_config.json gives an image %1 tokens, the vision "
                                                     "tower makes %2")
                                          .arg(seq)
                                          .arg(config.imageTokens()));
        }
        if (pre.width != config.vision.imageSize || pre.height != config.vision.imageSize)
            throw checkpointError(
                QStringLiteral("preprocessor_config.json resizes to %1 x %2, the vision tower reads %3 x %3")
                    .arg(pre.width)
                    .arg(pre.height)
                    .arg(config.vision.imageSize));
        // The tokens the processor writes must be the ids the model was given.
        checkTokenIds(*request.tokenizer, { { "<image>", config.imageTokenId }, { "<bos>", config.bosTokenId } }, true);

        LoadedModel loaded;
        loaded.processor = std::make_unique<PaligemmaProcessor>(config, pre, request.tokenizer);
        loaded.model = std::move(model);
        loaded.extraEosTokenIds = tokenIds(*request.tokenizer, { "<eos>" });
        return loaded;
    });
}

} // namespace tavik::vlm
