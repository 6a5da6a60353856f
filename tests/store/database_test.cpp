/*
 * Tests the store's database layer: opening a file creates or upgrades the schema, migrations keep
 * existing rows, write blocks roll back as a whole, read blocks refuse writes, and errors and
 * bound values come back as expected. The helpers in the anonymous namespace run one query inside
 * `f.db->read` and `await` its result, so each test reads like straight-line code. The upgrade
 * tests share one pattern: snapshot a fresh store with `schemaDump`, add rows, drop what chosen
 * migrations add and delete their identifiers from `tavik_migrations`, then reopen the same path
 * and compare the schema and rows with the snapshots. Each test owns its own `StoreFixture` or
 * `TempDir`, so no state carries over between tests.
 */
#include "store/schema.h"
#include "store_helpers.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Returns the names of every `sqlite_master` object of one type ("table", "index" or "trigger"),
// sorted by name, so they can be compared with the schema's own sorted name lists. SQLite's
// internal objects, whose names begin with "sqlite", are left out.
QStringList names(StoreFixture& f, const QString& type)
{
    // `await` blocks until the read block finishes and hands back its value, so the caller gets a
    // plain `QStringList`.
    return await(f.db->read([type](Connection& c) {
        QStringList out;
        for (const Row& r :
            c.fetchAll(QStringLiteral(
                           "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name"),
                { type }))
            out << r.text(u"name");
        return out;
    }));
}

// Builds a text snapshot of the whole schema: one line per `sqlite_master` entry holding its type,
// name and SQL, then one line per applied migration identifier. Two equal dumps mean the same
// objects with the same definitions and the same recorded migrations.
QString schemaDump(StoreFixture& f)
{
    return await(f.db->read([](Connection& c) {
        QString out;
        for (const Row& r : c.fetchAll(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name")))
            out += r.text(u"type") + u' ' + r.text(u"name") + u' ' + r.optionalText(u"sql").value_or(QString()) + u'\n';
        for (const Row& r : c.fetchAll(QStringLiteral("SELECT identifier FROM tavik_migrations ORDER BY identifier")))
            out += r.text(u"identifier") + u'\n';
        return out;
    }));
}

// Every row of every application table, in rowid order.
QStringList tableContents(StoreFixture& f)
{
    // Writes one "table:v1|v2|..." string per row, walking the tables in `Schema::tableNames()`
    // order. A column that `Row::toText` gives no text for is written as NULL.
    return await(f.db->read([](Connection& c) {
        QStringList out;
        for (const QString& table : Schema::tableNames())
            for (const Row& row :
                c.fetchAll(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" ORDER BY rowid"))) {
                QStringList values;
                for (int i = 0; i < row.columnCount(); ++i)
                    values << Row::toText(row.at(i)).value_or(QStringLiteral("NULL"));
                out << table + u':' + values.join(u'|');
            }
        return out;
    }));
}

} // namespace

