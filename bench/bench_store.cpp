// Builds a library of N files (--files N, 100,000 unless given) in a temporary database
// (one file in ten also at a second path, about 2 predictions and 1 review action per file,
// 20 persons, faces on a fifth of the files, an apply log for a quarter), as a scan would:
// the files go in by bulk up to 10 %, 50 % and 100 % of the library, and at each of those
// fills the next --upserts K files (500 unless given) and a tenth as many copies go through
// upsertFile one by one, so the time of one recorded file can be compared across the fill,
// and the next --scan S files (5,000 unless given) with their copies as a first scan records
// them (in batches, with what it saw of each): its store time over its files. Then it prints the median time of every
// read the application repeats on a reload, with the query plan of each statement, the database's size, how long start
// fresh's write takes on it and the compaction after it, and (--upgrade) how long the newest migrations take to bring
// such a library up to date. --outliers times single upserts on the full table with the log's checkpoint or the paths'
// index merges switched off in turn. The machine and its load come first.
//
//   bench_store [--files N] [--upserts K] [--scan S] [--outliers] [--upgrade] [--keep PATH] [--only READ]
//
// --keep builds the library in PATH, or reads the one already there, and leaves it (no
// start fresh).

#include "app/state/app_state.h"
#include "store/app_database.h"
#include "store/sqlite/migrator.h"
#include "store/statements.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <sys/resource.h>

using namespace tavik;

namespace {

int kFiles = 100000;
constexpr int kAliasEvery = 10; // one file in ten was also found at a second path
int kUpserted = 500; // at each fill, the next files written one upsertFile each
int kScanned = 5000; // and after them the next files recorded as a scan records them
constexpr int kRuns = 9;

// Unique, and spread over the hash space like real ones: the first eight digits scatter
// neighbouring files, as content hashes do, across the hash index and its order.
QString hashOf(int i)
{
    return QStringLiteral("%1%2")
        .arg(qulonglong(i) * 2654435761ULL % 4294967296ULL, 8, 16, QLatin1Char('0'))
        .arg(i, 56, 10, QLatin1Char('0'));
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
          // Faces for 30 % of the files' number on a fifth of the files, two in three assigned.
          c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                                   "INSERT INTO face_observations(file_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding,\n"
                                   "  element_count, created_at)\n"
                                   "SELECT 1 + (i % ?) * 5, 0.1, 0.1, 0.2, 0.2, zeroblob(516), 129, "
                                   "'2026-05-01T00:00:00Z' FROM n"),
              { kFiles * 3 / 10 - 1, kFiles / 5 });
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
                             "SELECT i, printf('%08x%056d', i * 2654435761 % 4294967296, i),\n"
                             "  printf('/home/user/Pictures/scans/%d/box-%d/IMG_%d.jpg', 1990 + i % 30, i % 500, i),\n"
                             "  100000 + i, i * 1000, 'jpg', 'image/jpeg', ?, ?, 'box-' || (i % 500) FROM n"),
              { first, last, now, now });
          // A second sighting at another path: the alias, and the refreshed last_seen_at
          // (already now).
          c.execute(
              QStringLiteral("WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + ? FROM n WHERE i + ? <= ?)\n"
                             "INSERT INTO file_aliases(file_id, source_path, size_bytes, mtime_ns, first_seen_at)\n"
                             "SELECT i, source_path || '.copy.jpg', size_bytes, 1, ? FROM n JOIN files ON id = i"),
              { (first + kAliasEvery - 1) / kAliasEvery * kAliasEvery, kAliasEvery, kAliasEvery, last, now });
      }).waitForFinished();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Percentiles of the single calls, to tell a slow tail from a slow median.
QString tail(QList<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty())
        return QStringLiteral("none");
    const auto at = [&](double q) { return values[std::min(values.size() - 1, qsizetype(q * double(values.size())))]; };
    return QStringLiteral("p90 %1, p99 %2, max %3 us")
        .arg(at(0.9), 0, 'f', 0)
        .arg(at(0.99), 0, 'f', 0)
        .arg(values.last(), 0, 'f', 0);
}

