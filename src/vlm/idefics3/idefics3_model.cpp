/*
 * Plugs the idefics3 and smolvlm checkpoints into the runtime. The loader checks the settings, the
 * preprocessor file, the tokenizer's markers and the largest possible prompt before Idefics3Model
 * reads any weight. prepare turns a message and its image into token ids, with one run of <image>
 * tokens per frame. prefill runs the SigLIP tower, shuffle and projection over every frame, writes
 * the features over those tokens' embeddings and runs the decoder into a fresh cache. next then
 * extends that same cache one token at a time.
 */
#include "vlm/idefics3/idefics3_model.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/runtime/family_loading.h"
#include "vlm/runtime/family_steps.h"
#include "vlm/runtime/prompt_budget.h"
#include "vlm/siglip/bucketed_positions.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <algorithm>

namespace tavik::vlm {

namespace {

// The Idefics3 vision defaults of the published configuration class (the real configs
// write every key).
SiglipVisionConfig visionDefaults()
{
    SiglipVisionConfig v;
    v.hidden = 1152;
    v.layers = 12;
    v.heads = 16;
    v.intermediate = 3072;
    v.patchSize = 32;
    v.imageSize = 224;
    return v;
}

SiglipTowerOptions towerOptions()
{
    SiglipTowerOptions o;
    o.prefix = QStringLiteral("vision_model.");
    // The tower's position ids come from bucketedPositionIds, and its tensors are looked up under
    // the vision_model. prefix.
    o.positionIds = bucketedPositionIds;
    return o;
}

} // namespace

std::unique_ptr<Idefics3Model> Idefics3Model::create(const ModelConfig& config, std::shared_ptr<const Weights> weights)
{
    // The constructor is private, so make_unique cannot reach it; create is the way to build the
    // model.
    return std::unique_ptr<Idefics3Model>(new Idefics3Model(config, std::move(weights)));
}

Idefics3Model::Idefics3Model(const ModelConfig& config, std::shared_ptr<const Weights> weights)
    : m_weights(std::move(weights))
{
    // The config is read first because the connector needs scaleFactor and the tower's patches per
    // side. The cache is made last, from the finished text model.
    const SiglipVisionConfig vision = SiglipVisionConfig::from(config, visionDefaults());
    m_config = Idefics3Config::from(config, vision.patchesPerSide());
    m_vision = std::make_unique<SiglipVisionTower>(vision, m_weights, towerOptions());
    m_connector = std::make_unique<Idefics3Connector>(
        m_weights, vision.patchesPerSide(), m_config.scaleFactor, vision.hidden, m_config.text.hidden);
    m_text = std::make_unique<Idefics3TextModel>(m_config.text, m_weights);
    m_cache = m_text->newCache();
}

std::vector<float> Idefics3Model::prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop)
{
    // The cache parameters are only checked by requireWholeCache; the prompt pass itself starts a
    // new cache regardless.
    requireWholeCache(cache, QStringLiteral("idefics3"));
    return runPrompt(input, std::move(stop), nullptr, false);
}

std::vector<float> Idefics3Model::encodeImage(
    const ProcessedImage& image, std::stop_token stop, const TensorObserver* observer) const
{
    const SiglipVisionConfig& v = m_vision->config();
    const int64_t m = v.imageSize;
    const int64_t frameValues = int64_t(v.channels) * m * m;
    // Every frame must be channels x M x M, with M the tower's imageSize, and pixels must hold
    // exactly that many frames. The loader has already matched the preprocessor's frameSize to
    // imageSize.
    if (image.shape.size() != 4 || image.shape[1] != v.channels || image.shape[2] != m || image.shape[3] != m
        || image.shape[0] <= 0 || int64_t(image.pixels.size()) != image.shape[0] * frameValues)
        throw runtimeError(
            QStringLiteral("the image is not frames of %1 x %1 pixels in %2 channels").arg(m).arg(v.channels));
    const int64_t frames = image.shape[0];
    const int64_t perFrame = m_connector->tokensPerFrame();
    const int64_t width = m_connector->shuffledWidth();
    std::vector<float> shuffled(size_t(frames * perFrame * width));
    // The tower's outputs lie frame after frame, so frame f starts framePatches floats after frame
    // f - 1.
    const std::vector<float> patches = m_vision->forwardFrames(image.pixels.data(), frames, stop, observer);
    const int64_t framePatches = int64_t(v.patchesPerSide()) * v.patchesPerSide() * v.hidden;
    for (int64_t f = 0; f < frames; ++f) {
        // Each frame is shuffled on its own, so no block spans two frames. The rows land frame
        // after frame, in the order of the prompt's <image> runs.
        const std::vector<float> s = m_connector->shuffle(patches.data() + f * framePatches);
        std::copy(s.begin(), s.end(), shuffled.begin() + f * perFrame * width);
    }
    observe(observer, "connector_shuffled", shuffled.data(), frames * perFrame, width);
    std::vector<float> out(size_t(frames * perFrame * m_connector->textHidden()));
    // One projection call covers every frame's tokens together.
    m_connector->project(shuffled.data(), frames * perFrame, out.data());
    observe(observer, "vision_output", out.data(), frames * perFrame, m_connector->textHidden());
    return out;
}