// A new store must have exactly the expected tables, indexes, triggers and migrations, run in WAL
// mode with foreign keys on. Reopening the same file must then leave the schema dump unchanged.
TEST(Database, FreshOpenCreatesSchemaAndSecondOpenChangesNothing)
{
    StoreFixture f;
    // The expected tables are the application tables, the full-text search tables and the
    // migration bookkeeping table, sorted to match the `ORDER BY name` in `names`.
    QStringList tables = Schema::tableNames() + Schema::textSearchTableNames();
    tables << QStringLiteral("tavik_migrations");
    tables.sort();
    EXPECT_EQ(names(f, QStringLiteral("table")), tables);
    QStringList indexes = Schema::indexNames();
    indexes.sort();
    EXPECT_EQ(names(f, QStringLiteral("index")), indexes);
    // The identifier list must match exactly, in order. Its sixteen entries are the count the
    // upgrade test below expects after migrating from "v1".
    EXPECT_EQ(await(f.db->read([](Connection& c) { return Migrator::appliedIdentifiers(c); })),
        (QStringList { "v1", "addFolderHint", "addFileAliases", "addFaceTables", "addPredictionLookupIndexes",
            "addReloadIndexes", "addPredictionTextSearch", "addRealPredictionIndex", "addFileIdentity",
            "addScaleIndexes", "addLibraryCounts", "addPathTextSearch", "addApplyTokens", "addCurrentReadings",
            "addAliasIdentity", "addArithmeticVersion" }));
    EXPECT_EQ(names(f, QStringLiteral("trigger")),
        (QStringList { "aliases_count_delete", "aliases_count_insert", "aliases_count_update", "files_count_delete",
            "files_count_insert", "files_count_update", "files_path_text_delete", "files_path_text_insert",
            "files_path_text_update", "predictions_classify_delete", "predictions_classify_insert",
            "predictions_classify_update", "predictions_current_delete", "predictions_current_insert",
            "predictions_current_update", "predictions_text_delete", "predictions_text_insert",
            "predictions_text_update", "reviews_current_delete", "reviews_current_insert", "reviews_current_update" }));
    EXPECT_EQ(f.text(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    EXPECT_EQ(f.int64(QStringLiteral("PRAGMA foreign_keys")), 1);

    // The dump is taken before the fixture drops its handle. Opening the same path again runs the
    // migrator over an up-to-date file, which must add or change nothing.
    const QString before = schemaDump(f);
    f.db.reset();
    f.db = AppDatabase::open(f.path);
    EXPECT_EQ(schemaDump(f), before);
}

// Writes a file in the oldest layout by hand: only "v1" recorded, `files` and `predictions` with
// their early columns, one row each. Opening it must apply every later migration and keep the
// prediction row.
TEST(Database, OlderDatabaseIsUpgraded)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("old.db"));
    {
        // The raw C API is used so none of `AppDatabase`'s own setup touches the old file. The
        // inner block closes the handle before `AppDatabase::open` opens the same path.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
        const char* old = "CREATE TABLE files (id INTEGER PRIMARY KEY, sha256 TEXT UNIQUE NOT NULL,"
                          " source_path TEXT NOT NULL, size_bytes INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,"
                          " ext TEXT NOT NULL, mime TEXT, first_seen_at TEXT NOT NULL, last_seen_at TEXT NOT NULL,"
                          " missing INTEGER NOT NULL DEFAULT 0);"
                          "INSERT INTO files(sha256, source_path, size_bytes, mtime_ns, ext, first_seen_at,"
                          " last_seen_at) VALUES ('h', '/a.jpg', 1, 1, 'jpg', 't', 't');"
                          "CREATE TABLE predictions (id INTEGER PRIMARY KEY, file_id INTEGER NOT NULL,"
                          " run_id INTEGER NOT NULL, category TEXT, model_id TEXT, created_at TEXT NOT NULL,"
                          " status TEXT NOT NULL);"
                          "INSERT INTO predictions(file_id, run_id, category, created_at, status)"
                          " VALUES (1, 1, 'letter', 't', 'ok');"
                          "CREATE TABLE tavik_migrations (identifier TEXT NOT NULL PRIMARY KEY);"
                          "INSERT INTO tavik_migrations VALUES ('v1');";
        // `sqlite3_exec` runs the whole semicolon-separated script in one call.
        ASSERT_EQ(sqlite3_exec(raw, old, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    auto db = AppDatabase::open(path);
    auto row = await(db->read(
        [](Connection& c) { return *c.fetchOne(QStringLiteral("SELECT folder_hint, duplicate_role FROM files")); }));
    // Columns that migrations add to an existing table read as NULL on rows written before them.
    EXPECT_TRUE(row.isNull(u"folder_hint"));
    EXPECT_TRUE(row.isNull(u"duplicate_role"));
    // Column lookup ignores case: "DUPLICATE_ROLE" finds the column selected as `duplicate_role`.
    EXPECT_TRUE(row.hasColumn(u"DUPLICATE_ROLE"));
    // All five names, an alias table, two face tables and two prediction indexes from different
    // migrations, must now exist.
    EXPECT_EQ(await(db->read([](Connection& c) {
        return c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                           "('file_aliases', 'persons', 'face_observations', "
                                           "'idx_pred_file_status', 'idx_pred_status_created')"));
    })),
        5);
    // All sixteen migrations are recorded after the upgrade, the same count a fresh store has.
    EXPECT_EQ(await(db->read([](Connection& c) { return Migrator::appliedIdentifiers(c); })).size(), 16);
    EXPECT_EQ(await(db->read([](Connection& c) {
        return c.fetchOne(QStringLiteral("SELECT category FROM predictions WHERE file_id = 1"))->text(u"category");
    })),
        QStringLiteral("letter"));
}

TEST(Database, DatabaseOfThePreviousVersionGainsTheReloadIndexesAndKeepsItsRows)
{
    // A library written by the version before "addReloadIndexes": the same schema less the
    // three indexes it adds, with rows in every table.
    StoreFixture f;
    // Taken before any rows are added. Rows change neither `sqlite_master` nor `tavik_migrations`,
    // so the fresh dump is the target after the reopen.
    const QString fresh = schemaDump(f);
    const qint64 run = f.addRun();
    const qint64 file = f.addFile(QStringLiteral("/a.jpg"), 1);
    f.addFile(QStringLiteral("/b.jpg"), 2);
    f.addFile(QStringLiteral("/c/a.jpg"), 1); // an alias
    f.addPrediction(file, run, QStringLiteral("2026-05-01T00:00:00Z"), 0.9);
    f.addPrediction(file, run, QStringLiteral("2026-05-01T00:00:00Z"), 0.4, QStringLiteral("stub"));
    f.addReview(file, QStringLiteral("accept"), QStringLiteral("2026-05-02T00:00:00Z"));
    await(f.db->logApply(file, run, QStringLiteral("/a.jpg"), QStringLiteral("/out/a.jpg"), std::nullopt,
        QStringLiteral("copy"), 10, 1, QStringLiteral("ok"), std::nullopt));
    // Together with `assignFace` below, this puts rows into the face tables as well, so the row
    // comparison covers every table.
    await(f.db->insertFaceObservations(file, { { { 0, 0, 1, 1 }, { 1.f }, std::nullopt } }));
    await(f.db->assignFace(*f.int64(QStringLiteral("SELECT id FROM face_observations")),
        await(f.db->upsertPerson(QStringLiteral("Ann"))), 1.0, AssignmentSource::Manual));
    // Dropping the three indexes and deleting the identifier makes the file look as if
    // "addReloadIndexes" had never run, so the reopen must run it again.
    for (const char* index : { "idx_pred_newest", "idx_review_newest", "idx_pred_ok_by_file" })
        f.exec(QStringLiteral("DROP INDEX ") + QString::fromUtf8(index));
    f.exec(QStringLiteral("DELETE FROM tavik_migrations WHERE identifier = 'addReloadIndexes'"));
    const auto contents = [&] { return tableContents(f); };
    const QStringList before = contents();
    // This guards the setup itself: `tableContents` must see twelve rows in total before the
    // downgrade is undone.
    ASSERT_EQ(before.size(), 12);
    // The downgraded schema must differ from the fresh one, otherwise the equality after the
    // reopen would prove nothing.
    EXPECT_NE(schemaDump(f), fresh);

    f.db.reset();
    f.db = AppDatabase::open(f.path);
    EXPECT_EQ(schemaDump(f), fresh);
    EXPECT_EQ(contents(), before);
    // Queries that use the re-created indexes still answer correctly on the upgraded file: one
    // classified-real file, and the accept review as the newest action for the first listed item.
    EXPECT_EQ(await(f.db->libraryStats()).classifiedReal, 1);
    EXPECT_EQ(await(f.db->fetchLibraryItems({})).value(0).lastReviewAction, ReviewActionKind::Accept);
}

TEST(Database, DatabaseBeforeTheTextSearchGetsItFilledAndKeepsItsRows)
{
    // A library written by the version before "addPredictionTextSearch" and
    // "addRealPredictionIndex": the same schema less what they add, with predictions.
    StoreFixture f;
    const QString fresh = schemaDump(f);
    const qint64 run = f.addRun();
    const qint64 beach = f.addFile(QStringLiteral("/a.jpg"), 1);
    const qint64 stub = f.addFile(QStringLiteral("/b.jpg"), 2);
    f.addFile(QStringLiteral("/c.jpg"), 3);
    f.addPrediction(beach, run, QStringLiteral("2026-05-01T00:00:00Z"), 0.9);
    f.addPrediction(stub, run, QStringLiteral("2026-05-01T00:00:00Z"), 0.4, QStringLiteral("stub"));
    // The caption and sublabel are in mixed case so the searches below also show that matching
    // ignores case.
    f.exec(
        QStringLiteral("UPDATE predictions SET caption = 'A day at the BEACH', sublabel = 'seaside' WHERE file_id = ?"),
        { beach });
    f.addReview(beach, QStringLiteral("accept"), QStringLiteral("2026-05-02T00:00:00Z"));
    // Taken before the downgrade so the list after the upgrade can be compared with it.
    const auto toClassify = await(f.db->filesNeedingClassification());
    for (const char* trigger : { "predictions_text_insert", "predictions_text_delete", "predictions_text_update" })
        f.exec(QStringLiteral("DROP TRIGGER ") + QString::fromUtf8(trigger));
    // The triggers are dropped first, then the search table and the index, leaving the schema as
    // it was before the two migrations.
    f.exec(QStringLiteral("DROP TABLE predictions_text"));
    f.exec(QStringLiteral("DROP INDEX idx_pred_real_by_file"));
    f.exec(QStringLiteral("DELETE FROM tavik_migrations WHERE identifier IN "
                          "('addPredictionTextSearch', 'addRealPredictionIndex')"));
    const QStringList before = tableContents(f);
    // Eight rows in the application tables must survive the upgrade unchanged.
    ASSERT_EQ(before.size(), 8);
    EXPECT_NE(schemaDump(f), fresh);

    f.db.reset();
    f.db = AppDatabase::open(f.path);
    EXPECT_EQ(schemaDump(f), fresh);
    EXPECT_EQ(tableContents(f), before);
    // The rows stored before are in the index, and it matches them.
    for (const char* query : { "beach", "SEASIDE", "day at" }) {
        Filter filter;
        filter.query = QString::fromUtf8(query);
        const auto items = await(f.db->fetchLibraryItems(filter));
        ASSERT_EQ(items.size(), 1) << query;
        EXPECT_EQ(items[0].id, beach);
    }
    // FTS5's 'integrity-check' command raises an error when the index disagrees with the rows it
    // indexes, so `EXPECT_NO_THROW` confirms the backfill matches.
    EXPECT_NO_THROW(
        f.exec(QStringLiteral("INSERT INTO predictions_text(predictions_text, rank) VALUES ('integrity-check', 1)")));
    // The migrations leave the classification list as it was: two files, the one with only a stub
    // prediction and the one with none.
    EXPECT_EQ(await(f.db->filesNeedingClassification()), toClassify);
    EXPECT_EQ(toClassify.size(), 2);
}

// A migration identifier this build does not know, as a newer build would record it, must not stop
// the open. The data stays readable, and the log names the unknown identifier once and no known
// one.
TEST(Database, NewerDatabaseOpensWithAWarningNamingTheUnknownMigration)
{
    StoreFixture f;
    f.exec(QStringLiteral("INSERT INTO tavik_migrations (identifier) VALUES ('addSomethingLater')"));
    f.addFile(QStringLiteral("/a.jpg"), 1);
    f.db.reset();
    // The name is not in the log before the reopen, so the count below comes from the reopen
    // alone.
    EXPECT_FALSE(logContents().contains(QLatin1String("addSomethingLater")));

    f.db = AppDatabase::open(f.path);
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM files")), 1);
    const QString log = logContents();
    // Matches the exact warning text, including the two spaces after WARN. A count of one means
    // the warning is written once per open.
    EXPECT_EQ(log.count(QLatin1String("WARN  database has the migration \"addSomethingLater\"")), 1)
        << log.toStdString();
    // No line quotes a known migration such as "addFaceTables", so reopening does not report the
    // migrations it already has.
    EXPECT_FALSE(log.contains(QLatin1String("\"addFaceTables\"")));
}

// Drives a `Migrator` directly on a `DatabaseQueue`. Migration "a" succeeds, while "b" creates a
// table and then fails on a missing one. "a" must stay recorded, "b" must leave nothing behind,
// and foreign keys must read as on again afterwards.
TEST(Database, FailingMigrationIsNotRecordedAndForeignKeysComeBackOn)
{
    TempDir dir;
    auto queue = DatabaseQueue::open(dir.file(QStringLiteral("m.db")), {});
    // Foreign keys are turned on first, so the last check shows they are on again after the failed
    // migration.
    await(queue->plain([](Connection& c) { c.execute(QStringLiteral("PRAGMA foreign_keys=ON")); }));
    Migrator good;
    good.registerMigration(QStringLiteral("a"), [](Connection& c) { c.execute(QStringLiteral("CREATE TABLE t (x)")); });
    good.registerMigration(QStringLiteral("b"), [](Connection& c) {
        c.execute(QStringLiteral("CREATE TABLE u (y)"));
        c.execute(QStringLiteral("INSERT INTO nowhere VALUES (1)"));
    });
    // The `DatabaseError` from the failing INSERT comes back through the future that `plain`
    // returns.
    EXPECT_THROW(await(queue->plain([&](Connection& c) { good.migrate(c); })), DatabaseError);
    // Each migration commits on its own, so "a" survives the failure of "b".
    EXPECT_EQ(await(queue->plain([](Connection& c) { return Migrator::appliedIdentifiers(c); })), QStringList { "a" });
    EXPECT_EQ(await(queue->plain([](Connection& c) {
        // Table `u` was created in the failing migration and is gone, so a migration's statements
        // are undone together with it.
        return c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'u'"));
    })),
        0);
    EXPECT_EQ(
        await(queue->plain([](Connection& c) { return c.fetchInt64(QStringLiteral("PRAGMA foreign_keys")); })), 1);
}

// An exception thrown inside a write block undoes every statement of the block and reaches the
// caller unchanged, with its own domain and code.
TEST(Database, FailingWriteBlockRollsBackEveryStatement)
{
    StoreFixture f;
    auto future = f.db->write([](Connection& c) {
        c.execute(QStringLiteral("INSERT INTO runs(kind, started_at) VALUES ('scan', 't')"));
        c.execute(QStringLiteral("INSERT INTO runs(kind, started_at) VALUES ('scan', 't')"));
        throw AppError(QStringLiteral("Test"), 7, QStringLiteral("stop"));
    });
    try {
        // `waitForFinished` rethrows the exception stored in the future, which the catch below
        // inspects.
        future.waitForFinished();
        FAIL() << "no exception";
    } catch (const AppError& e) {
        EXPECT_EQ(e.domain(), QStringLiteral("Test"));
        EXPECT_EQ(e.code(), 7);
    }
    // Both inserts of the failed block are gone.
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM runs")), 0);
    // A constraint failure in the second statement undoes the first.
    EXPECT_THROW(f.exec(QStringLiteral("INSERT INTO runs(kind, started_at) VALUES ('scan', 't');"
                                       "INSERT INTO runs(kind, started_at) VALUES ('bogus', 't')")),
        DatabaseError);
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM runs")), 0);
}

// A statement that writes inside a read block fails with `SQLITE_READONLY`, and that failure does
// not stop the next write block from working.
TEST(Database, ReadBlockRefusesWritesAndTheNextWriteWorks)
{
    StoreFixture f;
    try {
        await(f.db->read([](Connection& c) {
            c.execute(QStringLiteral("INSERT INTO runs(kind, started_at) VALUES ('scan', 't')"));
        }));
        FAIL() << "read block wrote";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_READONLY);
    }
    // `startRun` returns the new run's id, which is positive.
    EXPECT_GT(await(f.db->startRun(QStringLiteral("scan"))), 0);
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM runs")), 1);
}

