#pragma once

// The database schema: the named migrations, in the order they must be registered.
// SQLite keeps each statement's text in the file, so the texts are laid out exactly
// (one column per line, two blanks of indentation).

#include "store/sqlite/migrator.h"

#include <QString>
#include <QStringList>

namespace tavik::Schema {

// "v1", "addFolderHint", "addFileAliases", "addFaceTables", "addPredictionLookupIndexes",
// "addReloadIndexes", "addPredictionTextSearch", "addRealPredictionIndex", "addFileIdentity".
Migrator migrator();
// Registers "addFileIdentity" (the scan's device, inode and run of each file) on `m`.
void registerFileIdentity(Migrator& m);

// The ten application tables and the thirteen named indexes, for checks.
const QStringList& tableNames();
const QStringList& indexNames();
// The text search table over the predictions and the tables SQLite keeps for it. It holds
// no data of its own: everything in it is derived from predictions.
const QStringList& textSearchTableNames();

// The trigger that takes a deleted prediction's texts out of the text search table, as
// migration "addPredictionTextSearch" creates it.
QString predictionTextDeleteTrigger();

// The single text of migration "v1".
QString v1Text();

// Adds `column` with `type` to `table` when PRAGMA table_info does not list it. The names
// come from the migrations only, never from outside input.
void addColumnIfMissing(Connection& connection, const QString& table, const QString& column, const QString& type);

} // namespace tavik::Schema