std::vector<float> Idefics3Model::runPrompt(
    const LMInput& input, std::stop_token stop, const TensorObserver* observer, bool allPositions)
{
    // The cache is reset before the checks, so even a rejected prompt leaves an empty cache, and a
    // prefill never continues an earlier exchange.
    m_cache = m_text->newCache();
    if (input.tokens.empty())
        throw runtimeError(QStringLiteral("the prompt is empty"));
    const int64_t d = m_config.text.hidden;
    const int64_t rows = int64_t(input.tokens.size());
    std::vector<int64_t> slots;
    for (int64_t i = 0; i < rows; ++i)
        if (input.tokens[size_t(i)] == m_config.imageTokenId)
            slots.push_back(i);
    int64_t imageTokens = 0;
    for (const ProcessedImage& image : input.images)
        imageTokens += (image.shape.empty() ? 0 : image.shape[0]) * m_config.imageSeqLen;
    // The counts must match exactly. Otherwise the copy below would write past the slots, or some
    // image tokens would keep their plain embeddings.
    if (int64_t(slots.size()) != imageTokens)
        throw runtimeError(QStringLiteral("the prompt holds %1 image tokens for %2 image features")
                               .arg(slots.size())
                               .arg(imageTokens));

    std::vector<float> hidden(size_t(rows * d));
    // Every token, the image ones included, is embedded first; the image rows are then overwritten
    // with features.
    m_text->embed(input.tokens, hidden.data());
    // The features fill the image tokens in order: each image's frames, tiles first.
    size_t slot = 0;
    for (const ProcessedImage& image : input.images) {
        const std::vector<float> features = encodeImage(image, stop, observer);
        // Each image gives features.size() / d rows. slot keeps counting across images, so a
        // second image continues where the first stopped.
        for (size_t t = 0; t < features.size() / size_t(d); ++t, ++slot)
            std::copy_n(features.begin() + long(t * size_t(d)), d, hidden.begin() + slots[slot] * d);
    }
    observe(observer, "text_embeds", hidden.data(), rows, d);

    // The decoder runs over all rows and fills the fresh cache. promptScores then scores the last
    // row, or every row when allPositions is set.
    m_text->forward(hidden, rows, m_cache, stop, observer);
    return promptScores(*m_text, hidden, rows, allPositions);
}

std::vector<float> Idefics3Model::next(int32_t token)
{
    // decodeStep gets the cache length and a callback that runs the decoder over the single new
    // row, adding it to m_cache. The empty stop token means a step cannot be cancelled.
    return decodeStep(
        *m_text, m_cache.length, token, [&](std::vector<float>& hidden) { m_text->forward(hidden, 1, m_cache, {}); });
}

Idefics3Processor::Idefics3Processor(QString modelType, const Idefics3Config& config,
    Idefics3PreprocessorConfig preprocessor, std::shared_ptr<const Tokenizer> tokenizer)
    : m_modelType(std::move(modelType))
    , m_config(config)
    , m_preprocessor(preprocessor)
    , m_tokenizer(std::move(tokenizer))
{
    // The opening is swapped only when the tokenizer lacks <|im_start|> but has <|begin_of_text|>.
    // Otherwise m_opening stays empty and promptTokens keeps the template's opening.
    if (!m_tokenizer->tokenId(QStringLiteral("<|im_start|>"))
        && m_tokenizer->tokenId(QStringLiteral("<|begin_of_text|>")))
        m_opening = QStringLiteral("<|begin_of_text|>");
}

QString Idefics3Processor::imageText(int rows, int columns) const
{
    const QString fake = QStringLiteral("<fake_token_around_image>");
    // imageSeqLen <image> tokens per frame is the count runPrompt later checks against the
    // features.
    const QString tokens = QStringLiteral("<image>").repeated(m_config.imageSeqLen);
    const QString global = fake + QStringLiteral("<global-img>") + tokens + fake;
    // With no tiles, only the global image is written, matching the single frame the preprocessor
    // makes.
    if (rows == 0 || columns == 0)
        return global;
    QString text;
    // Tiles are written in row-major order with 1-based markers, and each row of tiles ends in a
    // newline. A blank line and the global image follow, matching the preprocessor's frame order
    // of tiles first and the global frame last.
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c)
            text += fake + QStringLiteral("<row_%1_col_%2>").arg(r).arg(c) + tokens;
        text += u'\n';
    }
    return text + u'\n' + global;
}

