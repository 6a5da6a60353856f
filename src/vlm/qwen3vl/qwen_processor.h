#pragma once

// The input processor of the Qwen families (qwen2_vl, qwen2_5_vl, qwen3_vl, qwen3_5): the
// family's chat form for one user message with one image, the image's placeholder
// expanded to its merged tokens, and the image's patch rows.

#include "vlm/qwen3vl/image_preprocessor.h"
#include "vlm/runtime/model.h"

#include <QString>
#include <memory>

namespace tavik::vlm {

class Tokenizer;

class QwenChatProcessor : public InputProcessor {
public:
    QwenChatProcessor(QString modelType, int32_t imageTokenId, PreprocessorConfig preprocessor,
        std::shared_ptr<const Tokenizer> tokenizer);

    LMInput prepare(const UserInput& input) override;
    const ImagePreprocessor& preprocessor() const { return m_preprocessor; }
    // Throws AppError("Checkpoint") when the largest image the preprocessor can make passes
    // the runtime's image bounds, or the classifier's request with it and a whole answer
    // needs more than the text model's `positions`.
    void requireLargestPromptFits(int64_t positions) const;

private:
    QString m_modelType;
    int32_t m_imageTokenId = 0;
    ImagePreprocessor m_preprocessor;
    std::shared_ptr<const Tokenizer> m_tokenizer;
};

// Expands the single image token of `tokens` to `imageTokens` copies.
std::vector<int32_t> expandImageToken(const std::vector<int32_t>& tokens, int32_t imageToken, int64_t imageTokens);

} // namespace tavik::vlm