// Error text has the form "SQLite error <code>: <message> - while executing `<SQL>`", with the SQL
// trimmed of surrounding whitespace and the trailing semicolon, and the domain is "SQLite".
TEST(Database, ErrorText)
{
    StoreFixture f;
    try {
        f.exec(QStringLiteral("  SELECT nope FROM files;\n"));
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
            QStringLiteral("SQLite error 1: no such column: nope - while executing `SELECT nope FROM files`"));
        EXPECT_EQ(e.domain(), QStringLiteral("SQLite"));
    }
    // With no message and no SQL, only the code is written. The extended foreign-key code is
    // reported as its primary code, 19.
    EXPECT_EQ(
        DatabaseError::describe(SQLITE_CONSTRAINT_FOREIGNKEY, QString(), QString()), QStringLiteral("SQLite error 19"));
    // The text names the failing statement, not the arguments.
    try {
        // The bound value "secret" breaks the CHECK constraint on the run kind, yet the error text
        // must leave it out and name only the statement.
        f.exec(QStringLiteral("INSERT INTO runs(kind, started_at) VALUES (?, ?)"),
            { QStringLiteral("secret"), QStringLiteral("t") });
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT);
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("SQLite error 19: CHECK constraint failed")));
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("secret")));
    }
}

// SQLite's fallback of reading an unknown double-quoted identifier as a string is not in effect,
// so both statements fail instead of selecting or comparing text.
TEST(Database, DoubleQuotedTokenIsAnIdentifier)
{
    StoreFixture f;
    EXPECT_THROW(f.text(QStringLiteral("SELECT \"abc\"")), DatabaseError);
    f.addFile(QStringLiteral("/a.jpg"), 1);
    EXPECT_THROW(f.int64(QStringLiteral("SELECT COUNT(*) FROM files WHERE ext = \"jpg\"")), DatabaseError);
}

