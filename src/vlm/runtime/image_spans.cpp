/*
 * Finds where each image's tokens sit by scanning for runs of the image token and cutting each run
 * into blocks of perImage. The blocks found must match the number of images given.
 */
#include "vlm/runtime/image_spans.h"

#include "vlm/runtime/family_steps.h"

namespace tavik::vlm {

std::vector<std::pair<int64_t, int64_t>> imageTokenSpans(const LMInput& input, int32_t imageToken, int64_t perImage)
{
    const int64_t rows = int64_t(input.tokens.size());
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int64_t i = 0; i < rows;) {
        if (input.tokens[size_t(i)] != imageToken) {
            ++i;
            continue;
        }
        int64_t end = i;
        while (end < rows && input.tokens[size_t(end)] == imageToken)
            ++end;
        // Neighbouring images form one run. With perImage 256, a run of 512 gives two spans, and a
        // run of 300 throws.
        if ((end - i) % perImage != 0)
            throw runtimeError(
                QStringLiteral("an image takes %1 tokens, the prompt holds a run of %2").arg(perImage).arg(end - i));
        for (int64_t b = i; b < end; b += perImage)
            spans.emplace_back(b, b + perImage);
        i = end;
    }
    if (spans.size() != input.images.size())
        throw runtimeError(QStringLiteral("the prompt holds %1 images' tokens for %2 images")
                               .arg(spans.size())
                               .arg(input.images.size()));
    return spans;
}

} // namespace tavik::vlm
