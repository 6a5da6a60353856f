#include "vlm/idefics3_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace tavik::test {

namespace {

// The GPT-2 byte-level symbol of byte b.
QString byteSymbol(int b)
{
    const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    if (printable)
        return QString(QChar(b));
    int n = 0;
    for (int c = 0; c < b; ++c)
        if (!((c >= '!' && c <= '~') || (c >= 0xA1 && c <= 0xAC) || (c >= 0xAE && c <= 0xFF)))
            ++n;
    return QString(QChar(256 + n));
}

} // namespace

QByteArray tinyIdefics3Tokenizer(const QString& checkpointFolder, const QString& opening)
{
    QFile f(checkpointFolder + "/tiny_tokens.json");
    f.open(QIODevice::ReadOnly);
    const QJsonObject tiny = QJsonDocument::fromJson(f.readAll()).object();
    const QSet<QString> plain { "\n", "User", ":", "Assistant" };
    QJsonArray added;
    QSet<int> taken;
    for (auto it = tiny.begin(); it != tiny.end(); ++it) {
        const int id = it.value().toInt();
        QString content = it.key() == QLatin1String("pad") ? QStringLiteral("<pad>") : it.key();
        if (content == QLatin1String("<|im_start|>"))
            content = opening;
        // The image markers are single tokens of the SmolVLM tokenizers; only the chat and
        // image ones are special.
        const bool special = !plain.contains(content) && content != QLatin1String("<global-img>")
            && !content.startsWith(QLatin1String("<row_"));
        added.append(QJsonObject { { "id", id }, { "content", content }, { "special", special } });
        taken.insert(id);
    }
    QJsonObject vocab;
    for (auto [b, id] : { std::pair { 'a', 30 }, std::pair { 'b', 40 }, std::pair { 'c', 41 } }) {
        vocab.insert(byteSymbol(b), id);
        taken.insert(id);
    }
    int id = 0;
    for (int b = 0; b < 128; ++b) {
        if (b == 'a' || b == 'b' || b == 'c')
            continue;
        while (taken.contains(id))
            ++id;
        vocab.insert(byteSymbol(b), id++);
    }
    const QJsonObject root {
        { "added_tokens", added },
        { "normalizer", QJsonValue::Null },
        { "pre_tokenizer",
            QJsonObject { { "type", "ByteLevel" }, { "add_prefix_space", false }, { "use_regex", true } } },
        { "model", QJsonObject { { "type", "BPE" }, { "vocab", vocab }, { "merges", QJsonArray {} } } },
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace tavik::test
