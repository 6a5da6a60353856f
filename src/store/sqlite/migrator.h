#pragma once

// Named migrations, each applied once and recorded in the bookkeeping table
// "tavik_migrations" (one text column `identifier`, its primary key).
//
// A migration not yet recorded runs in its own transaction with foreign-key enforcement
// off; before commit the whole database is checked (PRAGMA foreign_key_check) and the
// identifier recorded. A failing migration is rolled back, not recorded, and stops the
// rest. Enforcement is switched back on whatever happens: the pragma cannot change
// inside a transaction, so it is set before BEGIN and after COMMIT or ROLLBACK.
// A recorded identifier that is not registered (a newer version's migration) is logged as
// a warning and the database opened all the same.

#include "store/sqlite/connection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace tavik {

class Migrator {
public:
    using Migration = std::function<void(Connection&)>;

    void registerMigration(const QString& identifier, Migration migration);
    // Runs on the queue's thread outside any transaction (DatabaseQueue::plain).
    void migrate(Connection& connection) const;

    static QStringList appliedIdentifiers(Connection& connection);

private:
    QList<QPair<QString, Migration>> m_migrations;
};

} // namespace tavik
