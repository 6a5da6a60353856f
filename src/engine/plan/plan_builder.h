#pragma once

// Turns what the store knows about the library - each present file's chosen prediction
// and newest review action - into a plan: final category, decision, new name and a unique
// destination per file, back sides filed beside their fronts when the scanner option is on.

#include "engine/plan/plan.h"
#include "model/records.h"

#include <QFuture>
#include <QString>
#include <functional>

namespace tavik {

class AppDatabase;
class Connection;

class PlanBuilder {
public:
    // One read block of the store from the query to the finished plan; writes nothing.
    // A database failure reaches the future unchanged.
    static QFuture<Plan> buildPlan(AppDatabase& db, Thresholds thresholds, QString root, bool epsonFotoLogic);

    // The body of that block, on the store's connection.
    static Plan build(Connection& connection, const Thresholds& thresholds, const QString& root, bool epsonFotoLogic);

    // Each present file the plan takes, as the plan has it before its names are numbered
    // and before a changed source is swapped for an alias, in the store's order. Returns how
    // many files a review skipped.
    static qint64 forEachPlannedFile(
        Connection& connection, const Thresholds& thresholds, const std::function<void(PlanEntry&&)>& onEntry);

    // A source that is gone or edited since the scan gives way to a path holding the same
    // content, when one does.
    static void useAliasIfChanged(Connection& connection, PlanEntry& entry);

    // The output folder of a category ("photo" gives "Photos"; anything unknown "Other").
    static QString displayCategory(const QString& category);

    // The rendered name of one file before collisions are numbered, and its destination
    // "<category folder>/<name>.<ext>" relative to the output root. Views that preview
    // names call these too, so they show what a plan writes.
    static QString renderedName(
        const std::optional<QString>& dateGuess, const QString& category, const QString& caption);
    static QString destination(const QString& category, const QString& renderedName, const QString& ext);
};

} // namespace tavik
