#include "store/sqlite/connection.h"

#include "store/sqlite/database_error.h"

#include <QHash>
#include <QScopeGuard>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <sqlite3.h>

namespace tavik {

namespace {

std::atomic<int> g_faultCountdown { 0 };

bool hitInjectedFault()
{
    int n = g_faultCountdown.load();
    while (n > 0) {
        if (g_faultCountdown.compare_exchange_weak(n, n - 1))
            return n == 1;
    }
    return false;
}

std::mutex g_busyObserverMutex;
std::function<void()> g_busyObserver;

// SQLite's own busy timeout, with a hook for tests: waits in growing steps (1 ms up to
// 100 ms) until the lock is free or Connection::kBusyTimeoutMs have passed.
int waitWhileBusy(void*, int count)
{
    if (count == 0) {
        std::function<void()> observer;
        {
            std::lock_guard lock(g_busyObserverMutex);
            observer = g_busyObserver;
        }
        if (observer)
            observer();
    }
    static constexpr int steps[] = { 1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100 };
    constexpr int stepCount = int(std::size(steps));
    int waited = 0;
    for (int i = 0; i < std::min(count, stepCount); ++i)
        waited += steps[i];
    if (count > stepCount)
        waited += (count - stepCount) * steps[stepCount - 1];
    const int step = steps[std::min(count, stepCount - 1)];
    if (waited >= Connection::kBusyTimeoutMs)
        return 0;
    sqlite3_sleep(std::min(step, Connection::kBusyTimeoutMs - waited));
    return 1;
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

SqlValue columnValue(sqlite3_stmt* s, int i)
{
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
        return SqlValue(static_cast<qint64>(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT:
        return SqlValue(sqlite3_column_double(s, i));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return SqlValue(QString::fromUtf8(text, sqlite3_column_bytes(s, i)));
    }
    case SQLITE_BLOB: {
        // An empty blob comes back as a null pointer; it is still a blob, not NULL.
        const void* data = sqlite3_column_blob(s, i);
        const int size = sqlite3_column_bytes(s, i);
        if (!data || size == 0)
            return SqlValue(QByteArray(""));
        return SqlValue(QByteArray(static_cast<const char*>(data), size));
    }
    default:
        return SqlValue();
    }
}

} // namespace

Connection Connection::open(const QString& path)
{
    sqlite3* db = nullptr;
    const QByteArray file = path.toUtf8();
    // Only the queue's thread ever uses the connection, so SQLite's own locking is not needed.
    const int rc = sqlite3_open_v2(
        file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close(db);
        throw DatabaseError(code, message, QString());
    }
    Connection connection(db);
    sqlite3_extended_result_codes(db, 1);
    // Another program (a second instance, a backup, the sqlite3 shell) may hold the file's
    // lock for a moment; a statement that failed at once would lose that file's record.
    sqlite3_busy_handler(db, &waitWhileBusy, nullptr);
    // Debian builds SQLite with double-quoted strings accepted; a double-quoted token must
    // be an identifier, or a misspelt column silently compares against a string.
    for (int option : { SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL }) {
        const int c = sqlite3_db_config(db, option, 0, nullptr);
        if (c != SQLITE_OK)
            connection.fail(c, QString());
    }
    return connection;
}

// The prepared statements of the texts run before, each a single statement, kept for the
// next run of the same text: a scan repeats the few statements of recording a file for
// every file, and preparing one compiles its triggers too, which costs more than running
// it. A statement still stepping (a row callback running the same text again) is not
// handed out twice; that run prepares its own.
struct Connection::StatementCache {
    struct Entry {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };
    static constexpr qsizetype kLimit = 128;
    QHash<QByteArray, Entry> entries;