// upsertFile for new files first..last and then for a copy of every tenth of them, one
// write each, awaited one by one as the scan does. Prints the median and mean per call.
void timedUpserts(AppDatabase& db, const QString& now, int first, int last, int fill)
{
    QList<double> files, aliases;
    for (int i = first; i <= last; ++i) {
        QElapsedTimer t;
        t.start();
        db.upsertFile(hashOf(i), pathOf(i), 100000 + i, qint64(i) * 1000, QStringLiteral("jpg"),
              QStringLiteral("image/jpeg"), now, QStringLiteral("box-%1").arg(i % 500))
            .waitForFinished();
        files << t.nsecsElapsed() / 1e3;
    }
    for (int i = first; i <= last; ++i) {
        if (i % kAliasEvery != 0)
            continue;
        QElapsedTimer t;
        t.start();
        db.upsertFile(hashOf(i), pathOf(i) + QStringLiteral(".copy.jpg"), 100000 + i, 1, QStringLiteral("jpg"),
              QStringLiteral("image/jpeg"), now, std::nullopt)
            .waitForFinished();
        aliases << t.nsecsElapsed() / 1e3;
    }
    const auto mean = [](const QList<double>& v) {
        return v.isEmpty() ? 0 : std::accumulate(v.cbegin(), v.cend(), 0.0) / double(v.size());
    };
    std::printf("upsertFile at %3d %% of the fill (%d files in the table): new file median %.1f us, mean %.1f us "
                "(x %lld; %s); new alias median %.1f us, mean %.1f us (x %lld); load %s\n",
        fill, first - 1, median(files), mean(files), static_cast<long long>(files.size()), qPrintable(tail(files)),
        median(aliases), mean(aliases), static_cast<long long>(aliases.size()), qPrintable(loadAverage()));
}

// New files first..last and a copy of every tenth of them as a first scan records them:
// in batches through upsertFiles, and what it saw of each through recordIdentities, the
// scan's whole store work. Prints that time over the files.
void timedScan(AppDatabase& db, const QString& now, int first, int last, int fill)
{
    QList<AppDatabase::FileSighting> all;
    for (int i = first; i <= last; ++i)
        all.append({ hashOf(i), pathOf(i), 100000 + i, qint64(i) * 1000, QStringLiteral("jpg"),
            QStringLiteral("image/jpeg"), QStringLiteral("box-%1").arg(i % 500) });
    for (int i = first; i <= last; ++i)
        if (i % kAliasEvery == 0)
            all.append({ hashOf(i), pathOf(i) + QStringLiteral(".copy.jpg"), 100000 + i, 1, QStringLiteral("jpg"),
                QStringLiteral("image/jpeg"), std::nullopt });
    const qint64 runID = db.startRun(QStringLiteral("scan")).result();
    constexpr qsizetype kBatch = 256; // as the scan
    QList<double> batches;
    double longestWrite = 0;
    QElapsedTimer whole;
    whole.start();
    QList<SeenFile> unsaved;
    for (qsizetype from = 0; from < all.size(); from += kBatch) {
        QElapsedTimer t;
        t.start();
        const auto part = all.mid(from, kBatch);
        QList<AppDatabase::SightingResult> results;
        while (results.size() < part.size()) {
            QElapsedTimer one;
            one.start();
            results += db.upsertFiles(part.mid(results.size()), now).result();
            longestWrite = std::max(longestWrite, one.nsecsElapsed() / 1e6);
        }
        for (qsizetype k = 0; k < part.size(); ++k)
            unsaved.append({ results[k].fileID.value_or(0), part[k].sourcePath,
                { 1, from + k, part[k].sizeBytes, part[k].mtimeNS } });
        if (unsaved.size() >= 512)
            db.recordIdentities(runID, std::exchange(unsaved, {})).waitForFinished();
        batches << t.nsecsElapsed() / 1e6;
    }
    db.recordIdentities(runID, std::exchange(unsaved, {})).waitForFinished();
    const double ms = whole.nsecsElapsed() / 1e6;
    std::printf(
        "a first scan at %3d %% of the fill (%d files in the table): %lld files and copies, store time %.0f ms, "
        "%.3f ms a file (goal at most 1 ms); longest write %.1f ms, longest batch of %lld %.1f ms; load %s\n",
        fill, first - 1, static_cast<long long>(all.size()), ms, ms / double(all.size()), longestWrite,
        static_cast<long long>(kBatch), *std::max_element(batches.cbegin(), batches.cend()), qPrintable(loadAverage()));
}