// Deleting a person removes its face assignments and leaves the observation unassigned. Deleting a
// file that is still referenced, and assigning a face between ids that do not exist, both fail
// with `DatabaseError`.
TEST(Database, ForeignKeysAreEnforced)
{
    StoreFixture f;
    const qint64 file = f.addFile(QStringLiteral("/a.jpg"), 1);
    await(f.db->insertFaceObservations(file, { { { 0.1, 0.1, 0.2, 0.2 }, { 1.f, 0.f }, std::nullopt } }));
    const qint64 person = await(f.db->upsertPerson(QStringLiteral("Ann")));
    const qint64 face = *f.int64(QStringLiteral("SELECT id FROM face_observations"));
    await(f.db->assignFace(face, person, 1.0, AssignmentSource::Manual));
    await(f.db->deletePerson(person));
    // The assignment went with the person, while the observation itself stays.
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM face_assignments")), 0);
    const auto faces = await(f.db->allFaceObservations());
    ASSERT_EQ(faces.size(), 1);
    EXPECT_FALSE(faces[0].assignedPersonID);

    f.addPrediction(file, f.addRun(), QStringLiteral("2026-05-01T00:00:00Z"), 0.9);
    try {
        // The predictions are deleted first, but the face observation still refers to the file, so
        // deleting `files` fails.
        f.exec(QStringLiteral("DELETE FROM predictions; DELETE FROM files"));
        FAIL();
    } catch (const DatabaseError&) {
    }
    EXPECT_THROW(await(f.db->assignFace(999, 999, 1.0, AssignmentSource::Manual)), DatabaseError);
}

