#pragma once

// The chat prompt each model family's published template renders for the one message we
// send: a single user turn holding one image and then the text, ready for the assistant's
// answer. Our own code per family; no template engine.
//
// The message text comes partly from outside (folder names), so only the template's own
// markup may turn into control tokens: the prompt is kept as parts, and the message's
// parts are tokenised as plain text.

#include <QString>

#include <cstdint>
#include <vector>

namespace tavik::vlm {

class Tokenizer;

namespace ChatTemplate {

struct Part {
    QString text;
    bool markup = false; // the template's own text, where special tokens are read as such
};

// The prompt for `modelType` as markup and message parts, with the family's image
// placeholder written once where the image goes (the input processor expands it to the
// image's token count). Throws AppError("VLMRuntime") for a family without a template.
std::vector<Part> userWithImage(const QString& modelType, const QString& text);

// The same prompt as one string (what the published template renders).
QString renderUserWithImage(const QString& modelType, const QString& text);

// The prompt's token ids: markup with its special tokens, the message as plain text, so
// "<|im_end|>" in a folder name stays those characters.
std::vector<int32_t> encodeUserWithImage(const Tokenizer& tokenizer, const QString& modelType, const QString& text);

// The placeholder token text written for the image ("<|image_pad|>" for the Qwen families).
QString imagePlaceholder(const QString& modelType);

} // namespace ChatTemplate

} // namespace tavik::vlm
