/*
 * Keeps the palette's rows in one static table, built on first use. It filters them by a
 * case-insensitive substring of the label.
 */
#include "ui/palette/palette_actions.h"

namespace tavik::PaletteActions {

const QList<PaletteRow>& all()
{
    static const QList<PaletteRow> rows {
        { PaletteAction::OpenFolder, QStringLiteral("Open folder…"), QStringLiteral("folder") },
        { PaletteAction::BuildApply, QStringLiteral("Build & apply (dry-run)"), QStringLiteral("tray.and.arrow.down") },
        { PaletteAction::FocusMode, QStringLiteral("Focus mode"), QStringLiteral("dot.viewfinder") },
        { PaletteAction::FilterAuto, QStringLiteral("Filter: Auto"), QStringLiteral("checkmark.circle") },
        { PaletteAction::FilterReview, QStringLiteral("Filter: Review"), QStringLiteral("questionmark.circle") },
        { PaletteAction::FilterSkip, QStringLiteral("Filter: Skip"), QStringLiteral("xmark.circle") },
        { PaletteAction::ClearFilters, QStringLiteral("Clear filters"), QStringLiteral("xmark.bin") },
        { PaletteAction::Reload, QStringLiteral("Reload library"), QStringLiteral("arrow.clockwise") },
    };
    return rows;
}

QList<PaletteRow> filtered(const QString& query)
{
    // An empty query gives the whole table.
    if (query.isEmpty())
        return all();
    // Both sides are lowered. For example, "FIL" becomes "fil", which keeps the three "Filter:"
    // rows and "Clear filters", in that table order.
    const QString needle = query.toLower();
    QList<PaletteRow> rows;
    for (const PaletteRow& row : all())
        if (row.label.toLower().contains(needle))
            rows.append(row);
    return rows;
}

} // namespace tavik::PaletteActions
