// Builds a library of 100,000 files in a temporary database (aliases, about 2 predictions
// and 1 review action per file, 20 persons, 30,000 faces), then prints the time upsertFile
// takes for the last files and their copies, the median time of every read the application repeats on
// a reload, the query plan of each of those statements, and the time the newest migrations
// take to upgrade such a library, and how long start fresh's write takes on it (about
// 200,000 predictions) and the compaction after it.

#include "store/app_database.h"
#include "store/statements.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

using namespace tavik;

namespace {

constexpr int kFiles = 100000;
constexpr int kAliasEvery = 10; // one file in ten was also found at a second path
constexpr int kUpserted = 500; // the last files, written one upsertFile each
constexpr int kRuns = 9;

QString hashOf(int i)
{
    return QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('0'));
}

QString pathOf(int i)
{
    return QStringLiteral("/home/user/Pictures/scans/%1/box-%2/IMG_%3.jpg").arg(1990 + i % 30).arg(i % 500).arg(i);
}

// The three load averages of /proc/loadavg.
QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Processor seconds this process has used so far (all threads).
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double medianMs(const std::function<void()>& run)
{
    QList<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        times << t.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times[kRuns / 2];
}

void printPlan(AppDatabase& db, const QString& name, const Statements::Statement& s)
{
    std::printf("  plan of %s:\n", qPrintable(name));
    const auto rows = db.read([s](Connection& c) {
                            return c.fetchAll(QStringLiteral("EXPLAIN QUERY PLAN ") + s.sql, s.args);
                        }).result();
    for (const Row& r : rows)
        std::printf("    %s\n", qPrintable(r.text(u"detail")));
}

void fill(AppDatabase& db)
{
    db.write([](Connection& c) {
          c.execute(QStringLiteral("INSERT INTO runs(kind, started_at, status) VALUES "
                                   "('process', '2026-04-01T00:00:00Z', 'ok'), "
                                   "('process', '2026-05-01T00:00:00Z', 'ok'), "
                                   "('apply', '2026-05-02T00:00:00Z', 'ok')"));
          // 1 to 3 predictions per file (2 on average): stub and old real ones, then current ones.
          c.execute(
              QStringLiteral(
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?),\n"
                  "k(j) AS (VALUES (0), (1), (2))\n"
                  "INSERT INTO predictions(file_id, run_id, category, sublabel, caption, confidence, orientation,\n"
                  "  model_id, prompt_version, created_at, status)\n"
                  "SELECT i, 1 + (j > 0), CASE i % 4 WHEN 0 THEN 'photo' WHEN 1 THEN 'letter' WHEN 2 THEN 'travel'\n"
                  "  ELSE 'portrait' END, 'sub ' || (i % 50),\n"
                  "  CASE WHEN i % 20 = 0 THEN 'a day at the beach' ELSE 'caption ' || i END,\n"
                  "  (i % 100) / 100.0, CASE WHEN i % 9 = 0 THEN 90 ELSE 0 END,\n"
                  "  CASE j WHEN 0 THEN 'stub' ELSE 'qwen' END, 'v5',\n"
                  "  CASE j WHEN 0 THEN '2026-04-01T00:00:00Z' ELSE printf('2026-05-%02dT10:00:00Z', 1 + j) END,\n"
                  "  CASE WHEN i % 37 = 0 AND j = 2 THEN 'parse_error' ELSE 'ok' END\n"
                  "FROM n, k WHERE j <= i % 3"),
              { kFiles });
          // 0 to 2 review actions per file (1 on average), the second in the same second.
          c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?),\n"
                                   "k(j) AS (VALUES (1), (2))\n"
                                   "INSERT INTO review_actions(file_id, action, actor, created_at)\n"
                                   "SELECT i, CASE (i + j) % 3 WHEN 0 THEN 'accept' WHEN 1 THEN 'skip' ELSE 'reset' "
                                   "END,\n"
                                   "  'app', '2026-05-05T10:00:00Z'\n"
                                   "FROM n, k WHERE j <= i % 3"),
              { kFiles });
          c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)\n"
                                   "INSERT INTO persons(name, created_at) SELECT 'Person ' || i, "
                                   "'2026-05-01T00:00:00Z' FROM n"));
          // 30,000 faces on 20,000 files, two in three assigned.
          c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999)\n"
                                   "INSERT INTO face_observations(file_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding,\n"
                                   "  element_count, created_at)\n"
                                   "SELECT 1 + (i % 20000) * 5, 0.1, 0.1, 0.2, 0.2, zeroblob(516), 129, "
                                   "'2026-05-01T00:00:00Z' FROM n"));
          c.execute(QStringLiteral("INSERT INTO face_assignments(face_id, person_id, confidence, source, created_at)\n"
                                   "SELECT id, 1 + id % 20, 1.0, 'manual', '2026-05-01T00:00:00Z'\n"
                                   "FROM face_observations WHERE id % 3 <> 0"));
          c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                                   "INSERT INTO apply_log(file_id, run_id, src_path, dst_path, op, bytes,\n"
                                   "  sha256_verified, created_at, status)\n"
                                   "SELECT i * 4, 3, 's', 'd', 'copy', 1, 1, '2026-05-02T00:00:00Z', 'ok' FROM n"),
              { kFiles / 4 });
      }).waitForFinished();
}

