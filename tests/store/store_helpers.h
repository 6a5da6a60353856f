/*
 * Gives store tests a fresh database per fixture and short ways to run SQL on it, blocking on
 * every future the store returns. StoreFixture builds its members in declaration order: the
 * temporary folder, then the path inside it, then the database opened at that path. Its helpers
 * wrap SQL in the store's read or write calls and await them, and the add helpers return new row
 * ids for later calls. rows flattens what a statement reads so that two formulations can be
 * compared, and PrintTo lets GoogleTest print QString values in failures.
 */
#pragma once

// A fresh store in its own temporary folder, and short ways to run SQL in tests.

#include "store/app_database.h"
#include "store/statements.h"
#include "support/temp_dir.h"

#include <QFuture>

namespace tavik::test {

template <typename T> T await(QFuture<T> future)
{
    // A void future has no result to take, so it is only waited for; result() waits by itself.
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

struct StoreFixture {
    TempDir dir;
    QString path = dir.file(QStringLiteral("state.db"));
    // Opened only after dir and path are set, which relies on the order of these three members.
    std::shared_ptr<AppDatabase> db = AppDatabase::open(path);

    void exec(const QString& sql, const SqlArgs& args = {})
    {
        await(db->write([=](Connection& c) { c.execute(sql, args); }));
    }
    std::optional<qint64> int64(const QString& sql, const SqlArgs& args = {})
    {
        return await(db->read([=](Connection& c) { return c.fetchInt64(sql, args); }));
    }
    std::optional<QString> text(const QString& sql, const SqlArgs& args = {})
    {
        return await(db->read([=](Connection& c) { return c.fetchText(sql, args); }));
    }
    // A file with a fixed-width made-up hash.
    qint64 addFile(const QString& path, int n)
    {
        // The hash is n zero-padded to 64 digits: n = 7 gives 63 zeros followed by 7. Distinct n
        // therefore give distinct hashes.
        return await(db->upsertFile(QStringLiteral("%1").arg(n, 64, 10, QLatin1Char('0')), path, 10, 1,
            QStringLiteral("jpg"), std::nullopt, QStringLiteral("2026-05-01T00:00:00Z"), std::nullopt));
    }
    qint64 addRun() { return await(db->startRun(QStringLiteral("process"))); }
    // A prediction row with a chosen time, model and confidence.
    qint64 addPrediction(qint64 file, qint64 run, const QString& createdAt, std::optional<double> confidence,
        const QString& model = QStringLiteral("real"), const QString& status = QStringLiteral("ok"),
        const QString& category = QStringLiteral("photo"))
    {
        return await(db->write([=](Connection& c) {
            c.execute(QStringLiteral("INSERT INTO predictions(file_id, run_id, category, caption, confidence, "
                                     "model_id, created_at, status) VALUES (?,?,?,?,?,?,?,?)"),
                { file, run, category, QStringLiteral("cap ") + createdAt, confidence, model, createdAt, status });
            // Read on the same connection inside the same write, so it is this insert's id.
            return c.lastInsertRowId();
        }));
    }
    qint64 addReview(qint64 file, const QString& action, const QString& createdAt)
    {
        return await(db->write([=](Connection& c) {
            c.execute(QStringLiteral("INSERT INTO review_actions(file_id, action, actor, created_at) "
                                     "VALUES (?,?,'app',?)"),
                { file, action, createdAt });
            return c.lastInsertRowId();
        }));
    }
};

// Every row a statement reads, each as its column values (to compare two formulations).
inline QList<QList<SqlValue>> rows(StoreFixture& f, const Statements::Statement& s)
{
    return await(f.db->read([s](Connection& c) {
        QList<QList<SqlValue>> out;
        c.forEachRow(s.sql, s.args, [&](const Row& row) {
            QList<SqlValue> values;
            for (int i = 0; i < row.columnCount(); ++i)
                values << row.at(i);
            out << values;
            return true;
        });
        return out;
    }));
}

} // namespace tavik::test

// Declared in Qt's namespace so that GoogleTest finds it for QString through argument-dependent
// lookup.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
