#pragma once

// What the idefics3 and smolvlm tests share: the fixture folders and a tokenizer.json
// holding the tiny checkpoints' special ids.

#include <QByteArray>
#include <QString>

namespace tavik::test {

// A byte-level tokenizer.json with the ids of the folder's tiny_tokens.json (the chat
// markers, "User", ":", "Assistant", the image markers) as added tokens and single bytes
// on the free ids below 256: 'a', 'b' and 'c' at 30, 40 and 41 (the fixture's message
// ids), the rest of ASCII in order; bytes above ASCII are left out. `opening` names id 1
// (Idefics3-8B's Llama 3 tokenizer has <|begin_of_text|> where SmolVLM has <|im_start|>).
QByteArray tinyIdefics3Tokenizer(
    const QString& checkpointFolder, const QString& opening = QStringLiteral("<|im_start|>"));

} // namespace tavik::test
