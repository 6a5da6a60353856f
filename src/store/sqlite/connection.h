#pragma once

// The one SQLite connection. Only the database queue's thread touches it, and only from
// inside a block (DatabaseQueue::read/write); nothing else in the program calls SQLite.
// Statements take positional "?" arguments; a text of one statement is prepared once and
// kept for its next run.

#include "store/sqlite/row.h"
#include "store/sqlite/sql_value.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace tavik {

class Connection {
public:
    // Opens (creating when missing) the file at `path` read-write, with extended result
    // codes and both double-quoted-string settings off. A statement that finds the file
    // locked by another connection waits up to kBusyTimeoutMs for it. Throws DatabaseError.
    static Connection open(const QString& path);
    static constexpr int kBusyTimeoutMs = 5000;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;

    // Runs every statement of `sql` in order; the arguments are consumed in order across
    // the statements and must match the number of "?" exactly.
    void execute(const QString& sql, const SqlArgs& args = {});
    QList<Row> fetchAll(const QString& sql, const SqlArgs& args = {});
    std::optional<Row> fetchOne(const QString& sql, const SqlArgs& args = {});
    // The first column of the first row; nothing when there is no row or it is NULL.
    std::optional<qint64> fetchInt64(const QString& sql, const SqlArgs& args = {});
    std::optional<QString> fetchText(const QString& sql, const SqlArgs& args = {});
    // The first column of every row, NULLs left out.
    QList<qint64> fetchInt64Column(const QString& sql, const SqlArgs& args = {});
    // Streams rows without collecting them; `onRow` returns false to stop early.
    void forEachRow(const QString& sql, const SqlArgs& args, const std::function<bool(const Row&)>& onRow);

    // Ends the open transaction, if any; never fails (SQLite may already have rolled back).
    void rollback() noexcept;
    // Switches writes off or back on for this connection.
    void setQueryOnly(bool on);

    // Fault simulation for tests: the nth statement started from now on (1 = the next one)
    // fails with SQLITE_IOERR "injected fault", as a full disk would; 0 switches it off.
    // rollback() and setQueryOnly(false) are never hit. Process-wide.
    static void injectFaultAtStatement(int n);
    // True while an armed fault has not been hit yet.
    static bool faultPending();
    // For tests: called (on the waiting thread) each time a statement starts waiting for a
    // lock another connection holds. Process-wide; an empty function switches it off.
    static void setBusyObserver(std::function<void()> observer);

    qint64 lastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    bool isInTransaction() const;

private:
    explicit Connection(sqlite3* db);
    void run(const QString& sql, const SqlArgs& args, const std::function<bool(const Row&)>& onRow, bool injectable);
    [[noreturn]] void fail(int code, const QString& sql) const;
    template <typename Run>
    void eachStatement(const QString& sql, const SqlArgs& args, Run&& run,
        const std::function<void(int, const QString&)>& fail, bool injectable);

    struct StatementCache;
    sqlite3* m_db = nullptr;
    std::unique_ptr<StatementCache> m_cache;
};

} // namespace tavik
