/*
 * Applies registered migrations in registration order. It first ensures the bookkeeping table
 * exists and reads what is recorded, then warns about recorded identifiers it does not know. Each
 * unrecorded migration then runs through applyOne. Foreign-key enforcement is switched off around
 * a migration only when it was on, and restored afterwards on success or failure.
 */
#include "store/sqlite/migrator.h"

#include "store/sqlite/database_error.h"
#include "util/logger.h"

#include <algorithm>
#include <sqlite3.h>

namespace tavik {

namespace {

const QString kCreateBookkeeping
    = QStringLiteral("CREATE TABLE IF NOT EXISTS tavik_migrations (identifier TEXT NOT NULL PRIMARY KEY)");

void setForeignKeys(Connection& connection, bool on)
{
    connection.execute(on ? QStringLiteral("PRAGMA foreign_keys = ON") : QStringLiteral("PRAGMA foreign_keys = OFF"));
}

void applyOne(Connection& connection, const QString& identifier, const Migrator::Migration& migration)
{
    // IMMEDIATE for the reason write blocks use it (DatabaseQueue::inTransaction).
    connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        migration(connection);
        const QString check = QStringLiteral("PRAGMA foreign_key_check");
        // foreign_key_check returns one row per broken reference anywhere in the database. Any row
        // at all fails the migration with the foreign-key constraint code, and the catch below
        // rolls it back.
        if (connection.fetchOne(check))
            throw DatabaseError(SQLITE_CONSTRAINT_FOREIGNKEY, QStringLiteral("FOREIGN KEY constraint failed"), check);
        // The record is inserted in the same transaction, so a migration and its record commit or
        // roll back together.
        connection.execute(QStringLiteral("INSERT INTO tavik_migrations (identifier) VALUES (?)"), { identifier });
        connection.execute(QStringLiteral("COMMIT"));
    } catch (...) {
        connection.rollback();
        throw;
    }
}

} // namespace

void Migrator::registerMigration(const QString& identifier, Migration migration)
{
    // migrate applies migrations in the order they are registered here.
    m_migrations.append({ identifier, std::move(migration) });
}

QStringList Migrator::appliedIdentifiers(Connection& connection)
{
    QStringList ids;
    // Creating the table first lets a fresh database report no identifiers instead of failing on a
    // missing table.
    connection.execute(kCreateBookkeeping);
    for (const Row& row : connection.fetchAll(QStringLiteral("SELECT identifier FROM tavik_migrations")))
        ids.append(row.text(u"identifier"));
    return ids;
}

void Migrator::migrate(Connection& connection) const
{
    const QStringList applied = appliedIdentifiers(connection);
    // A newer version has changed this database in ways this one cannot know; it usually
    // still reads it, so go on, but leave a trace for when something looks wrong.
    for (const QString& identifier : applied) {
        const bool known = std::any_of(m_migrations.cbegin(), m_migrations.cend(),
            [&](const auto& migration) { return migration.first == identifier; });
        if (!known)
            Logger::shared().warn(
                QStringLiteral("database has the migration \"%1\" that this version does not know; opening it anyway")
                    .arg(identifier));
    }
    for (const auto& [identifier, migration] : m_migrations) {
        if (applied.contains(identifier))
            continue;
        // Enforcement is read before each migration. A connection that had it off is never
        // switched on.
        const bool enforced = connection.fetchInt64(QStringLiteral("PRAGMA foreign_keys")).value_or(0) != 0;
        if (enforced)
            setForeignKeys(connection, false);
        try {
            applyOne(connection, identifier, migration);
        } catch (...) {
            if (enforced) {
                try {
                    // Restoring is best effort here, so the migration's own error is what
                    // propagates.
                    setForeignKeys(connection, true);
                } catch (...) {
                }
            }
            throw;
        }
        if (enforced)
            setForeignKeys(connection, true);
    }
}

} // namespace tavik
