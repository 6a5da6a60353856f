/*
 * Turns one user message with one image into the token ids and patch rows a Qwen model takes, and
 * checks ahead of use that the largest image the preprocessor can make still fits the text model's
 * positions. prepare patches the image first, because the image-token count comes from its grid,
 * then encodes the chat form and widens its single placeholder to that count;
 * requireLargestPromptFits measures the same template with the classifier's request text instead
 * of the user's.
 */
#include "vlm/qwen3vl/qwen_processor.h"

#include "vlm/runtime/family_steps.h"
#include "vlm/runtime/prompt_budget.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <algorithm>

namespace tavik::vlm {

QwenChatProcessor::QwenChatProcessor(QString modelType, int32_t imageTokenId, PreprocessorConfig preprocessor,
    std::shared_ptr<const Tokenizer> tokenizer)
    : m_modelType(std::move(modelType))
    , m_imageTokenId(imageTokenId)
    , m_preprocessor(preprocessor)
    , m_tokenizer(std::move(tokenizer))
{
}

LMInput QwenChatProcessor::prepare(const UserInput& input)
{
    // A message without an image is rejected before any encoding, since the chat form always
    // carries one image placeholder.
    if (input.image.isNull())
        throw runtimeError(QStringLiteral("%1 needs one image with the message").arg(m_modelType));
    ProcessedImage image = m_preprocessor.process(input.image, input.resize.width(), input.resize.height());
    const int merge = m_preprocessor.config().mergeSize;
    // Each merged token covers a merge x merge square of patches in one temporal slice: a 1 x 28 x
    // 40 grid with merge 2 gives 1 * 14 * 20 = 280 tokens.
    const int64_t imageTokens = int64_t(image.gridT) * (image.gridH / merge) * (image.gridW / merge);
    LMInput out;
    out.tokens = expandImageToken(
        ChatTemplate::encodeUserWithImage(*m_tokenizer, m_modelType, input.text), m_imageTokenId, imageTokens);
    out.images.push_back(std::move(image));
    return out;
}

void QwenChatProcessor::requireLargestPromptFits(int64_t positions) const
{
    requireImageWithinBounds(m_modelType, m_preprocessor.largestPatches());
    const int64_t image = m_preprocessor.largestTokens();
    // The template's one placeholder becomes the image's tokens.
    const int64_t text
        = int64_t(ChatTemplate::encodeUserWithImage(*m_tokenizer, m_modelType, classifierRequestText()).size()) - 1;
    requirePromptFits(m_modelType, text + image, image, positions);
}

std::vector<int32_t> expandImageToken(const std::vector<int32_t>& tokens, int32_t imageToken, int64_t imageTokens)
{
    // The expanded count must line up with the features placed later, so the prompt must hold
    // exactly one placeholder, no more and no fewer.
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

} // namespace tavik::vlm
