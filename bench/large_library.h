#pragma once

// A large library for the window's benchmarks, written straight into the store in one
// transaction (a real scan of a million files would take hours): files with a current
// prediction of a real model each, some of them rotated, some with a second copy, and the
// process's resident memory and the machine's load to print beside the figures.
//
//     --files N    the library's size (each benchmark has its own default)

#include "store/app_database.h"
#include "store/sqlite/connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace largelib {

struct Shape {
    qint64 firstID = 1;
    qint64 count = 0;
    int rotatedEvery = 5; // every n-th file is rotated (0: none)
    int copiedEvery = 20; // every n-th file has a second copy (0: none)
};

// The value of `--files N` (or `--files=N`), else `fallback`.
inline qint64 filesArgument(int argc, char** argv, qint64 fallback)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc)
            return std::max<qint64>(1, std::atoll(argv[i + 1]));
        if (std::strncmp(argv[i], "--files=", 8) == 0)
            return std::max<qint64>(1, std::atoll(argv[i] + 8));
    }
    return fallback;
}

// Rows with ids firstID .. firstID + count - 1, in one write. Returns the seconds it took.
inline double seed(tavik::AppDatabase& db, const Shape& shape)
{
    QElapsedTimer clock;
    clock.start();
    db.write([shape](tavik::Connection& c) {
          const qint64 last = shape.firstID + shape.count - 1;
          c.execute(
              QStringLiteral("WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                             "INSERT INTO files(id, sha256, source_path, size_bytes, mtime_ns, ext, mime,\n"
                             "  first_seen_at, last_seen_at)\n"
                             "SELECT i, printf('%064x', i), printf('/photos/box-%03d/scan-%07d.jpg', i % 500, i),\n"
                             "  100000 + i, i * 1000, 'jpg', 'image/jpeg', '2026-05-01T00:00:00Z',\n"
                             "  '2026-05-01T00:00:00Z' FROM n"),
              { shape.firstID, last });
          c.execute(QStringLiteral("INSERT INTO runs(kind, started_at, status) VALUES "
                                   "('process', '2026-05-01T00:00:00Z', 'ok')"));
          c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                                   "INSERT INTO predictions(file_id, run_id, category, sublabel, caption, confidence,\n"
                                   "  orientation, model_id, prompt_version, created_at, status)\n"
                                   "SELECT i, (SELECT MAX(id) FROM runs),\n"
                                   "  CASE i % 3 WHEN 0 THEN 'photo' WHEN 1 THEN 'travel' ELSE 'document' END,\n"
                                   "  'sub', 'A day at the lake number ' || i, (i % 100) / 100.0,\n"
                                   "  CASE WHEN ? > 0 AND i % ? = 0 THEN 90 ELSE 0 END,\n"
                                   "  'bench', 'v5', '2026-05-02T00:00:00Z', 'ok' FROM n"),
              { shape.firstID, last, shape.rotatedEvery, std::max(1, shape.rotatedEvery) });
          if (shape.copiedEvery > 0)
              c.execute(
                  QStringLiteral("INSERT INTO file_aliases(file_id, source_path, size_bytes, mtime_ns,\n"
                                 "  first_seen_at)\n"
                                 "SELECT id, '/photos/copies' || source_path, size_bytes, mtime_ns, first_seen_at\n"
                                 "FROM files WHERE id BETWEEN ? AND ? AND id % ? = 0"),
                  { shape.firstID, last, shape.copiedEvery });
          c.execute(QStringLiteral("ANALYZE"));
      }).waitForFinished();
    return double(clock.elapsed()) / 1000;
}

// The seeding in a process of its own, so the benchmark's resident memory is the
// application's alone (SQLite's and the allocator's pages of a million inserted rows stay
// with the process that wrote them). The benchmark's main() calls runSeedChild() first;
// seedInChild() starts the benchmark's own binary with --seed-into.
inline int runSeedChild(int argc, char** argv)
{
    if (argc < 7 || std::strcmp(argv[1], "--seed-into") != 0)
        return -1;
    Shape shape;
    shape.firstID = std::atoll(argv[3]);
    shape.count = std::atoll(argv[4]);
    shape.rotatedEvery = std::atoi(argv[5]);
    shape.copiedEvery = std::atoi(argv[6]);
    QCoreApplication app(argc, argv);
    const double seconds = seed(*tavik::AppDatabase::open(QString::fromLocal8Bit(argv[2])), shape);
    std::printf("seeded %lld files in %.1f s\n", static_cast<long long>(shape.count), seconds);
    return 0;
}

inline bool seedInChild(const QString& databasePath, const Shape& shape)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--seed-into"), databasePath, QString::number(shape.firstID), QString::number(shape.count),
            QString::number(shape.rotatedEvery), QString::number(shape.copiedEvery) });
    return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// Resident memory of this process now and at its peak, in MB.
struct Memory {
    double residentMB = 0;
    double peakMB = 0;
    double anonymousMB = 0; // of the resident: the heap and other private memory
    double fileMB = 0; // of the resident: mapped files (libraries, fonts)
};

inline Memory memory()
{
    Memory m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const auto kb = [&](const char* key) {
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ')[0].toDouble() / 1024;
        };
        if (line.startsWith("VmRSS:"))
            m.residentMB = kb("VmRSS:");
        else if (line.startsWith("VmHWM:"))
            m.peakMB = kb("VmHWM:");
        else if (line.startsWith("RssAnon:"))
            m.anonymousMB = kb("RssAnon:");
        else if (line.startsWith("RssFile:"))
            m.fileMB = kb("RssFile:");
    }
    return m;
}

inline void printMemory(const char* when)
{
    const Memory m = memory();
    std::printf("resident memory %s: %.0f MB (%.0f MB anonymous, %.0f MB mapped files; peak %.0f MB; goal under "
                "600 MB)\n",
        when, m.residentMB, m.anonymousMB, m.fileMB, m.peakMB);
}

inline std::string loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() >= 3 ? (parts[0] + " " + parts[1] + " " + parts[2]).toStdString() : "?";
}

inline void printMachine()
{
    std::printf("cores: %d, load average %s\n", QThread::idealThreadCount(), loadAverage().c_str());
}

} // namespace largelib
