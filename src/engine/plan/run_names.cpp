/*
 * Keeps, in a scratch SQLite table, the names a run has planned and which of them an entry has
 * claimed. The constructor rebuilds the table empty, optionally seeded unclaimed from another
 * table's keys; plan adds unclaimed keys, claim upserts to claimed, and the two queries read the
 * single row a key can have.
 */
#include "engine/plan/entry_run.h"
#include "store/sqlite/connection.h"

namespace tavik::applying {
namespace {

// claimed: 1 once an entry of the run has chosen the name; every claimed name is planned.
const QString kSchema
    = QStringLiteral("DROP TABLE IF EXISTS run_names;\n"
                     "CREATE TABLE run_names(key TEXT PRIMARY KEY, claimed INTEGER NOT NULL) WITHOUT ROWID");
const QString kPlanned = QStringLiteral("SELECT claimed FROM run_names WHERE key = ?");
// OR IGNORE leaves an existing row as it is, so planning a claimed name never clears its claim.
const QString kPlan = QStringLiteral("INSERT OR IGNORE INTO run_names(key, claimed) VALUES (?, 0)");
// The upsert also plans a name never planned.
const QString kClaim
    = QStringLiteral("INSERT INTO run_names(key, claimed) VALUES (?, 1) ON CONFLICT(key) DO UPDATE SET claimed = 1");

} // namespace

RunNames::RunNames(Connection& scratch, const QString& plannedTable)
    : m_scratch(scratch)
{
    m_scratch.execute(kSchema);
    // The table name is put into the SQL text, not bound.
    if (!plannedTable.isEmpty())
        m_scratch.execute(
            QStringLiteral("INSERT INTO run_names(key, claimed) SELECT key, 0 FROM %1").arg(plannedTable));
}

bool RunNames::isPlanned(const QString& key) const
{
    return m_scratch.fetchOne(kPlanned, { key }).has_value();
}

bool RunNames::isClaimed(const QString& key) const
{
    // A missing row reads as 0, so an unplanned name is unclaimed.
    return m_scratch.fetchInt64(kPlanned, { key }).value_or(0) != 0;
}

void RunNames::plan(const QString& key)
{
    m_scratch.execute(kPlan, { key });
}

void RunNames::claim(const QString& key)
{
    m_scratch.execute(kClaim, { key });
}

QList<std::pair<QString, SqlArgs>> RunNames::repeatedStatements()
{
    return { { kPlanned, { "k" } }, { kPlan, { "k" } }, { kClaim, { "k" } } };
}

} // namespace tavik::applying
