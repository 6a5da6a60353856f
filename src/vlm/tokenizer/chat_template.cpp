#include "vlm/tokenizer/chat_template.h"

#include "model/errors.h"

namespace tavik::vlm::ChatTemplate {

QString imagePlaceholder(const QString& modelType)
{
    if (modelType.startsWith(QLatin1String("qwen")))
        return QStringLiteral("<|image_pad|>");
    throw AppError(QStringLiteral("VLMRuntime"), 5, QStringLiteral("No chat template for model type %1").arg(modelType));
}

QString renderUserWithImage(const QString& modelType, const QString& text)
{
    if (modelType == QLatin1String("qwen3_vl"))
        return QStringLiteral("<|im_start|>user\n<|vision_start|><|image_pad|><|vision_end|>") + text
               + QStringLiteral("<|im_end|>\n<|im_start|>assistant\n");
    if (modelType == QLatin1String("qwen2_vl") || modelType == QLatin1String("qwen2_5_vl"))
        return QStringLiteral("<|im_start|>system\nYou are a helpful assistant.<|im_end|>\n"
                              "<|im_start|>user\n<|vision_start|><|image_pad|><|vision_end|>")
               + text + QStringLiteral("<|im_end|>\n<|im_start|>assistant\n");
    throw AppError(QStringLiteral("VLMRuntime"), 5, QStringLiteral("No chat template for model type %1").arg(modelType));
}

} // namespace tavik::vlm::ChatTemplate
