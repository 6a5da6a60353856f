// The real window, idle on the hub, over a library of 10,000 files: the processor time the
// process spends while nothing happens, and the memory it holds. Needs Xvfb and xdotool.
//
// The benchmark seeds a private home (10,000 small JPEGs in a source folder, a record,
// a prediction and a 256-pixel thumbnail for each), starts a virtual display and the
// tavik binary on it, gives the window the focus and waits until the start-up has
// settled; then it reads the process's processor time (every thread, the renderer's
// included) over 20 s with the window focused, over 20 s after the window lost the focus
// and had time to rest, and over 20 s with the window unmapped, and its resident memory.
// Goals: under 3 % of one core with the window focused, under 400 MB resident.
//
// Processor time depends on the machine's load and the cores' clock, so each phase also
// prints two figures that do not: the frames Qt Quick rendered per second (its render
// loop's timing lines, counted in the application's standard error) and the process's
// wake-ups per second (the context switches of all its threads).
//
// Arguments: "--done" seeds predictions of a real model, so the mascot shows done (its
// sparkles) instead of idle; "--seconds N" measures N s per phase instead of 20; "--app
// PATH" runs that tavik binary instead of the one built beside this benchmark (to measure
// two builds side by side); "--callgrind" runs it under valgrind's callgrind, which counts
// the instructions of each phase (every thread's; slow to start, and its frames and
// wake-ups are those of a program fifty times slower; its dumps stay in the working folder).

#include "store/app_database.h"
#include "store/sqlite/connection.h"
#include "util/paths.h"
#include "vlm_bench_machine.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace tavik;
using namespace tavik::paths;

namespace {

constexpr int kFiles = 10000;

struct ProcessTimes {
    double cpuSeconds = 0;
    double rssMB = 0;
    double anonMB = 0;
    double fileMB = 0;
    int threads = 0;
    QHash<qint64, qint64> switches; // context switches of each thread alive now, since it started
};

// Voluntary and forced context switches of every thread of `pid` by thread id: each is a
// wake-up of a thread or its preemption.
QHash<qint64, qint64> contextSwitches(qint64 pid)
{
    QHash<qint64, qint64> threads;
    QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        QFile status(task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        qint64& total = threads[QFileInfo(task).fileName().toLongLong()];
        for (const QByteArray& row : status.readAll().split('\n'))
            if (row.startsWith("voluntary_ctxt_switches:") || row.startsWith("nonvoluntary_ctxt_switches:"))
                total += row.mid(row.indexOf(':') + 1).trimmed().toLongLong();
    }
    return threads;
}

// The context switches from `before` to `after` of the threads alive at the end (those that
// ended in between are not counted).
qint64 switchesBetween(const QHash<qint64, qint64>& before, const QHash<qint64, qint64>& after)
{
    qint64 total = 0;
    for (auto it = after.begin(); it != after.end(); ++it)
        total += it.value() - before.value(it.key(), 0);
    return total;
}

// Processor seconds (user and system, all threads) and resident memory of `pid`.
std::optional<ProcessTimes> readProcess(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The command name in parentheses may hold spaces; the fields after it are plain.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    const double tick = double(sysconf(_SC_CLK_TCK));
    ProcessTimes t;
    t.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / tick;
    for (const QByteArray& row : status.readAll().split('\n')) {
        const QList<QByteArray> parts = row.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        const double mb = parts[1].toDouble() / 1024.0;
        if (parts[0] == "VmRSS:")
            t.rssMB = mb;
        else if (parts[0] == "RssAnon:")
            t.anonMB = mb;
        else if (parts[0] == "RssFile:")
            t.fileMB = mb;
        else if (parts[0] == "Threads:")
            t.threads = parts[1].toInt();
    }
    t.switches = contextSwitches(pid);
    return t;
}

QImage testPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x * y) & 255));
    return image;
}