// Binds one value of each kind and reads it back, checking how empty, NULL and NaN values are
// stored.
TEST(Database, ValuesRoundTrip)
{
    StoreFixture f;
    auto row = await(f.db->read([](Connection& c) {
        // 1 << 40 needs more than 32 bits. The two-byte blob starts with a zero byte, so it must
        // not be cut at that byte. An empty blob, nullopt, NaN and an optional holding an empty
        // `QString` are the edge cases checked below.
        return *c.fetchOne(QStringLiteral("SELECT ? AS i, ? AS d, ? AS t, ? AS b, ? AS e, ? AS n, ? AS nan, ? AS o"),
            { qint64(1) << 40, 0.25, QStringLiteral("ü"), QByteArray("\0x", 2), QByteArray(), std::nullopt,
                std::nan(""), std::optional<QString>(QString()) });
    }));
    // Column "I" is found by the alias `i`, since lookup ignores case.
    EXPECT_EQ(row.int64(u"I"), qint64(1) << 40);
    EXPECT_EQ(row.real(u"d"), 0.25);
    EXPECT_EQ(row.text(u"t"), QStringLiteral("ü"));
    EXPECT_EQ(row.blob(u"b"), QByteArray("\0x", 2));
    // An empty blob stays a blob; NaN and an empty optional are NULL; empty text is text.
    ASSERT_TRUE(row.optionalBlob(u"e"));
    EXPECT_TRUE(row.optionalBlob(u"e")->isEmpty());
    EXPECT_TRUE(row.isNull(u"n"));
    EXPECT_TRUE(row.isNull(u"nan"));
    EXPECT_EQ(row.optionalText(u"o"), QString());
    // Reading a NULL or a column that does not exist as an integer throws instead of returning
    // zero.
    EXPECT_THROW(row.int64(u"n"), DatabaseError);
    EXPECT_THROW(row.int64(u"missing"), DatabaseError);
    // The first of two equal names wins.
    auto twice = await(f.db->read([](Connection& c) { return *c.fetchOne(QStringLiteral("SELECT 1 AS x, 2 AS X")); }));
    EXPECT_EQ(twice.int64(u"x"), 1);
    // The statement has one placeholder and no argument is given, which is an error rather than an
    // implicit NULL.
    EXPECT_THROW(f.exec(QStringLiteral("SELECT ?"), {}), DatabaseError);
}