void build(AppDatabase& db, const QString& now)
{
    // The library goes in by bulk, one transaction per stretch; at 10 %, 50 % and 100 % of
    // it the next files go through upsertFile one write transaction each, as during a scan,
    // so the figures are the cost of a scan's write on a table of that size.
    QElapsedTimer t;
    t.start();
    int done = 0;
    for (const int fill : { 10, 50, 100 }) {
        const int mark = int(qint64(kFiles) * fill / 100);
        const int scanned = std::min(kScanned, (mark - done) / 2);
        const int upserted = std::min(kUpserted, mark - done - scanned);
        if (mark - upserted - scanned > done)
            bulkFiles(db, now, done + 1, mark - upserted - scanned);
        timedUpserts(db, now, mark - upserted - scanned + 1, mark - scanned, fill);
        if (scanned > 0)
            timedScan(db, now, mark - scanned + 1, mark, fill);
        done = mark;
    }
    const double filesMs = t.nsecsElapsed() / 1e6;
    t.restart();
    fill(db);
    const double fillMs = t.nsecsElapsed() / 1e6;

    std::printf("library: %d files, %d aliases\n", kFiles, kFiles / kAliasEvery);
    std::printf("files and aliases, by bulk and the upserts: %.0f ms\n", filesMs);
    std::printf("bulk rows (predictions, reviews, persons, faces, apply log): %.0f ms\n", fillMs);
}

// The processor's name, the cores this process may use and the load average.
void printMachine()
{
    QString model = QStringLiteral("unknown");
    QFile cpu(QStringLiteral("/proc/cpuinfo"));
    if (cpu.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : cpu.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = QString::fromLatin1(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
        }
    }
    std::printf("machine: %s, %d cores, load average %s\n", qPrintable(model), QThread::idealThreadCount(),
        qPrintable(loadAverage()));
}

// Where the slow single upserts come from: the same calls on the full table with, in turn,
// the write-ahead log's automatic checkpoint off, the merging of the paths' text index off,
// and both. Each setting is put back afterwards.
void outlierProbe(AppDatabase& db, const QString& now, int calls)
{
    struct Mode {
        const char* name;
        QStringList pragmas;
        QStringList writes;
    };
    const QString mergeOff
        = QStringLiteral("INSERT INTO files_path_text(files_path_text, rank) VALUES ('automerge', 0)");
    const QString mergeOn
        = QStringLiteral("INSERT INTO files_path_text(files_path_text, rank) VALUES ('automerge', 4)");
    const QList<Mode> modes {
        { "as configured", {}, {} },
        { "no automatic checkpoint", { QStringLiteral("PRAGMA wal_autocheckpoint=0") }, {} },
        { "no merge of the paths' index", {}, { mergeOff } },
        { "neither", { QStringLiteral("PRAGMA wal_autocheckpoint=0") }, { mergeOff } },
    };
    int next = kFiles + 1000000;
    for (const Mode& mode : modes) {
        db.write([&](Connection& c) {
              for (const QString& p : mode.pragmas)
                  c.execute(p);
          }).waitForFinished();
        for (const QString& w : mode.writes)
            db.write([w](Connection& c) { c.execute(w); }).waitForFinished();
        QList<double> times;
        for (int k = 0; k < calls; ++k, ++next) {
            QElapsedTimer t;
            t.start();
            db.upsertFile(hashOf(next), pathOf(next), 1, 1, QStringLiteral("jpg"), QStringLiteral("image/jpeg"), now,
                  std::nullopt)
                .waitForFinished();
            times << t.nsecsElapsed() / 1e3;
        }
        db.write([](Connection& c) { c.execute(QStringLiteral("PRAGMA wal_autocheckpoint=1000")); }).waitForFinished();
        db.write([mergeOn](Connection& c) { c.execute(mergeOn); }).waitForFinished();
        const double mean = std::accumulate(times.cbegin(), times.cend(), 0.0) / double(times.size());
        std::printf("upsertFile, %-36s median %7.1f us, mean %7.1f us, %s; load %s\n", mode.name, median(times), mean,
            qPrintable(tail(times)), qPrintable(loadAverage()));
    }
}

