#include "store/app_database.h"

#include "store/schema.h"
#include "store/statements.h"

namespace tavik {

namespace {

void deleteAllRows(Connection& c)
{
    c.execute(QStringLiteral("DELETE FROM apply_log"));
    // Row by row through the delete trigger, the text index would take each prediction
    // out on its own (seconds for a large library, and it keeps what it marked deleted
    // in its tables): the trigger is out of the way while the predictions go, and the
    // index is emptied in one command. Both happen inside the caller's transaction, so a
    // failure later on brings the trigger and every row back.
    // The same holds for the paths' index, for the triggers that keep the counts, which
    // are set to zero at the end instead, and for those that keep each file's readings,
    // which go with their files.
    c.execute(QStringLiteral("DROP TRIGGER IF EXISTS predictions_text_delete"));
    c.execute(QStringLiteral("DROP TRIGGER IF EXISTS files_path_text_delete"));
    for (const QString& trigger : Schema::countDeleteTriggerNames() + Schema::currentReadingDeleteTriggerNames())
        c.execute(QStringLiteral("DROP TRIGGER IF EXISTS ") + trigger);
    c.execute(QStringLiteral("DELETE FROM review_actions"));
    c.execute(QStringLiteral("DELETE FROM predictions"));
    c.execute(QStringLiteral("INSERT INTO predictions_text(predictions_text) VALUES ('delete-all')"));
    for (const char* table : { "file_aliases", "face_assignments", "face_observations", "persons", "files", "runs" })
        c.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table));
    c.execute(QStringLiteral("INSERT INTO files_path_text(files_path_text) VALUES ('delete-all')"));
    c.execute(QStringLiteral("UPDATE library_counts SET present = 0, present_real = 0, present_any = 0, "
                             "alias_groups = 0"));
    c.execute(Schema::predictionTextDeleteTrigger());
    c.execute(Schema::pathTextDeleteTrigger());
    for (const QString& trigger : Schema::countDeleteTriggers() + Schema::currentReadingDeleteTriggers())
        c.execute(trigger);
}

} // namespace

AppDatabase::AppDatabase(std::unique_ptr<DatabaseQueue> queue)
    : m_queue(std::move(queue))
{
}

std::shared_ptr<AppDatabase> AppDatabase::open(const QString& path)
{
    DatabaseQueue::Configuration configuration;
    configuration.label = QStringLiteral("tavik-db");
    // Neither of the first two pragmas takes effect inside a transaction, so they run before
    // any block. The others only make reads faster: a library of 100,000 files is about
    // 100 MB, far beyond the default 2 MB cache, and mapping the file saves a copy per page;
    // the temporary tables of DISTINCT and IN stay in memory.
    configuration.prepare = [](Connection& c) {
        c.execute(QStringLiteral("PRAGMA journal_mode=WAL"));
        c.execute(QStringLiteral("PRAGMA foreign_keys=ON"));
        c.execute(QStringLiteral("PRAGMA cache_size=-65536"));
        c.execute(QStringLiteral("PRAGMA mmap_size=268435456"));
        c.execute(QStringLiteral("PRAGMA temp_store=MEMORY"));
    };
    std::unique_ptr<DatabaseQueue> queue = DatabaseQueue::open(path, configuration);
    const Migrator migrator = Schema::migrator();
    queue->plain([&migrator](Connection& c) { migrator.migrate(c); }).waitForFinished();
    return std::shared_ptr<AppDatabase>(new AppDatabase(std::move(queue)));
}

QFuture<std::optional<QString>> AppDatabase::sourcePath(qint64 fileID)
{
    return read([fileID](Connection& c) { return c.fetchText(QLatin1String(Statements::kFilePath), { fileID }); });
}

QFuture<void> AppDatabase::deleteAllData()
{
    // With foreign keys enforced, SQLite deletes the rows of any table that takes part in a
    // key one by one through every index (seconds for a large library); with them off, and
    // no delete trigger on the table, it drops the table's pages at once. The pragma has no
    // effect inside a transaction, so this block runs outside one and opens its own; it
    // empties every table that holds or is the target of a reference, so none can dangle.
    //
    // Two more settings hold only for the wipe. SQLite as Debian builds it zeroes every page
    // it frees: that writes the whole library once more into the write-ahead log, and the
    // checkpoint writes it again (about 150 MB for 100,000 files). The freed pages are given
    // back by compact() instead. And every page of a table being emptied is copied into the
    // page cache once: a small cache reuses a few buffers where the large one of the reads
    // would grow the heap by tens of megabytes.
    return m_queue->plain([](Connection& c) {
        const qint64 secureDelete = c.fetchInt64(QStringLiteral("PRAGMA secure_delete")).value_or(0);
        const qint64 cacheSize = c.fetchInt64(QStringLiteral("PRAGMA cache_size")).value_or(-2000);
        const auto restore = [&] {
            c.execute(QStringLiteral("PRAGMA foreign_keys=ON"));
            // The pragma reads back 2 for FAST but takes any number as ON.
            c.execute(QStringLiteral("PRAGMA secure_delete=%1")
                          .arg(secureDelete == 2 ? QStringLiteral("FAST") : QString::number(secureDelete)));
            c.execute(QStringLiteral("PRAGMA cache_size=%1").arg(cacheSize));
        };
        try {
            c.execute(QStringLiteral("PRAGMA foreign_keys=OFF"));
            c.execute(QStringLiteral("PRAGMA secure_delete=FAST"));
            c.execute(QStringLiteral("PRAGMA cache_size=-2048"));
            c.execute(QStringLiteral("BEGIN IMMEDIATE"));
            try {
                deleteAllRows(c);
                c.execute(QStringLiteral("COMMIT"));
            } catch (...) {
                c.rollback();
                throw;
            }
        } catch (...) {
            restore();
            throw;
        }
        restore();
    });
}

QFuture<void> AppDatabase::compact()
{
    // VACUUM rewrites the (now small) database without its free pages, and the checkpoint
    // moves that into the file, cuts the file to its new size and empties the write-ahead
    // log, which may still hold pages of the library from before.
    return m_queue->plain([](Connection& c) {
        c.execute(QStringLiteral("VACUUM"));
        c.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    });
}

} // namespace tavik
