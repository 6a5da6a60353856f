#pragma once

#include <QString>
#include <optional>

namespace tavik {

class MimeTypes {
public:
    // The MIME type for a file extension (any case) of the formats the walker lists;
    // none for anything else.
    static std::optional<QString> forExtension(const QString& ext);
};

} // namespace tavik