// Takes out what the newest migrations made and reopens the store, which makes it again.
// The newest ("addCurrentReadings") where it is recorded; else main's last two
// ("addPredictionTextSearch", "addRealPredictionIndex") or, where they are recorded, the
// three after them.
std::shared_ptr<AppDatabase> timedUpgrade(std::shared_ptr<AppDatabase> db, const QString& path)
{
    const bool readings = db->read([](Connection& c) {
                                return Migrator::appliedIdentifiers(c).contains(QStringLiteral("addCurrentReadings"));
                            }).result();
    if (readings) {
        // The newest migration alone: each file's readings, their index and triggers.
        db->write([](Connection& c) {
              for (const char* trigger :
                  { "predictions_current_insert", "predictions_current_update", "predictions_current_delete",
                      "reviews_current_insert", "reviews_current_update", "reviews_current_delete" })
                  c.execute(QStringLiteral("DROP TRIGGER ") + QString::fromUtf8(trigger));
              c.execute(QStringLiteral("DROP INDEX idx_files_current"));
              for (const char* column :
                  { "current_category", "current_confidence", "current_orientation", "current_action" })
                  c.execute(QStringLiteral("ALTER TABLE files DROP COLUMN ") + QString::fromUtf8(column));
              c.execute(QStringLiteral("DELETE FROM tavik_migrations WHERE identifier = 'addCurrentReadings'"));
          }).waitForFinished();
        db.reset();
        QElapsedTimer upgrade;
        upgrade.start();
        db = AppDatabase::open(path);
        std::printf("opening it as the previous version left it (each file's readings filled, one index built): "
                    "%.0f ms, load average %s\n",
            upgrade.nsecsElapsed() / 1e6, qPrintable(loadAverage()));
        return db;
    }
    const bool newer = db->read([](Connection& c) {
                             return Migrator::appliedIdentifiers(c).contains(QStringLiteral("addPathTextSearch"));
                         }).result();
    db->write([newer](Connection& c) {
          if (newer) {
              for (const char* trigger : { "files_count_insert", "files_count_update", "files_count_delete",
                       "predictions_classify_insert", "predictions_classify_update", "predictions_classify_delete",
                       "aliases_count_insert", "aliases_count_update", "aliases_count_delete", "files_path_text_insert",
                       "files_path_text_update", "files_path_text_delete" })
                  c.execute(QStringLiteral("DROP TRIGGER ") + QString::fromUtf8(trigger));
              c.execute(QStringLiteral("DROP TABLE files_path_text"));
              c.execute(QStringLiteral("DROP TABLE library_counts"));
              for (const char* index : { "idx_files_unclassified", "idx_files_gone", "idx_aliases_path",
                       "idx_apply_done", "idx_pred_category" })
                  c.execute(QStringLiteral("DROP INDEX ") + QString::fromUtf8(index));
              c.execute(QStringLiteral("ALTER TABLE files DROP COLUMN classified"));
              c.execute(QStringLiteral("CREATE INDEX idx_files_missing ON files(missing)"));
              c.execute(QStringLiteral("DELETE FROM tavik_migrations\n"
                                       "WHERE identifier IN ('addScaleIndexes', 'addLibraryCounts', "
                                       "'addPathTextSearch')"));
              return;
          }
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
    std::printf("opening it as the previous version left it (%s): %.0f ms, load average %s\n",
        newer ? "counts, the paths' index and five indexes made" : "the text index filled, one index built",
        upgrade.nsecsElapsed() / 1e6, qPrintable(loadAverage()));
    return db;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString keep;
    QString only; // times only the reads whose name holds this
    bool upgrade = false;
    bool outliers = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--files") && i + 1 < args.size())
            kFiles = args[++i].toInt();
        else if (args[i] == QLatin1String("--upserts") && i + 1 < args.size())
            kUpserted = args[++i].toInt();
        else if (args[i] == QLatin1String("--scan") && i + 1 < args.size())
            kScanned = args[++i].toInt();
        else if (args[i] == QLatin1String("--keep") && i + 1 < args.size())
            keep = args[++i];
        else if (args[i] == QLatin1String("--only") && i + 1 < args.size())
            only = args[++i];
        else if (args[i] == QLatin1String("--upgrade"))
            upgrade = true;
        else if (args[i] == QLatin1String("--outliers"))
            outliers = true;
        else {
            std::fprintf(stderr,
                "usage: bench_store [--files N] [--upserts K] [--scan S] [--outliers] [--upgrade] [--keep PATH] "
                "[--only READ]\n");
            return 2;
        }
    }
    if (kFiles < 100 || kUpserted < 1) {
        std::fprintf(stderr, "--files needs at least 100, --upserts at least 1\n");
        return 2;
    }
    printMachine();
    QTemporaryDir dir;
    const QString path = keep.isEmpty() ? dir.filePath(QStringLiteral("state.db")) : keep;
    const bool reuse = !keep.isEmpty() && QFileInfo::exists(path);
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
    const auto fileBytes = [&path] { return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size(); };

    const auto counts
        = db->read([](Connection& c) {
                QStringList out;
                for (const char* table : { "files", "file_aliases", "predictions", "review_actions", "persons",
                         "face_observations", "face_assignments", "apply_log" })
                    out << QStringLiteral("%1=%2")
                               .arg(QString::fromUtf8(table))
                               .arg(*c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM ") + QString::fromUtf8(table)));
                return out.join(u' ');
            }).result();
    std::printf("rows: %s\n", qPrintable(counts));
    std::printf("database and log: %.1f MB\n\n", fileBytes() / 1e6);

    Filter text;
    text.query = QStringLiteral("beach");
    Filter category;
    category.category = QStringLiteral("travel");
    Filter person;
    person.personID = 3;
    std::size_t sink = 0;
    struct Read {
        QString name;
        std::function<void()> run;
        QList<Statements::Statement> statements;
        // Whether a reload runs it (and the goal holds for it).
        bool reload = true;
    };
    const QList<Read> reads {
        { QStringLiteral("fetchLibraryItems (no filter)"), [&] { sink += db->fetchLibraryItems({}).result().size(); },
            { Statements::libraryListing({}) } },
        { QStringLiteral("fetchLibraryItems (query \"beach\")"),
            [&] { sink += db->fetchLibraryItems(text).result().size(); }, { Statements::libraryListing(text) } },
        { QStringLiteral("fetchLibraryItems (category)"),
            [&] { sink += db->fetchLibraryItems(category).result().size(); },
            { Statements::libraryListing(category) } },
        { QStringLiteral("fetchLibraryItems (person)"), [&] { sink += db->fetchLibraryItems(person).result().size(); },
            { Statements::libraryListing(person) } },
        { QStringLiteral("libraryStats"), [&] { sink += db->libraryStats().result().totalFiles; },
            Statements::libraryStats() },
        { QStringLiteral("duplicateGroups"), [&] { sink += db->duplicateGroups().result().size(); },
            { Statements::duplicateMembers() }, false }, // every group at once: no reload reads it
        // The duplicates screen reads its groups a page at a time: the first, and one from
        // the middle of the hashes.
        { QStringLiteral("duplicateGroupsPage (first page)"),
            [&] { sink += db->duplicateGroupsPage({}, AppState::kDuplicatesPage).result().size(); },
            { Statements::duplicateGroupsPage({}, AppState::kDuplicatesPage, 0)[0],
                Statements::duplicateGroupsPage({}, 0, 1)[1] } },
        { QStringLiteral("duplicateGroupsPage (mid-way)"),
            [&] { sink += db->duplicateGroupsPage(QStringLiteral("8"), AppState::kDuplicatesPage).result().size(); },
            {} },
        { QStringLiteral("filesNeedingClassification"),
            [&] { sink += db->filesNeedingClassification().result().size(); },
            { Statements::filesNeedingClassification(true) } },
        { QStringLiteral("listPersons"), [&] { sink += db->listPersons().result().size(); },
            { Statements::listPersons() } },
        { QStringLiteral("listingCounts (no filter)"), [&] { sink += db->listingCounts({}).result().total(); },
            { Statements::currentReadingCounts() } },
        { QStringLiteral("listingCounts (category)"), [&] { sink += db->listingCounts(category).result().total(); },
            { Statements::currentReadingCounts(category.category) } },
    };
    // 50 ms is the goal for a library of up to 100,000 files, 200 ms for a million.
    const qint64 files
        = db->read([](Connection& c) { return *c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM files")); }).result();
    const double goal = files <= 100000 ? 50 : 200;
    bool allUnderGoal = true;
    for (const Read& r : reads) {
        if (!r.name.contains(only))
            continue;
        r.run(); // warm the page cache once
        const double ms = medianMs(r.run);
        allUnderGoal = allUnderGoal && (ms < goal || !r.reload);
        std::printf("%-40s median %8.2f ms over %d runs%s, load %s\n", qPrintable(r.name), ms, kRuns,
            !r.reload       ? "   (no reload)"
                : ms < goal ? ""
                            : "   (over the goal)",
            qPrintable(loadAverage()));
        int n = 0;
        for (const auto& s : r.statements)
            printPlan(*db, r.name + (r.statements.size() > 1 ? QStringLiteral(" #%1").arg(++n) : QString()), s);
    }
    std::printf("\nrows read in total: %zu\n", sink);
    std::printf("every reload read under %.0f ms: %s\n", goal, allUnderGoal ? "yes" : "no");

    if (outliers)
        outlierProbe(*db, now, kUpserted);
    if (upgrade)
        db = timedUpgrade(std::move(db), path);

    if (!keep.isEmpty())
        return 0; // a kept library stays as it is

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
    const qint64 bytesBefore = fileBytes();
    QElapsedTimer compact;
    compact.start();
    db->compact().waitForFinished();
    std::printf("compact after it: %.0f ms, database and log %.1f MB -> %.1f MB, load average %s\n",
        compact.nsecsElapsed() / 1e6, bytesBefore / 1e6, fileBytes() / 1e6, qPrintable(loadAverage()));
    return 0;
}