// The files, their records and predictions, and their thumbnails, as a scan and a
// classification would have left them.
void seed(const QString& sourceDir, bool realModel)
{
    QDir().mkpath(sourceDir);
    QDir().mkpath(supportDir());
    QDir().mkpath(thumbnailsDir());
    const QString photo = sourceDir + QStringLiteral("/photo-00001.jpg");
    testPicture(640, 480).save(photo, "JPEG", 85);
    const QString thumb = thumbnailsDir() + QStringLiteral("/1_256.jpg");
    testPicture(256, 192).save(thumb, "JPEG", 85);
    for (int i = 2; i <= kFiles; ++i) {
        QFile::copy(photo, QStringLiteral("%1/photo-%2.jpg").arg(sourceDir).arg(i, 5, 10, QLatin1Char('0')));
        QFile::copy(thumb, QStringLiteral("%1/%2_256.jpg").arg(thumbnailsDir()).arg(i));
    }
    auto db = AppDatabase::open(supportDir() + QStringLiteral("/state.db"));
    const qint64 size = QFileInfo(photo).size();
    db->write([&](Connection& c) {
          c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                                   "INSERT INTO files(id, sha256, source_path, size_bytes, mtime_ns, ext, mime,\n"
                                   "  first_seen_at, last_seen_at)\n"
                                   "SELECT i, printf('%064x', i), ? || printf('/photo-%05d.jpg', i), ?, i * 1000,\n"
                                   "  'jpg', 'image/jpeg', '2026-05-01T00:00:00Z', '2026-05-01T00:00:00Z' FROM n"),
              { kFiles, sourceDir, size });
          c.execute(QStringLiteral("INSERT INTO runs(kind, started_at, status) VALUES "
                                   "('process', '2026-05-01T00:00:00Z', 'ok')"));
          c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                                   "INSERT INTO predictions(file_id, run_id, category, sublabel, caption, confidence,\n"
                                   "  orientation, model_id, prompt_version, created_at, status)\n"
                                   "SELECT i, 1, 'photo', 'sub', 'caption ' || i, (i % 100) / 100.0, 0, ?, 'v5',\n"
                                   "  '2026-05-02T00:00:00Z', 'ok' FROM n"),
              { kFiles, realModel ? QStringLiteral("qwen") : QStringLiteral("stub") });
      }).waitForFinished();
}

QString run(const QString& program, const QStringList& arguments, int timeoutMs = 30000)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void printMachine(const char* when)
{
    std::printf(
        "%s: load average %s, %u cores\n", when, vlmbench::loadAverage().c_str(), std::thread::hardware_concurrency());
}

// Frames the application's render loop drew so far: one timing line each in its standard
// error (the qt.scenegraph.time.renderloop category, switched on below).
int framesSoFar(const QString& errorLog)
{
    QFile f(errorLog);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return int(f.readAll().count("Frame rendered"));
}

// Runs callgrind_control with `arguments` for `pid`.
void callgrindControl(qint64 pid, const QStringList& arguments)
{
    run(QStringLiteral("callgrind_control"), arguments + QStringList { QString::number(pid) }, 120000);
}

