#pragma once

// The command palette's eight fixed actions and its filter.

#include <QList>
#include <QString>

namespace tavik {

enum class PaletteAction {
    OpenFolder,
    BuildApply,
    FocusMode,
    FilterAuto,
    FilterReview,
    FilterSkip,
    ClearFilters,
    Reload
};

struct PaletteRow {
    PaletteAction action;
    QString label;
    // Symbol name, as the icon view knows it.
    QString icon;
};

namespace PaletteActions {

// All eight in their fixed order.
const QList<PaletteRow>& all();
// The rows whose label contains `query` ignoring case, in table order; no trimming and no
// fuzzy matching, so " " matches every label with a blank.
QList<PaletteRow> filtered(const QString& query);

} // namespace PaletteActions

} // namespace tavik
