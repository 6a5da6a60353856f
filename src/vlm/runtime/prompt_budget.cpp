/*
 * Holds the checks a family's loader runs on a checkpoint before accepting it: reading the text
 * model's position count, refusing image settings past kMaxImageTiles or kMaxImagePatches, and
 * refusing a configuration whose longest classifier prompt plus answer exceeds those positions.
 * Each failure throws through checkpointError, with the model type and the offending numbers in
 * the message. The functions share no state; requirePromptFits takes the count that textPositions
 * returns.
 */
#include "vlm/runtime/prompt_budget.h"

#include "vlm/classifier/prompt.h"
#include "vlm/runtime/family_steps.h"

namespace tavik::vlm {

int64_t textPositions(const ModelConfig& config, int64_t classDefault)
{
    // An absent key and an explicit null both fall back to the family's class default, so only a
    // present value is validated.
    const QJsonValue value = config.textConfig().value(QLatin1String("max_position_embeddings"));
    if (value.isUndefined() || value.isNull())
        return classDefault;
    const double positions = value.toDouble(-1);
    if (!(positions >= 1))
        throw checkpointError(QStringLiteral("max_position_embeddings must be a positive number"));
    // Past any prompt this runtime can hold; kept within the integer range.
    return positions >= 9.0e18 ? INT64_MAX : int64_t(positions);
}

void requireImageWithinBounds(const QString& modelType, int64_t patches, int64_t tiles)
{
    // Tiles are checked before patches, so an image past both limits reports its tile count; the
    // default tiles of 0 never trips this check.
    if (tiles > kMaxImageTiles)
        throw checkpointError(QStringLiteral("%1: the preprocessor cuts one image into up to %2 tiles; more than %3 "
                                             "are refused")
                                  .arg(modelType)
                                  .arg(tiles)
                                  .arg(kMaxImageTiles));
    if (patches > kMaxImagePatches)
        throw checkpointError(QStringLiteral("%1: the preprocessor makes up to %2 vision patches from one image; "
                                             "more than %3 are refused")
                                  .arg(modelType)
                                  .arg(patches)
                                  .arg(kMaxImagePatches));
}

QString classifierRequestText()
{
    // std::nullopt leaves out the folder hint, so the budget is measured on the request text every
    // image shares.
    return ClassifierPrompt::requestText(std::nullopt);
}

void requirePromptFits(const QString& modelType, int64_t promptTokens, int64_t imageTokens, int64_t positions)
{
    // The comparison is strict, so a prompt that fills the positions exactly passes: with 4096
    // positions and an answer allowance of A, up to 4096 - A prompt tokens are accepted.
    const int64_t needed = promptTokens + ClassifierPrompt::maxAnswerTokens;
    if (needed > positions)
        throw checkpointError(QStringLiteral("%1: the classifier's prompt with the largest image (%2 tokens, %3 of "
                                             "them the image's) and a %4-token answer need %5 positions; the text "
                                             "model has %6")
                                  .arg(modelType)
                                  .arg(promptTokens)
                                  .arg(imageTokens)
                                  .arg(ClassifierPrompt::maxAnswerTokens)
                                  .arg(needed)
                                  .arg(positions));
}

} // namespace tavik::vlm