// A GUI-style coroutine `co_await`s the store's futures and receives the `AppError` thrown by the
// store, message intact. The run id is passed as a person id, and no person exists.
TEST(Database, GuiCallerAwaitsAndGetsTheOriginalException)
{
    StoreFixture f;
    auto db = f.db;
    auto task = [](std::shared_ptr<AppDatabase> db) -> QCoro::Task<QString> {
        const qint64 id = co_await db->startRun(QStringLiteral("scan"));
        try {
            co_await db->renamePerson(id, QStringLiteral("Bo"));
        } catch (const AppError& e) {
            co_return e.message();
        }
        co_return QString();
    };
    // `QCoro::waitFor` drives the coroutine to completion from the test thread.
    EXPECT_EQ(QCoro::waitFor(task(db)), QStringLiteral("Person not found"));
}

// A file of 4096 'x' bytes has no SQLite header, so opening it fails with `SQLITE_NOTADB` (26). A
// path inside folders that do not exist also fails with `DatabaseError`.
TEST(Database, OpeningAFileThatIsNotADatabaseFails)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("junk.db"));
    QFile junk(path);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    try {
        AppDatabase::open(path);
        FAIL() << "opened";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_NOTADB);
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("SQLite error 26: file is not a database")));
    }
    EXPECT_THROW(AppDatabase::open(dir.file(QStringLiteral("no/such/folder/state.db"))), DatabaseError);
}

