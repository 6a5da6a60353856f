#pragma once

// What the families' loaders check and read the same way: the preprocessor file of the
// checkpoint folder, the special tokens the tokenizer must agree on, and the extra tokens
// that end an answer.

#include "vlm/tokenizer/tokenizer.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tavik::vlm {

// The object of `<directory>/preprocessor_config.json`, or nothing when there is no such
// file. Throws AppError("Checkpoint") when it is not a JSON object.
std::optional<QJsonObject> readPreprocessorJson(const QString& directory);

// Throws AppError("Checkpoint") when the tokenizer gives one of `tokens` another id than
// config.json does, or, when `required`, has no such token at all.
void checkTokenIds(
    const Tokenizer& tokenizer, std::initializer_list<std::pair<const char*, int32_t>> tokens, bool required);

// The ids of those of `tokens` the tokenizer has.
std::vector<int32_t> tokenIds(const Tokenizer& tokenizer, std::initializer_list<const char*> tokens);

} // namespace tavik::vlm
