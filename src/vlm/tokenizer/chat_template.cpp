#include "vlm/tokenizer/chat_template.h"

#include "model/errors.h"
#include "vlm/tokenizer/tokenizer.h"

namespace tavik::vlm::ChatTemplate {

QString imagePlaceholder(const QString& modelType)
{
    if (modelType.startsWith(QLatin1String("qwen")))
        return QStringLiteral("<|image_pad|>");
    if (modelType == QLatin1String("gemma3"))
        return QStringLiteral("<start_of_image>");
    if (modelType == QLatin1String("idefics3") || modelType == QLatin1String("smolvlm"))
        return QStringLiteral("<image>");
    throw AppError(QStringLiteral("VLMRuntime"), 5, QStringLiteral("No chat template for model type %1").arg(modelType));
}

std::vector<Part> userWithImage(const QString& modelType, const QString& text)
{
    const Part end{QStringLiteral("<|im_end|>\n<|im_start|>assistant\n"), true};
    if (modelType == QLatin1String("qwen3_vl"))
        return {{QStringLiteral("<|im_start|>user\n<|vision_start|><|image_pad|><|vision_end|>"), true},
                {text, false},
                end};
    // The published template trims the message and, with thinking turned off, opens the
    // answer with an empty thinking block.
    if (modelType == QLatin1String("qwen3_5") || modelType == QLatin1String("qwen3_5_moe"))
        return {{QStringLiteral("<|im_start|>user\n<|vision_start|><|image_pad|><|vision_end|>"), true},
                {text.trimmed(), false},
                {QStringLiteral("<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n"), true}};
    if (modelType == QLatin1String("qwen2_vl") || modelType == QLatin1String("qwen2_5_vl"))
        return {{QStringLiteral("<|im_start|>system\nYou are a helpful assistant.<|im_end|>\n"
                                "<|im_start|>user\n<|vision_start|><|image_pad|><|vision_end|>"),
                 true},
                {text, false},
                end};
    // Gemma 3 opens with the bos token, names the answer's role "model" and trims the
    // message text; its processor later widens <start_of_image> into the image's tokens.
    if (modelType == QLatin1String("gemma3"))
        return {{QStringLiteral("<bos><start_of_turn>user\n<start_of_image>"), true},
                {text.trimmed(), false},
                {QStringLiteral("<end_of_turn>\n<start_of_turn>model\n"), true}};
    // SmolVLM's template: no blank after "User:" when the message opens with the image,
    // the message as it is, and the answer's role without a trailing blank (Idefics3-8B's
    // opens with <|begin_of_text|> instead; its processor swaps the opening).
    if (modelType == QLatin1String("idefics3") || modelType == QLatin1String("smolvlm"))
        return {{QStringLiteral("<|im_start|>User:<image>"), true},
                {text, false},
                {QStringLiteral("<end_of_utterance>\nAssistant:"), true}};
    throw AppError(QStringLiteral("VLMRuntime"), 5, QStringLiteral("No chat template for model type %1").arg(modelType));
}

QString renderUserWithImage(const QString& modelType, const QString& text)
{
    QString out;
    for (const Part& part : userWithImage(modelType, text))
        out += part.text;
    return out;
}

std::vector<int32_t> encodeUserWithImage(const Tokenizer& tokenizer, const QString& modelType, const QString& text)
{
    std::vector<int32_t> out;
    for (const Part& part : userWithImage(modelType, text)) {
        const std::vector<int32_t> ids = part.markup ? tokenizer.encode(part.text) : tokenizer.encodePlainText(part.text);
        out.insert(out.end(), ids.begin(), ids.end());
    }
    return out;
}

} // namespace tavik::vlm::ChatTemplate
