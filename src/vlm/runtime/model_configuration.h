#pragma once

// Which model to load: a hub repository id at a revision, or a local folder.

#include <QString>

#include <optional>

namespace tavik::vlm {

struct ModelConfiguration {
    QString id;
    QString revision = QStringLiteral("main");
    // A folder already holding the checkpoint; the hub is not asked then.
    std::optional<QString> directory;

    static ModelConfiguration forRepository(const QString& id, const QString& revision = QStringLiteral("main"))
    {
        return ModelConfiguration{id, revision, std::nullopt};
    }
    static ModelConfiguration forDirectory(const QString& directory)
    {
        return ModelConfiguration{directory, QStringLiteral("main"), directory};
    }

    // "ModelConfiguration(id: <id>, revision: <revision>)", or with "directory: <path>".
    QString description() const
    {
        if (directory)
            return QStringLiteral("ModelConfiguration(directory: %1)").arg(*directory);
        return QStringLiteral("ModelConfiguration(id: %1, revision: %2)").arg(id, revision);
    }
};

} // namespace tavik::vlm
