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
// Arguments: "--done" seeds predictions of a real model, so the mascot shows done (its
// sparkles) instead of idle; "--seconds N" measures N s per phase instead of 20; "--app
// PATH" runs that tavik binary instead of the one built beside this benchmark (to measure
// two builds side by side).

#include "store/app_database.h"
#include "store/sqlite/connection.h"
#include "util/paths.h"
#include "vlm_bench_machine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
};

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

// The process's share of one core over `seconds`, with its memory at the end.
std::optional<ProcessTimes> measure(const char* phase, qint64 pid, int seconds)
{
    const auto before = readProcess(pid);
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(seconds);
    const auto after = readProcess(pid);
    if (!before || !after) {
        std::printf("%s: the process ended\n", phase);
        return std::nullopt;
    }
    const double wall = clock.nsecsElapsed() / 1e9;
    std::printf("%-28s %5.2f %% of one core over %.0f s; resident %.0f MB (anonymous %.0f, files %.0f), %d "
                "threads; load average %s\n",
        phase, 100 * (after->cpuSeconds - before->cpuSeconds) / wall, wall, after->rssMB, after->anonMB, after->fileMB,
        after->threads, vlmbench::loadAverage().c_str());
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
    tavik.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tavik.setStandardOutputFile(QProcess::nullDevice());
    std::printf("app: %s\n", qPrintable(program));
    tavik.start(program, {});
    if (!tavik.waitForStarted(10000)) {
        std::fprintf(stderr, "tavik did not start\n");
        return 1;
    }
    const QString window = run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^Tavik$") },
        60000)
                               .section(QLatin1Char('\n'), 0, 0);
    if (window.isEmpty()) {
        std::fprintf(stderr, "no window appeared\n");
        return 1;
    }
    run(QStringLiteral("xdotool"), { QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    // The start-up lists the library, reads the statistics and the faces, then idles.
    QThread::sleep(8);
    const qint64 pid = tavik.processId();
    printMachine("window up");
    QFile log(home.filePath(QStringLiteral("tavik.log")));
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.contains("bootstrap OK") || line.contains("software renderer"))
                std::printf("log: %s\n", line.constData());
    }

    measure("idle hub, window focused", pid, seconds);
    // Without a window manager a second, tiny window of xdotool's own takes the focus.
    run(QStringLiteral("xdotool"),
        { QStringLiteral("windowfocus"), QStringLiteral("--sync"),
            run(QStringLiteral("xdotool"),
                { QStringLiteral("search"), QStringLiteral("--maxdepth"), QStringLiteral("0"), QStringLiteral("") })
                .section(QLatin1Char('\n'), 0, 0) });
    QThread::sleep(12);
    measure("idle hub, focus elsewhere", pid, seconds);
    run(QStringLiteral("xdotool"), { QStringLiteral("windowunmap"), QStringLiteral("--sync"), window });
    QThread::sleep(1);
    measure("idle hub, window unmapped", pid, seconds);

    tavik.terminate();
    if (!tavik.waitForFinished(10000))
        tavik.kill();
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return 0;
}
