#pragma once

// The chat prompt each model family's published template renders for the one message we
// send: a single user turn holding one image and then the text, ready for the assistant's
// answer. Our own code per family; no template engine.

#include <QString>

namespace tavik::vlm {

namespace ChatTemplate {

// The prompt for `modelType`, with the family's image placeholder written once where the
// image goes (the input processor expands it to the image's token count). Throws
// AppError("VLMRuntime") for a family without a template.
QString renderUserWithImage(const QString& modelType, const QString& text);

// The placeholder token text written for the image ("<|image_pad|>" for the Qwen families).
QString imagePlaceholder(const QString& modelType);

} // namespace ChatTemplate

} // namespace tavik::vlm