// The same rows upsertFile writes for new content, for files first..last: hash, path,
// size, time, hint and both times as in upsertFile's own insert, so ids equal the numbers.
void bulkFiles(AppDatabase& db, const QString& now, int first, int last)
{
    db.write([=](Connection& c) {
          c.execute(
              QStringLiteral("WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                             "INSERT INTO files(id, sha256, source_path, size_bytes, mtime_ns, ext, mime,\n"
                             "  first_seen_at, last_seen_at, folder_hint)\n"
                             "SELECT i, printf('%064d', i),\n"
                             "  printf('/home/user/Pictures/scans/%d/box-%d/IMG_%d.jpg', 1990 + i % 30, i % 500, i),\n"
                             "  100000 + i, i * 1000, 'jpg', 'image/jpeg', ?, ?, 'box-' || (i % 500) FROM n"),
              { first, last, now, now });
          // A second sighting at another path: the alias, and the refreshed last_seen_at
          // (already now).
          c.execute(
              QStringLiteral("WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + ? FROM n WHERE i + ? <= ?)\n"
                             "INSERT INTO file_aliases(file_id, source_path, size_bytes, mtime_ns, first_seen_at)\n"
                             "SELECT i, source_path || '.copy.jpg', size_bytes, 1, ? FROM n JOIN files ON id = i"),
              { kAliasEvery, kAliasEvery, kAliasEvery, last, now });
      }).waitForFinished();
}

void build(AppDatabase& db, const QString& now)
{
    // Most of the library is written in one transaction; the last files go through
    // upsertFile one write transaction each, as during a scan, with the queue kept full,
    // so the figure is the cost of a scan's write on a library of this size.
    QElapsedTimer t;
    t.start();
    bulkFiles(db, now, 1, kFiles - kUpserted);
    const double bulkMs = t.nsecsElapsed() / 1e6;
    t.restart();
    QFuture<qint64> last;
    for (int i = kFiles - kUpserted + 1; i <= kFiles; ++i)
        last = db.upsertFile(hashOf(i), pathOf(i), 100000 + i, qint64(i) * 1000, QStringLiteral("jpg"),
            QStringLiteral("image/jpeg"), now, QStringLiteral("box-%1").arg(i % 500));
    last.waitForFinished();
    const double insertMs = t.nsecsElapsed() / 1e6;
    t.restart();
    int aliases = 0;
    for (int i = kFiles - kUpserted + 1; i <= kFiles; ++i) {
        if (i % kAliasEvery != 0)
            continue;
        last = db.upsertFile(hashOf(i), pathOf(i) + QStringLiteral(".copy.jpg"), 100000 + i, 1, QStringLiteral("jpg"),
            QStringLiteral("image/jpeg"), now, std::nullopt);
        ++aliases;
    }
    last.waitForFinished();
    const double aliasMs = t.nsecsElapsed() / 1e6;
    t.restart();
    fill(db);
    const double fillMs = t.nsecsElapsed() / 1e6;

    std::printf("library: %d files, %d aliases\n", kFiles, kFiles / kAliasEvery);
    std::printf("files and aliases 1 to %d in one transaction: %.0f ms\n", kFiles - kUpserted, bulkMs);
    std::printf("upsertFile x %d new files: %.0f ms total, %.1f us per file\n", kUpserted, insertMs,
        insertMs * 1000 / kUpserted);
    std::printf("upsertFile x %d aliases: %.0f ms total, %.1f us per alias\n", aliases, aliasMs,
        aliasMs * 1000 / std::max(1, aliases));
    std::printf("bulk rows (predictions, reviews, persons, faces, apply log): %.0f ms\n", fillMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An optional argument keeps the built library in that file, or reuses it when present.
    QTemporaryDir dir;
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath(QStringLiteral("state.db"));
    const bool reuse = argc > 1 && QFileInfo::exists(path);
    auto db = AppDatabase::open(path);
    const QString now = QStringLiteral("2026-05-01T09:00:00Z");
    if (!reuse) {
        build(*db, now);
        // The reads are timed on the library as the next launch finds it: closing the store
        // moves the pages the build left in the write-ahead log into the file, where they are
        // read through the memory map rather than looked up in the log page by page.
        db.reset();
        db = AppDatabase::open(path);
    }

    const auto counts
        = db->read([](Connection& c) {
                QStringList out;
                for (const char* table : { "predictions", "review_actions", "persons", "face_observations",
                         "face_assignments", "apply_log" })
                    out << QStringLiteral("%1=%2")
                               .arg(QString::fromUtf8(table))
                               .arg(*c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM ") + QString::fromUtf8(table)));
                return out.join(u' ');
            }).result();
    std::printf("rows: %s\n\n", qPrintable(counts));

    Filter text;
    text.query = QStringLiteral("beach");
    std::size_t sink = 0;
    struct Read {
        QString name;
        std::function<void()> run;
        QList<Statements::Statement> statements;
    };
    const QList<Read> reads {
        { QStringLiteral("fetchLibraryItems (no filter)"), [&] { sink += db->fetchLibraryItems({}).result().size(); },
            { Statements::libraryListing({}) } },
        { QStringLiteral("fetchLibraryItems (query \"beach\")"),
            [&] { sink += db->fetchLibraryItems(text).result().size(); }, { Statements::libraryListing(text) } },
        { QStringLiteral("libraryStats"), [&] { sink += db->libraryStats().result().totalFiles; },
            Statements::libraryStats() },
        { QStringLiteral("duplicateGroups"), [&] { sink += db->duplicateGroups().result().size(); },
            { Statements::duplicateMembers() } },
        { QStringLiteral("filesNeedingClassification"),
            [&] { sink += db->filesNeedingClassification().result().size(); },
            { Statements::filesNeedingClassification(true) } },
        { QStringLiteral("listPersons"), [&] { sink += db->listPersons().result().size(); },
            { Statements::listPersons() } },
    };
    bool allUnderGoal = true;
    for (const Read& r : reads) {
        r.run(); // warm the page cache once
        const double ms = medianMs(r.run);
        allUnderGoal = allUnderGoal && ms < 50;
        std::printf("%-40s median %8.2f ms over %d runs%s\n", qPrintable(r.name), ms, kRuns,
            ms < 50 ? "" : "   (over the 50 ms goal)");
        int n = 0;
        for (const auto& s : r.statements)
            printPlan(*db, r.name + (r.statements.size() > 1 ? QStringLiteral(" #%1").arg(++n) : QString()), s);
    }
    std::printf("\nrows read in total: %zu\n", sink);
    std::printf("every reload read under 50 ms: %s\n", allUnderGoal ? "yes" : "no");

    // A library of the version before "addPredictionTextSearch" and "addRealPredictionIndex"
    // gets the text index filled and the index built once, on open.
    db->write([](Connection& c) {
          for (const char* trigger :
              { "predictions_text_insert", "predictions_text_delete", "predictions_text_update" })
              c.execute(QStringLiteral("DROP TRIGGER ") + QString::fromUtf8(trigger));
          c.execute(QStringLiteral("DROP TABLE predictions_text"));
          c.execute(QStringLiteral("DROP INDEX idx_pred_real_by_file"));
          c.execute(QStringLiteral("DELETE FROM tavik_migrations\n"
                                   "WHERE identifier IN ('addPredictionTextSearch', 'addRealPredictionIndex')"));
      }).waitForFinished();
    db.reset();
    QElapsedTimer upgrade;
    upgrade.start();
    db = AppDatabase::open(path);
    std::printf("opening it as the previous version left it (the text index filled, one index built): %.0f ms\n",
        upgrade.nsecsElapsed() / 1e6);

    // Start fresh holds the store's only writer for as long as its one transaction takes.
    const qint64 predictions = db->read([](Connection& c) {
                                     return *c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM predictions"));
                                 }).result();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer fresh;
    fresh.start();
    db->deleteAllData().waitForFinished();
    const double freshMs = fresh.nsecsElapsed() / 1e6;
    const double cores = (cpuSeconds() - cpuBefore) / (freshMs / 1000);
    const auto left = db->read([](Connection& c) {
                            qint64 n = 0;
                            for (const char* table : { "files", "predictions", "review_actions", "predictions_text_idx",
                                     "predictions_text_docsize" })
                                n += *c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM ") + QString::fromUtf8(table));
                            return n;
                        }).result();
    std::printf("start fresh of %lld predictions: %.0f ms (goal under 1000 ms: %s), %lld rows left, "
                "load average %s, %.2f cores used\n",
        static_cast<long long>(predictions), freshMs, freshMs < 1000 ? "met" : "missed", static_cast<long long>(left),
        qPrintable(loadAverage()), cores);
    // Then start fresh gives the freed pages back.
    const auto fileBytes = [&path] { return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size(); };
    const qint64 bytesBefore = fileBytes();
    QElapsedTimer compact;
    compact.start();
    db->compact().waitForFinished();
    std::printf("compact after it: %.0f ms, database and log %.1f MB -> %.1f MB, load average %s\n",
        compact.nsecsElapsed() / 1e6, bytesBefore / 1e6, fileBytes() / 1e6, qPrintable(loadAverage()));
    return 0;
}
