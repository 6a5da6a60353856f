#include "engine/ingest/mime_types.h"

#include <QHash>

namespace tavik {

std::optional<QString> MimeTypes::forExtension(const QString& ext)
{
    // Fixed rather than looked up, so a record does not depend on the machine's MIME data.
    static const QHash<QString, QString> table {
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "png", "image/png" },
        { "heic", "image/heic" },
        { "heif", "image/heif" },
        { "tiff", "image/tiff" },
        { "tif", "image/tiff" },
        { "pdf", "application/pdf" },
        { "webp", "image/webp" },
        { "gif", "image/gif" },
        { "bmp", "image/bmp" },
    };
    const auto it = table.constFind(ext.toLower());
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace tavik