    ~StatementCache() { clear(); }
    void clear()
    {
        for (const Entry& e : std::as_const(entries))
            sqlite3_finalize(e.statement);
        entries.clear();
    }
};

Connection::Connection(sqlite3* db)
    : m_db(db)
    , m_cache(std::make_unique<StatementCache>())
{
}

Connection::Connection(Connection&& other) noexcept
    : m_db(other.m_db)
    , m_cache(std::move(other.m_cache))
{
    other.m_db = nullptr;
}

Connection::~Connection()
{
    m_cache.reset(); // every statement finalized before the connection closes
    if (m_db)
        sqlite3_close_v2(m_db);
}

void Connection::fail(int code, const QString& sql) const
{
    const int extended = m_db ? sqlite3_extended_errcode(m_db) : code;
    // The connection's code can be stale when the failure was not its own (a bind misuse).
    const int used = (extended & 0xff) == (code & 0xff) ? extended : code;
    const QString message
        = m_db && used == extended ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(code));
    throw DatabaseError(used, message, sql);
}

namespace {

// Binds `args` from `next` on to the statement's parameters.
void bindArgs(sqlite3_stmt* raw, const SqlArgs& args, qsizetype& next, const QString& text,
    const std::function<void(int, const QString&)>& fail)
{
    const int count = sqlite3_bind_parameter_count(raw);
    if (next + count > args.size())
        throw DatabaseError(
            SQLITE_MISUSE, QStringLiteral("wrong number of statement arguments: %1").arg(args.size()), text);
    for (int i = 1; i <= count; ++i) {
        const SqlValue& v = args[next++];
        int b = SQLITE_OK;
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    b = sqlite3_bind_null(raw, i);
                } else if constexpr (std::is_same_v<T, qint64>) {
                    b = sqlite3_bind_int64(raw, i, x);
                } else if constexpr (std::is_same_v<T, double>) {
                    b = sqlite3_bind_double(raw, i, x);
                } else if constexpr (std::is_same_v<T, QString>) {
                    const QByteArray t = x.toUtf8();
                    // A null pointer would bind NULL; empty text must stay text.
                    b = sqlite3_bind_text64(raw, i, t.constData() ? t.constData() : "", sqlite3_uint64(t.size()),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
                } else {
                    // A null pointer would bind NULL; an empty blob must stay a blob.
                    if (x.isEmpty())
                        b = sqlite3_bind_zeroblob(raw, i, 0);
                    else
                        b = sqlite3_bind_blob64(raw, i, x.constData(), sqlite3_uint64(x.size()), SQLITE_TRANSIENT);
                }
            },
            v.storage());
        if (b != SQLITE_OK)
            fail(b, text);
    }
}

bool onlyBlanks(const char* from, const char* end)
{
    for (; from < end; ++from)
        if (!std::isspace(static_cast<unsigned char>(*from)))
            return false;
    return true;
}

} // namespace