std::vector<int32_t> Idefics3Processor::promptTokens(const QString& text, int rows, int columns) const
{
    const QString placeholder = ChatTemplate::imagePlaceholder(m_modelType);
    std::vector<int32_t> tokens;
    for (ChatTemplate::Part part : ChatTemplate::userWithImage(m_modelType, text)) {
        if (part.markup) {
            // 12 is the length of <|im_start|>, so only that leading marker is replaced by
            // m_opening.
            if (!m_opening.isEmpty() && part.text.startsWith(QLatin1String("<|im_start|>")))
                part.text.replace(0, 12, m_opening);
            // Only markup parts receive the image text. User text goes through encodePlainText
            // instead of encode.
            part.text.replace(placeholder, imageText(rows, columns));
        }
        const std::vector<int32_t> ids
            = part.markup ? m_tokenizer->encode(part.text) : m_tokenizer->encodePlainText(part.text);
        tokens.insert(tokens.end(), ids.begin(), ids.end());
    }
    return tokens;
}

void Idefics3Processor::requireLargestPromptFits(int64_t framePatches, int64_t positions) const
{
    // This is 0 without splitting, so tiles is 0 and only one frame is counted.
    const int side = m_preprocessor.largestTileSide();
    const int64_t tiles = int64_t(side) * side;
    // The tiles and the global image, or the one frame.
    requireImageWithinBounds(m_modelType, (tiles + 1) * framePatches, tiles);
    // With a largest grid of 4 x 4 tiles and 64 tokens per frame, this is 17 frames and 1088 image
    // tokens.
    const int64_t imageTokens = (tiles + 1) * m_config.imageSeqLen;
    // The prompt measured is the classifier's request text, tokenized with the largest grid of
    // tiles.
    requirePromptFits(
        m_modelType, int64_t(promptTokens(classifierRequestText(), side, side).size()), imageTokens, positions);
}

LMInput Idefics3Processor::prepare(const UserInput& input)
{
    // Every prompt of this family carries exactly one image, so a message without one is refused.
    if (input.image.isNull())
        throw runtimeError(QStringLiteral("%1 needs one image with the message").arg(m_modelType));
    // The processor sizes the image itself (longest edge, then whole frames), so it is
    // resampled from the original and the requested box is not used.
    LMInput out;
    ProcessedImage image = m_preprocessor.process(input.image);
    // gridH and gridW are the tile rows and columns, 0 for a single frame, so the markers line up
    // with the frames pushed below.
    out.tokens = promptTokens(input.text, image.gridH, image.gridW);
    out.images.push_back(std::move(image));
    return out;
}

namespace {

LoadedModel loadIdefics3(const QString& type, const ModelLoadRequest& request)
{
    // The settings are judged before any weight is read.
    const SiglipVisionConfig vision = SiglipVisionConfig::from(request.config, visionDefaults());
    const Idefics3Config config = Idefics3Config::from(request.config, vision.patchesPerSide());
    const int frameSize = vision.imageSize;

    Idefics3PreprocessorConfig pre;
    // These are the defaults when there is no preprocessor_config.json: frames of the tower's
    // image size and a longest edge of four frames.
    pre.frameSize = frameSize;
    pre.longestEdge = 4 * frameSize;
    // A present file replaces pre entirely, starting from the struct's own defaults rather than
    // the ones set above. Its errors become checkpoint errors.
    if (const std::optional<QJsonObject> json = readPreprocessorJson(request.directory)) {
        try {
            pre = Idefics3PreprocessorConfig::fromJson(*json);
        } catch (const std::exception& e) {
            throw checkpointError(QString::fromUtf8(e.what()));
        }
    }
    // The frame size must equal the tower's input size, which encodeImage demands of every frame.
    if (pre.frameSize != frameSize)
        throw checkpointError(QStringLiteral("preprocessor_config.json cuts frames of %1 pixels, the vision tower "
                                             "reads %2")
                                  .arg(pre.frameSize)
                                  .arg(frameSize));
    // The markers the processor writes must be single tokens of the model's ids.
    checkTokenIds(*request.tokenizer, { { "<image>", config.imageTokenId } }, true);
    // The processor writes <fake_token_around_image>, and <end_of_utterance> becomes an extra end
    // token, so both must exist as tokens.
    for (const char* marker : { "<fake_token_around_image>", "<end_of_utterance>" })
        if (!request.tokenizer->tokenId(QString::fromLatin1(marker)))
            throw checkpointError(QStringLiteral("the tokenizer has no %1 token").arg(QLatin1String(marker)));

    auto processor = std::make_unique<Idefics3Processor>(type, config, pre, request.tokenizer);
    // The Llama configuration class, which both families' text settings take, defaults to
    // 2048 positions.
    processor->requireLargestPromptFits(vision.patches(), textPositions(request.config, 2048));

    LoadedModel loaded;
    loaded.model = Idefics3Model::create(request.config, request.weights);
    loaded.processor = std::move(processor);
    // Generation also stops at <end_of_utterance>.
    loaded.extraEosTokenIds = tokenIds(*request.tokenizer, { "<end_of_utterance>" });
    return loaded;
}

} // namespace

void registerIdefics3(ModelRegistry& registry)
{
    // Both types share one loader. The lambda captures the type, so each processor picks its own
    // chat template.
    for (const QString& type : { QStringLiteral("idefics3"), QStringLiteral("smolvlm") })
        registry.add(type, [type](const ModelLoadRequest& request) { return loadIdefics3(type, request); });
}

} // namespace tavik::vlm