// The instructions of the last dump in `outFile`'s series (callgrind's "totals:" line).
qint64 dumpedInstructions(const QString& outFile)
{
    const QFileInfo base(outFile);
    QFileInfoList dumps
        = QDir(base.absolutePath()).entryInfoList({ base.fileName() + QStringLiteral(".*") }, QDir::Files, QDir::Time);
    if (dumps.isEmpty())
        return -1;
    QFile f(dumps.first().absoluteFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("totals:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Phase {
    qint64 pid = 0;
    int seconds = 20;
    QString errorLog;
    QString callgrindOut; // empty unless under callgrind
};

// The process's share of one core over `seconds`, its frames and wake-ups per second (and
// under callgrind its instructions per second), with its memory at the end.
std::optional<ProcessTimes> measure(const char* name, const Phase& phase)
{
    if (!phase.callgrindOut.isEmpty())
        callgrindControl(phase.pid, { QStringLiteral("--zero") });
    const auto before = readProcess(phase.pid);
    const int framesBefore = framesSoFar(phase.errorLog);
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(phase.seconds);
    const auto after = readProcess(phase.pid);
    const double wall = clock.nsecsElapsed() / 1e9;
    const int frames = framesSoFar(phase.errorLog) - framesBefore;
    if (!before || !after) {
        std::printf("%s: the process ended\n", name);
        return std::nullopt;
    }
    std::printf("%-28s %5.2f %% of one core over %.0f s; %.1f frames/s, %.1f wake-ups/s; resident %.0f MB "
                "(anonymous %.0f, files %.0f), %d threads; load average %s\n",
        name, 100 * (after->cpuSeconds - before->cpuSeconds) / wall, wall, frames / wall,
        switchesBetween(before->switches, after->switches) / wall, after->rssMB, after->anonMB, after->fileMB,
        after->threads, vlmbench::loadAverage().c_str());
    if (!phase.callgrindOut.isEmpty()) {
        callgrindControl(phase.pid, { QStringLiteral("--dump=") + QString::fromLatin1(name).replace(' ', '_') });
        const qint64 instructions = dumpedInstructions(phase.callgrindOut);
        std::printf("%-28s %.1f million instructions/s (callgrind, every thread)\n", name,
            instructions < 0 ? -1.0 : instructions / wall / 1e6);
    }
    std::fflush(stdout);
    return after;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool done = args.contains(QStringLiteral("--done"));
    int seconds = 20;
    if (const qsizetype at = args.indexOf(QStringLiteral("--seconds")); at >= 0 && at + 1 < args.size())
        seconds = std::max(1, args[at + 1].toInt());
    QString program = QStringLiteral(TAVIK_APP_PATH);
    if (const qsizetype at = args.indexOf(QStringLiteral("--app")); at >= 0 && at + 1 < args.size())
        program = args[at + 1];
    const bool callgrind = args.contains(QStringLiteral("--callgrind"));
    // Under valgrind everything runs some fifty times slower.
    const int slow = callgrind ? 10 : 1;

    QTemporaryDir home;
    for (const char* dir : { "data", "cache", "config", "runtime" })
        QDir().mkpath(home.filePath(QString::fromLatin1(dir)));
    QFile::setPermissions(
        home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("TAVIK_LOG_FILE", home.filePath(QStringLiteral("tavik.log")).toUtf8());
    qputenv("HF_HUB_OFFLINE", "1");
    // One line per rendered frame in the application's standard error.
    qputenv("QT_LOGGING_RULES", "qt.scenegraph.time.renderloop=true");
    printMachine("start");
    std::printf("seeding %d files (%s)...\n", kFiles,
        done ? "classified by a model: the mascot shows done" : "classified by the stub: the mascot idles");
    seed(home.filePath(QStringLiteral("photos")), done);

    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    if (!xvfb.waitForReadyRead(30000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const QString display = QStringLiteral(":") + QString::fromUtf8(xvfb.readLine()).trimmed();
    qputenv("DISPLAY", display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");

    QProcess tavik;
    const QString errorLog = home.filePath(QStringLiteral("stderr.txt"));
    tavik.setStandardErrorFile(errorLog);
    tavik.setStandardOutputFile(QProcess::nullDevice());
    std::printf("app: %s%s\n", qPrintable(program), callgrind ? " (under callgrind)" : "");
    // Kept in the working folder, for callgrind_annotate.
    const QString callgrindOut = callgrind ? QDir::current().absoluteFilePath(
                                     QStringLiteral("callgrind.idle_hub.%1").arg(QCoreApplication::applicationPid()))
                                           : QString();
    if (callgrind)
        std::printf("callgrind's dumps: %s.*\n", qPrintable(callgrindOut));
    if (callgrind)
        tavik.start(QStringLiteral("valgrind"),
            { QStringLiteral("--tool=callgrind"), QStringLiteral("--instr-atstart=no"),
                QStringLiteral("--callgrind-out-file=") + callgrindOut, program });
    else
        tavik.start(program, {});
    if (!tavik.waitForStarted(10000)) {
        std::fprintf(stderr, "tavik did not start\n");
        return 1;
    }
    const QString window = run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^Tavik$") },
        60000 * slow)
                               .section(QLatin1Char('\n'), 0, 0);
    if (window.isEmpty()) {
        std::fprintf(stderr, "no window appeared\n");
        return 1;
    }
    run(QStringLiteral("xdotool"), { QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    // The start-up lists the library, reads the statistics and the faces, then idles.
    QThread::sleep(8 * slow);
    const qint64 pid = tavik.processId();
    if (callgrind)
        callgrindControl(pid, { QStringLiteral("--instr=on") });
    printMachine("window up");
    QFile log(home.filePath(QStringLiteral("tavik.log")));
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.contains("bootstrap OK") || line.contains("software renderer"))
                std::printf("log: %s\n", line.constData());
    }

    const Phase phase { pid, seconds, errorLog, callgrindOut };
    measure("idle hub, window focused", phase);
    // Without a window manager a second, tiny window of xdotool's own takes the focus.
    run(QStringLiteral("xdotool"),
        { QStringLiteral("windowfocus"), QStringLiteral("--sync"),
            run(QStringLiteral("xdotool"),
                { QStringLiteral("search"), QStringLiteral("--maxdepth"), QStringLiteral("0"), QStringLiteral("") })
                .section(QLatin1Char('\n'), 0, 0) });
    QThread::sleep(12);
    measure("idle hub, focus elsewhere", phase);
    run(QStringLiteral("xdotool"), { QStringLiteral("windowunmap"), QStringLiteral("--sync"), window });
    QThread::sleep(1);
    measure("idle hub, window unmapped", phase);

    tavik.terminate();
    if (!tavik.waitForFinished(10000 * slow))
        tavik.kill();
    // What the application said besides its frames.
    QFile errors(errorLog);
    if (errors.open(QIODevice::ReadOnly)) {
        int shown = 0;
        for (const QByteArray& line : errors.readAll().split('\n'))
            if (!line.isEmpty() && !line.contains("Frame rendered") && ++shown <= 10)
                std::fprintf(stderr, "app: %s\n", line.constData());
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return 0;
}