// Prepares the statements of `sql` one by one (or takes the one kept for this text), binds
// each from `args` starting at `next`, and hands the prepared statement with its own text
// to `run`. A kept statement is reset and unbound afterwards, whatever happened, so it
// holds no read of the database between runs.
template <typename Run>
void Connection::eachStatement(const QString& sql, const SqlArgs& args, Run&& run,
    const std::function<void(int, const QString&)>& fail, bool injectable)
{
    const QByteArray utf8 = sql.toUtf8();
    if (injectable && hitInjectedFault())
        throw DatabaseError(SQLITE_IOERR, QStringLiteral("injected fault"), sql);
    const auto cached = m_cache->entries.find(utf8);
    if (cached != m_cache->entries.end() && !cached->inUse) {
        sqlite3_stmt* raw = cached->statement;
        cached->inUse = true;
        // The table may grow (and rehash) while the statement runs: the guard finds its
        // entry again by key.
        const auto release = qScopeGuard([this, &utf8, raw] {
            sqlite3_reset(raw);
            sqlite3_clear_bindings(raw);
            const auto again = m_cache->entries.find(utf8);
            if (again != m_cache->entries.end())
                again->inUse = false;
        });
        qsizetype next = 0;
        bindArgs(raw, args, next, sql, fail);
        if (next != args.size())
            throw DatabaseError(
                SQLITE_MISUSE, QStringLiteral("wrong number of statement arguments: %1").arg(args.size()), sql);
        run(raw, sql);
        return;
    }
    const char* tail = utf8.constData();
    const char* const end = utf8.constData() + utf8.size();
    qsizetype next = 0;
    bool first = true;
    while (tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* start = tail;
        if (!first && injectable && hitInjectedFault())
            throw DatabaseError(SQLITE_IOERR, QStringLiteral("injected fault"), QString::fromUtf8(start, end - start));
        const int rc = sqlite3_prepare_v3(m_db, start, int(end - start), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
        if (rc != SQLITE_OK)
            fail(rc, QString::fromUtf8(start, end - start));
        StatementPtr statement(raw);
        if (!raw)
            continue; // only blanks or a comment left
        // A text of exactly one statement is kept (but none while a text of the same key is
        // running: that one keeps its place).
        const bool keep = first && onlyBlanks(tail, end) && cached == m_cache->entries.end();
        first = false;
        if (keep) {
            if (m_cache->entries.size() >= StatementCache::kLimit) {
                // Texts built per call (a filter's listing) would otherwise fill it without
                // end. Statements still running stay.
                for (auto it = m_cache->entries.begin(); it != m_cache->entries.end();) {
                    if (it->inUse) {
                        ++it;
                        continue;
                    }
                    sqlite3_finalize(it->statement);
                    it = m_cache->entries.erase(it);
                }
            }
            m_cache->entries.insert(utf8, { statement.release(), false });
            // Run as a kept one from here, so the same reset covers every way out.
            eachStatement(sql, args, std::forward<Run>(run), fail, false);
            return;
        }
        const QString text = QString::fromUtf8(start, tail - start);
        bindArgs(raw, args, next, text, fail);
        run(raw, text);
    }
    if (next != args.size())
        throw DatabaseError(
            SQLITE_MISUSE, QStringLiteral("wrong number of statement arguments: %1").arg(args.size()), sql);
}

void Connection::forEachRow(const QString& sql, const SqlArgs& args, const std::function<bool(const Row&)>& onRow)
{
    run(sql, args, onRow, true);
}

void Connection::run(
    const QString& sql, const SqlArgs& args, const std::function<bool(const Row&)>& onRow, bool injectable)
{
    auto failHere = [this](int rc, const QString& text) { fail(rc, text); };
    eachStatement(
        sql, args,
        [&](sqlite3_stmt* s, const QString& text) {
            const int columns = sqlite3_column_count(s);
            std::optional<Row> row;
            bool wanted = true;
            for (;;) {
                const int rc = sqlite3_step(s);
                if (rc == SQLITE_DONE)
                    break;
                if (rc != SQLITE_ROW)
                    fail(rc, text);
                if (!wanted || columns == 0)
                    continue;
                if (!row) {
                    auto names = std::make_shared<QStringList>();
                    for (int i = 0; i < columns; ++i)
                        names->append(QString::fromUtf8(sqlite3_column_name(s, i)));
                    row.emplace(std::move(names), std::vector<SqlValue>(size_t(columns)), text);
                }
                std::vector<SqlValue>& values = row->values();
                for (int i = 0; i < columns; ++i)
                    values[size_t(i)] = columnValue(s, i);
                wanted = onRow(*row);
                if (!wanted)
                    break;
            }
        },
        failHere, injectable);
}

void Connection::execute(const QString& sql, const SqlArgs& args)
{
    forEachRow(sql, args, [](const Row&) { return true; });
}

QList<Row> Connection::fetchAll(const QString& sql, const SqlArgs& args)
{
    QList<Row> rows;
    forEachRow(sql, args, [&](const Row& r) {
        rows.append(r);
        return true;
    });
    return rows;
}

std::optional<Row> Connection::fetchOne(const QString& sql, const SqlArgs& args)
{
    std::optional<Row> row;
    forEachRow(sql, args, [&](const Row& r) {
        row = r;
        return false;
    });
    return row;
}

std::optional<qint64> Connection::fetchInt64(const QString& sql, const SqlArgs& args)
{
    const auto row = fetchOne(sql, args);
    if (!row || row->columnCount() == 0)
        return std::nullopt;
    return Row::toInt64(row->at(0));
}

std::optional<QString> Connection::fetchText(const QString& sql, const SqlArgs& args)
{
    const auto row = fetchOne(sql, args);
    if (!row || row->columnCount() == 0)
        return std::nullopt;
    return Row::toText(row->at(0));
}

QList<qint64> Connection::fetchInt64Column(const QString& sql, const SqlArgs& args)
{
    QList<qint64> values;
    forEachRow(sql, args, [&](const Row& r) {
        if (const auto v = Row::toInt64(r.at(0)))
            values.append(*v);
        return true;
    });
    return values;
}

void Connection::rollback() noexcept
{
    try {
        if (isInTransaction())
            run(
                QStringLiteral("ROLLBACK"), {}, [](const Row&) { return true; }, false);
    } catch (...) {
    }
}

void Connection::setQueryOnly(bool on)
{
    run(
        on ? QStringLiteral("PRAGMA query_only = 1") : QStringLiteral("PRAGMA query_only = 0"), {},
        [](const Row&) { return true; }, on);
}

void Connection::injectFaultAtStatement(int n)
{
    g_faultCountdown.store(std::max(0, n));
}

bool Connection::faultPending()
{
    return g_faultCountdown.load() > 0;
}

void Connection::setBusyObserver(std::function<void()> observer)
{
    std::lock_guard lock(g_busyObserverMutex);
    g_busyObserver = std::move(observer);
}

qint64 Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Connection::changes() const
{
    return sqlite3_changes(m_db);
}

bool Connection::isInTransaction() const
{
    return sqlite3_get_autocommit(m_db) == 0;
}

} // namespace tavik
