/*
 * Holds the reading and checking that the family loaders share. It reads the optional preprocessor
 * JSON of a checkpoint folder, checks that the tokenizer's special-token ids agree with
 * config.json, and looks up which named tokens the tokenizer has. Failures are thrown as
 * checkpoint errors.
 */
#include "vlm/runtime/family_loading.h"

#include "vlm/runtime/family_steps.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace tavik::vlm {

std::optional<QJsonObject> readPreprocessorJson(const QString& directory)
{
    QFile file(QDir(directory).filePath(QStringLiteral("preprocessor_config.json")));
    // A file that cannot be opened, a missing one included, means there is no preprocessor config;
    // it is not an error.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Malformed JSON throws here, and so does valid JSON whose top level is not an object.
    if (!doc.isObject())
        throw checkpointError(QStringLiteral("preprocessor_config.json cannot be read: %1").arg(error.errorString()));
    return doc.object();
}

void checkTokenIds(
    const Tokenizer& tokenizer, std::initializer_list<std::pair<const char*, int32_t>> tokens, bool required)
{
    for (const auto& [name, id] : tokens) {
        const auto found = tokenizer.tokenId(QString::fromLatin1(name));
        // A token the tokenizer lacks passes unless `required` is set. A token it has must match
        // exactly: config 5 against tokenizer 7 throws "is 7, config.json says 5".
        if ((found && *found != id) || (!found && required))
            throw checkpointError(
                QStringLiteral("the tokenizer's %1 is %2, config.json says %3")
                    .arg(QString::fromLatin1(name), found ? QString::number(*found) : QStringLiteral("missing"))
                    .arg(id));
    }
}

std::vector<int32_t> tokenIds(const Tokenizer& tokenizer, std::initializer_list<const char*> tokens)
{
    std::vector<int32_t> ids;
    // Tokens the tokenizer lacks are skipped without error, so the result can be shorter than the
    // list; it keeps the list's order.
    for (const char* token : tokens)
        if (const auto id = tokenizer.tokenId(QString::fromLatin1(token)))
            ids.push_back(*id);
    return ids;
}

} // namespace tavik::vlm
