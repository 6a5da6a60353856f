/*
 * Builds, in memory, a small tokenizer.json in the Gemma layout for tests that need a tokenizer
 * without the real package. The caller's added tokens are placed at their own ids. The 256 byte
 * tokens `<0x00>`…`<0xFF>` fill the lowest ids left free. The model is a BPE with byte fallback
 * and an empty merge list, so any text that is not an added token can only encode to byte tokens.
 * The result is returned as compact JSON bytes.
 */
#include "vlm/gemma_tokenizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>

namespace tavik::test {

QByteArray gemmaStyleTokenizer(const std::vector<AddedToken>& added)
{
    QJsonObject vocab;
    QJsonArray addedTokens;
    // Starting at 0 means an empty list still gets 257 slots below, enough for the 256 byte ids.
    int highest = 0;
    for (const AddedToken& t : added)
        highest = std::max(highest, t.id);
    // With distinct added ids, the byte ids never pass highest + 256, so this size covers every
    // index the loop below probes. For example, added ids {0, 1, 2} give 259 slots, and the bytes
    // take ids 3 to 258.
    std::vector<bool> taken(size_t(highest + 257), false);
    for (const AddedToken& t : added) {
        // vocab is keyed by content, so two added tokens with the same text leave only the later
        // id in it, while `added_tokens` keeps both.
        vocab.insert(QString::fromUtf8(t.content), t.id);
        addedTokens.append(QJsonObject { { "id", t.id }, { "content", t.content }, { "special", t.special } });
        taken[size_t(t.id)] = true;
    }
    // Byte ids skip over the added ids in increasing order. For example, added ids {1, 3} give
    // byte 0 id 0, byte 1 id 2 and byte 2 id 4.
    int id = 0;
    for (int b = 0; b < 256; ++b) {
        while (taken[size_t(id)])
            ++id;
        // The name is two upper-case hex digits, so b = 10 becomes `<0x0A>`. This matches the
        // pattern a ByteFallback decoder turns back into a raw byte.
        vocab.insert(QStringLiteral("<0x%1>").arg(QString::number(b, 16).toUpper().rightJustified(2, u'0')), id++);
    }
    // The decoder undoes the normalizer. It maps U+2581 back to a space, turns `<0xNN>` pieces
    // into bytes, then fuses the pieces into one string.
    const QJsonObject root {
        { "added_tokens", addedTokens },
        { "normalizer",
            QJsonObject { { "type", "Replace" }, { "pattern", QJsonObject { { "String", " " } } },
                { "content", QStringLiteral("\u2581") } } },
        { "pre_tokenizer",
            QJsonObject { { "type", "Split" }, { "pattern", QJsonObject { { "String", " " } } },
                { "behavior", "MergedWithPrevious" }, { "invert", false } } },
        { "decoder",
            QJsonObject { { "type", "Sequence" },
                { "decoders",
                    QJsonArray {
                        QJsonObject { { "type", "Replace" },
                            { "pattern", QJsonObject { { "String", QStringLiteral("\u2581") } } }, { "content", " " } },
                        QJsonObject { { "type", "ByteFallback" } }, QJsonObject { { "type", "Fuse" } } } } } },
        { "model",
            QJsonObject {
                { "type", "BPE" }, { "byte_fallback", true }, { "vocab", vocab }, { "merges", QJsonArray {} } } },
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace tavik::test