TEST(Database, LibraryOfThePreviousVersionGetsItsCountsAndPathIndexAndKeepsItsRows)
{
    // A library written by the version before "addScaleIndexes", "addLibraryCounts" and
    // "addPathTextSearch": the same schema less what they add, with idx_files_missing.
    StoreFixture f;
    const QString fresh = schemaDump(f);
    const qint64 run = f.addRun();
    // The folder name "Beach" is in this path only, so the path search at the end finds this file
    // alone.
    const qint64 real = f.addFile(QStringLiteral("/lib/Beach/a.jpg"), 1);
    const qint64 stub = f.addFile(QStringLiteral("/lib/b.jpg"), 2);
    const qint64 gone = f.addFile(QStringLiteral("/lib/c.jpg"), 3);
    f.addFile(QStringLiteral("/lib/d.jpg"), 4);
    // The same content as `real` at another path, which makes it an alias and forms the one
    // duplicate group.
    f.addFile(QStringLiteral("/copies/a.jpg"), 1);
    f.addPrediction(real, run, QStringLiteral("2026-05-01T00:00:00Z"), 0.9);
    f.addPrediction(stub, run, QStringLiteral("2026-05-01T00:00:00Z"), 0.4, QStringLiteral("stub"));
    f.addPrediction(gone, run, QStringLiteral("2026-05-01T00:00:00Z"), 0.9);
    f.exec(QStringLiteral("UPDATE files SET missing = 1 WHERE id = ?"), { gone });
    f.addReview(stub, QStringLiteral("accept"), QStringLiteral("2026-05-01T00:00:00Z"));
    // Statistics, classification list and listing counts are read before the downgrade, to be
    // compared after the upgrade.
    const AppDatabase::LibraryStats stats = await(f.db->libraryStats());
    const auto toClassify = await(f.db->filesNeedingClassification());
    const AppDatabase::ListingCounts counts = await(f.db->listingCounts({}));
    for (const char* trigger : { "files_count_insert", "files_count_update", "files_count_delete",
             "predictions_classify_insert", "predictions_classify_update", "predictions_classify_delete",
             "aliases_count_insert", "aliases_count_update", "aliases_count_delete", "files_path_text_insert",
             "files_path_text_update", "files_path_text_delete" })
        f.exec(QStringLiteral("DROP TRIGGER ") + QString::fromUtf8(trigger));
    f.exec(QStringLiteral("DROP TABLE files_path_text"));
    f.exec(QStringLiteral("DROP TABLE library_counts"));
    for (const char* index : { "idx_files_unclassified", "idx_files_gone", "idx_aliases_path", "idx_apply_done",
             "idx_pred_category", "idx_pred_ok_by_id" })
        f.exec(QStringLiteral("DROP INDEX ") + QString::fromUtf8(index));
    // And what the migrations after them add.
    for (const char* trigger :
        { "predictions_current_insert", "predictions_current_update", "predictions_current_delete",
            "reviews_current_insert", "reviews_current_update", "reviews_current_delete" })
        f.exec(QStringLiteral("DROP TRIGGER ") + QString::fromUtf8(trigger));
    f.exec(QStringLiteral("DROP INDEX idx_files_current"));
    // The triggers and `idx_files_current` that use these columns were dropped above, because
    // SQLite refuses to drop a column that an index or trigger still uses.
    for (const char* column :
        { "current_category", "current_confidence", "current_orientation", "current_action", "classified" })
        f.exec(QStringLiteral("ALTER TABLE files DROP COLUMN ") + QString::fromUtf8(column));
    // Re-creates the index the older version had. A fresh store has no `idx_files_missing`, so the
    // dump equality below shows the upgrade removes it.
    f.exec(QStringLiteral("CREATE INDEX idx_files_missing ON files(missing)"));
    // "addCurrentReadings" is deleted too, because its columns and triggers were removed above.
    f.exec(QStringLiteral("DELETE FROM tavik_migrations WHERE identifier IN "
                          "('addScaleIndexes', 'addLibraryCounts', 'addPathTextSearch', 'addCurrentReadings')"));
    // Row counts and ordered id lists of four tables, so rows must be neither lost nor renumbered
    // by the upgrade.
    const auto rowsOf = [&] {
        QStringList out;
        for (const char* table : { "files", "file_aliases", "predictions", "runs" })
            out << QString::number(*f.int64(QStringLiteral("SELECT COUNT(*) FROM ") + QString::fromUtf8(table)))
                << *f.text(QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM ") + QString::fromUtf8(table)
                       + QStringLiteral(" ORDER BY id)"));
        return out;
    };
    const QStringList before = rowsOf();
    EXPECT_NE(schemaDump(f), fresh);

    f.db.reset();
    f.db = AppDatabase::open(f.path);
    EXPECT_EQ(schemaDump(f), fresh);
    EXPECT_EQ(rowsOf(), before);
    EXPECT_EQ(await(f.db->libraryStats()), stats);
    // Four `files` rows exist, since the `/copies` path is an alias of `real`. Leaving out the one
    // marked missing gives three.
    EXPECT_EQ(stats.totalFiles, 3);
    EXPECT_EQ(stats.classifiedReal, 1);
    EXPECT_EQ(stats.duplicateGroups, 1);
    EXPECT_EQ(await(f.db->filesNeedingClassification()), toClassify);
    // Two files need classification: `stub`, with only a stub prediction, and `/lib/d.jpg`, with
    // none.
    EXPECT_EQ(toClassify.size(), 2);
    // The readings the counts come from were filled from the rows.
    EXPECT_EQ(await(f.db->listingCounts({})), counts);
    EXPECT_EQ(counts.decidedAccept, 1);
    EXPECT_EQ(counts.decidedAuto, 1);
    Filter filter;
    // "beach" matches the folder "Beach" in `real`'s path, so the rebuilt path index holds the
    // existing rows and matches regardless of case.
    filter.query = QStringLiteral("beach");
    const auto items = await(f.db->fetchLibraryItems(filter));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].id, real);
    EXPECT_NO_THROW(
        f.exec(QStringLiteral("INSERT INTO files_path_text(files_path_text, rank) VALUES ('integrity-check', 1)")));
}
