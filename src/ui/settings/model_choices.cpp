/*
 * Provides a fixed list of model identifiers to choose from, a shorter display label for each, and
 * a lookup from identifier to position.
 */
#include "ui/settings/model_choices.h"

namespace tavik::ModelChoices {

const QStringList& ids()
{
    // Built once on first call. The order here is the index that indexOf reports.
    static const QStringList list {
        QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit"),
        QStringLiteral("mlx-community/gemma-3-4b-it-qat-4bit"),
        QStringLiteral("mlx-community/Qwen2-VL-2B-Instruct-4bit"),
        QStringLiteral("lmstudio-community/Qwen3-VL-4B-Instruct-MLX-4bit"),
        QStringLiteral("mlx-community/Qwen2.5-VL-3B-Instruct-4bit"),
        QStringLiteral("mlx-community/Qwen3.5-4B-MLX-4bit"),
        QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit"),
        QStringLiteral("mlx-community/Qwen3.6-35B-A3B-4bit"),
        QStringLiteral("mlx-community/gemma-3-12b-it-qat-4bit"),
        QStringLiteral("mlx-community/gemma-3-27b-it-qat-4bit"),
    };
    return list;
}

QString label(const QString& id)
{
    QString text = id;
    // remove works on a copy and deletes every occurrence of the prefix. An identifier with
    // another prefix, such as "lmstudio-community/...", keeps it in full.
    return text.remove(QStringLiteral("mlx-community/"));
}

int indexOf(const QString& id)
{
    // The result is -1 for an identifier not in the list; the cast narrows Qt's size type to int.
    return int(ids().indexOf(id));
}

} // namespace tavik::ModelChoices
