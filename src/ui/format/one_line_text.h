#pragma once

// Names and paths come from the file system, where a name may hold a line feed, a tab or
// another control character. Drawn as they are, such a name breaks a one-line bar or is
// cut after its first line; the views show each control character as its visible symbol
// (U+2400 block, "␤" for a line end) so the whole name stays on one line.

#include <QString>
#include <QStringView>

namespace tavik::OneLineText {

// `text` with every control character and line or paragraph separator replaced by a
// visible symbol; any other character is kept.
QString of(QStringView text);

} // namespace tavik::OneLineText
