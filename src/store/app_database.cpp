#include "store/app_database.h"

#include "store/schema.h"

namespace tavik {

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
    return read([fileID](Connection& c) {
        return c.fetchText(QStringLiteral("SELECT source_path FROM files WHERE id = ?"), { fileID });
    });
}

} // namespace tavik
