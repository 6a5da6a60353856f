/*
 * Builds a compact tokenizer.json: a BPE model with no merges whose vocabulary gives each byte's
 * symbol that byte's id, six special tokens added at fixed ids, and a byte-level pre-tokenizer
 * with regex splitting off.
 */
#include "support/tiny_tokenizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <utility>

namespace tavik::test {

QByteArray tinyQwenTokenizerJson()
{
    QJsonObject vocab;
    int unprintable = 0;
    for (int b = 0; b < 256; ++b) {
        // Bytes in these ranges stand for themselves; each other byte takes the next code point
        // from 256 upward, so byte 0 maps to U+0100 and byte 32 to U+0120.
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
        vocab.insert(QString(QChar(printable ? char16_t(b) : char16_t(256 + unprintable++))), b);
    }
    QJsonArray added;
    const std::pair<int, const char*> specials[] = { { 280, "<|endoftext|>" }, { 281, "<|im_start|>" },
        { 282, "<|im_end|>" }, { 289, "<|vision_start|>" }, { 290, "<|vision_end|>" }, { 292, "<|image_pad|>" } };
    for (const auto& [id, text] : specials)
        added.append(QJsonObject { { "id", id }, { "content", text }, { "special", true } });
    const QJsonObject root {
        { "model", QJsonObject { { "type", "BPE" }, { "vocab", vocab }, { "merges", QJsonArray {} } } },
        { "added_tokens", added }, { "pre_tokenizer", QJsonObject { { "type", "ByteLevel" }, { "use_regex", false } } }
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace tavik::test
