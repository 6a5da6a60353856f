#pragma once

// The settings window's fixed list of model repositories and their menu labels.

#include <QList>
#include <QString>

namespace tavik::ModelChoices {

const QStringList& ids();
// The id with every "mlx-community/" taken out.
QString label(const QString& id);
// Position of `id` in the list, or -1 (a stored id written outside the application).
int indexOf(const QString& id);

} // namespace tavik::ModelChoices
