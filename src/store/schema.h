#pragma once

// The database schema: the named migrations, in the order they must be registered.
// SQLite keeps each statement's text in the file, so the texts are laid out exactly
// (one column per line, two blanks of indentation).

#include "store/sqlite/migrator.h"

#include <QString>
#include <QStringList>

namespace tavik::Schema {

// "v1", "addFolderHint", "addFileAliases", "addFaceTables", "addPredictionLookupIndexes",
// "addReloadIndexes", "addPredictionTextSearch", "addRealPredictionIndex", "addFileIdentity",
// "addScaleIndexes", "addLibraryCounts", "addPathTextSearch", "addApplyTokens", "addCurrentReadings",
// "addAliasIdentity", "addArithmeticVersion".
Migrator migrator();
// Registers "addFileIdentity" (the scan's device, inode and run of each file) on `m`.
void registerFileIdentity(Migrator& m);

// The application tables (the ten of the first schema and library_counts) and the named
// indexes, for checks.
const QStringList& tableNames();
const QStringList& indexNames();
// The text search tables over the predictions and over the paths, and the tables SQLite
// keeps for them. They hold no data of their own: everything in them is derived.
const QStringList& textSearchTableNames();

// The trigger that takes a deleted prediction's texts out of the text search table, as
// migration "addPredictionTextSearch" creates it.
QString predictionTextDeleteTrigger();

// The same for the paths' text search ("addPathTextSearch").
QString pathTextDeleteTrigger();

// library_counts holds, in its one row, the present files, those classified for real and
// those with any successful prediction, and the contents with aliases, kept by triggers
// ("addLibraryCounts"). These are its triggers on deletes, which start fresh takes out of
// the way while it empties the tables (a table with a delete trigger is emptied row by row).
QStringList countDeleteTriggers();
const QStringList& countDeleteTriggerNames();

// Migration "addCurrentReadings": the current prediction's confidence and orientation and
// the newest review action of each file, on its files row, kept by triggers; and its
// delete triggers, which start fresh takes out of the way like the counts' ones.
void addCurrentReadings(Connection& c);
QStringList currentReadingDeleteTriggers();
const QStringList& currentReadingDeleteTriggerNames();
// The two statements of those triggers that set a file's readings again, for the file
// `fileID` (an expression: "new.file_id" in a trigger, "?1" for a plan).
QStringList currentReadingRefreshes(const QString& fileID);

// The single text of migration "v1".
QString v1Text();

// Adds `column` with `type` to `table` when PRAGMA table_info does not list it. The names
// come from the migrations only, never from outside input.
void addColumnIfMissing(Connection& connection, const QString& table, const QString& column, const QString& type);

} // namespace tavik::Schema
