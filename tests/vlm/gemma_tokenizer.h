#pragma once

// A tokenizer.json laid out like the Gemma tokenizers (blanks as U+2581, byte fallback,
// whitespace added tokens) with a tiny checkpoint's special ids; every other id is a byte
// token, numbered upwards around them.

#include <QByteArray>
#include <vector>

namespace tavik::test {

struct AddedToken {
    int id;
    const char* content;
    bool special;
};

QByteArray gemmaStyleTokenizer(const std::vector<AddedToken>& added);

} // namespace tavik::test
