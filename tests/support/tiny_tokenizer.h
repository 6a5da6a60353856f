#pragma once

#include <QByteArray>

namespace tavik::test {

// A byte-level tokenizer.json for the tiny Qwen checkpoints of the fixtures: ids 0-255
// are the bytes (GPT-2's byte-level symbols) and the special tokens sit where their
// vocabulary of 304 puts them.
QByteArray tinyQwenTokenizerJson();

} // namespace tavik::test
