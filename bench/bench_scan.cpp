// Scan speed against the tools a user would reach for: builds a corpus in a temporary
// folder, then, page cache warm, times the tools that do a scan's two costly parts
// (hashing every file, making every 256-pixel thumbnail) against Tavik's scan (walk, hash,
// upsert, thumbnails) into a fresh database and cache:
//   - one process per tool over every file (sha256sum, openssl dgst -sha256, vipsthumbnail);
//   - the same tools run in parallel through xargs -P with Tavik's thread count, the fair
//     comparison, as Tavik hashes and decodes on that many threads (sha256sum here has no
//     SHA-NI; openssl, which Tavik hashes with, has).
// The parallel tools and Tavik's scan take turns, three rounds each; medians are printed.
//
//   bench_scan [corpus folder]     (kept when given, so later runs skip generation)
//   taskset -c 0,1 bench_scan ...   for the two-core figure

#include "engine/classify/stub_classifier.h"
#include "engine/imaging/vips_runtime.h"
#include "engine/ingest/hash_ahead.h"
#include "engine/ingest/ingestor.h"
#include "engine/ingest/walker.h"
#include "store/app_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>
#include <vips/vips.h>

using namespace tavik;

namespace {

// Stops the whole benchmark on any non-zero libvips result, printing libvips's error buffer, so no
// later step runs on a half-made image.
void check(int rc, const char* what)
{
    if (rc != 0) {
        std::fprintf(stderr, "%s failed: %s\n", what, vips_error_buffer());
        std::exit(1);
    }
}

// A photo-like picture: smooth colour gradients with grain, different for every seed.
VipsImage* picture(int width, int height, int seed)
{
    VipsImage *x = nullptr, *y = nullptr, *noise = nullptr;
    check(vips_xyz(&x, width, height, nullptr), "xyz");
    VipsImage* bands[2] = {};
    check(vips_extract_band(x, &bands[0], 0, nullptr), "band");
    check(vips_extract_band(x, &bands[1], 1, nullptr), "band");
    g_object_unref(x);
    // Per-band scale and offset for vips_linear: seed 9 gives a red scale of 0.04 + 2 × 0.003 =
    // 0.046 and offset 9, so red rises from 9 at x = 0 to about 193 at x = 4000; green and blue
    // use the same values for every seed.
    double a[3] = { 0.04 + seed % 7 * 0.003, 0.02, 0.05 }, b[3] = { double(seed % 50), 30.0, 60.0 };
    VipsImage *rx = nullptr, *ry = nullptr, *sum = nullptr, *rgb = nullptr, *out = nullptr;
    // Red and blue both come from the x band and green from the y band, giving a three-band image
    // for vips_linear.
    VipsImage* three[3] = { bands[0], bands[1], bands[0] };
    check(vips_bandjoin(three, &rx, 3, nullptr), "bandjoin");
    check(vips_linear(rx, &ry, a, b, 3, nullptr), "linear");
    // The noise seed is the picture's seed, so two pictures of the same size still differ pixel by
    // pixel.
    check(vips_gaussnoise(&noise, width, height, "sigma", 12.0, "mean", 0.0, "seed", seed, nullptr), "noise");
    check(vips_add(ry, noise, &sum, nullptr), "add");
    check(vips_cast_uchar(sum, &rgb, nullptr), "cast");
    check(vips_copy(rgb, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
    // Every intermediate is released; only the returned image stays referenced, and the caller
    // must unref it.
    for (VipsImage* i : { bands[0], bands[1], rx, ry, noise, sum, rgb })
        g_object_unref(i);
    (void)y;
    return out;
}

void writePdf(const QString& path, int seed)
{
    QByteArray content;
    // Forty filled rectangles whose positions depend on the seed, so each letter's bytes and hash
    // differ.
    for (int i = 0; i < 40; ++i)
        content
            += QByteArray::number((i * 37 + seed) % 500) + " " + QByteArray::number((i * 53) % 700) + " 80 40 re f\n";
    const QByteArrayList objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    // Records each object's byte offset before appending it, because the xref table below must
    // point at the exact start of every "N 0 obj" line.
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // "0 5" and "/Size 5" count the free entry plus the four objects; both must change if an
    // object is added.
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(pdf) != pdf.size())
        std::exit(1);
}

// Runs job(i) once for every i in 0..count-1 on usableCores() threads; the shared atomic counter
// hands out the next index, so threads that finish early take more work.
void parallelFor(int count, const std::function<void(int)>& job)
{
    std::atomic<int> next { 0 };
    std::vector<std::thread> pool;
    for (int t = 0; t < usableCores(); ++t)
        pool.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < count;)
                job(i);
            // Frees libvips's per-thread state before each worker exits.
            vips_thread_shutdown();
        });
    for (auto& t : pool)
        t.join();
}

void generate(const QString& root)
{
    // Makes the folder tree before the parallel writes, which only save files and create no
    // folders.
    QDir(root).mkpath("camera");
    QDir(root).mkpath("scans/1987");
    QDir(root).mkpath("documents");
    QDir(root).mkpath("phone");
    QDir(root).mkpath("copies");
    struct Job {
        QString path;
        int width, height, seed;
    };
    std::vector<Job> jobs;
    // The first 60 indices become scan triplets, e.g. i = 4 gives scans/1987/scan_0001_a.jpg, and
    // the rest are camera/IMG_0060.jpg to IMG_0199.jpg.
    for (int i = 0; i < 200; ++i) {
        // 20 scanner triplets (front, enhanced front, back) among the camera files.
        const int triplet = i / 3, side = i % 3;
        const QString name = i < 60 ? QString("scans/1987/scan_%1%2.jpg")
                                          .arg(triplet, 4, 10, QLatin1Char('0'))
                                          .arg(QStringList { "", "_a", "_b" }[side])
                                    : QString("camera/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        jobs.push_back({ root + "/" + name, 4000, 3000, i });
    }
    for (int i = 0; i < 20; ++i)
        jobs.push_back({ root + QString("/scans/archive_%1.tif").arg(i), 3800, 3500, 300 + i });
    for (int i = 0; i < 20; ++i)
        jobs.push_back({ root + QString("/camera/screen_%1.png").arg(i), 2000, 1500, 400 + i });
    for (int i = 0; i < 10; ++i)
        jobs.push_back({ root + QString("/phone/photo_%1.heic").arg(i), 4000, 3000, 500 + i });

    parallelFor(int(jobs.size()), [&](int i) {
        const Job& job = jobs[size_t(i)];
        VipsImage* img = picture(job.width, job.height, job.seed);
        const QByteArray path = QFile::encodeName(job.path);
        // The save format follows the extension; anything that isn't jpg, tif or png is saved as
        // HEIF.
        if (job.path.endsWith(".jpg"))
            check(vips_jpegsave(img, path.constData(), "Q", 90, nullptr), "jpegsave");
        else if (job.path.endsWith(".tif"))
            check(vips_tiffsave(img, path.constData(), nullptr), "tiffsave");
        else if (job.path.endsWith(".png"))
            check(vips_pngsave(img, path.constData(), "compression", 1, nullptr), "pngsave");
        else
            check(vips_heifsave(img, path.constData(), "Q", 50, "effort", 0, nullptr), "heifsave");
        g_object_unref(img);
    });
    // The PDFs and copies are written after parallelFor returns; the copies need IMG_0060 to
    // IMG_0069 to exist already.
    for (int i = 0; i < 10; ++i)
        writePdf(root + QString("/documents/letter_%1.pdf").arg(i), i);
    // Second copies of known content at other paths.
    for (int i = 0; i < 10; ++i)
        QFile::copy(root + QString("/camera/IMG_%1.jpg").arg(60 + i, 4, 10, QLatin1Char('0')),
            root + QString("/copies/IMG_%1.jpg").arg(60 + i, 4, 10, QLatin1Char('0')));
}

void warm(const QStringList& files)
{
    // Reads every file to the end in 1 MiB chunks so the next timing finds it in the page cache;
    // files that fail to open are passed over.
    std::vector<char> buffer(1 << 20);
    for (const QString& path : files) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            while (f.read(buffer.data(), qint64(buffer.size())) > 0) { }
    }
}

double timeIt(const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    work();
    // Wall-clock seconds, so the figures include waiting on child processes as well as this
    // process's threads.
    return double(t.nsecsElapsed()) / 1e9;
}

void run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start();
    // Waits without a time limit; only a process that can't be waited for or that crashes ends the
    // benchmark, and a non-zero exit code still counts as a finished run.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(1);
    }
}

// Runs `command` through the shell, its output discarded.
void shell(const QString& command)
{
    run(QStringLiteral("sh"), { QStringLiteral("-c"), command });
}

QString quoted(const QString& path)
{
    // POSIX single-quoting: each ' becomes '\'' so the shell reads it literally, e.g. it's becomes
    // 'it'\''s'.
    return u'\'' + QString(path).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// The files, NUL-separated, for xargs -0.
QString writeList(const QStringList& files, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::exit(1);
    for (const QString& file : files)
        f.write(QFile::encodeName(file) + '\0');
    return path;
}

// `tool` over the listed files in `threads` processes at a time, a few files per process so
// that the large ones spread over the processes.
double inParallel(const QString& list, int threads, int perProcess, const QString& tool)
{
    return timeIt([&] {
        // The tool goes in unquoted so the shell splits its own arguments; only the list path is
        // quoted. The timing includes starting sh and every child process.
        shell(QStringLiteral("xargs -0 -P %1 -n %2 %3 < %4 > /dev/null")
                  .arg(threads)
                  .arg(perProcess)
                  .arg(tool, quoted(list)));
    });
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With three values this is the middle one after sorting; v is a copy, so the caller's order
    // is kept.
    return v[v.size() / 2];
}

double scanOnce(const QString& corpus, int threads, qsizetype* recorded)
{
    // A new temporary folder per call, so every scan starts on an empty database and thumbnail
    // cache; opening them happens before the timer starts.
    QTemporaryDir work;
    auto db = AppDatabase::open(work.filePath("state.db"));
    Ingestor ingestor(db, std::make_shared<StubClassifier>(), work.filePath("thumbs"));
    ingestor.setThreads(threads);
    std::stop_source stop;
    return timeIt([&] {
        *recorded = ingestor
                        .scan(
                            corpus, [](const IngestProgress&) {}, stop.get_token())
                        .size();
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    VipsRuntime::ensure();

    QTemporaryDir temp;
    // Without an argument the corpus lives in temp and is deleted when main returns; with one it
    // stays for later runs.
    const QString corpus = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.filePath("corpus");
    // Only the documents folder is checked, and generate makes it before writing any file, so a
    // corpus from an interrupted generation is reused as it is.
    if (!QFileInfo::exists(corpus + "/documents")) {
        std::printf("generating corpus in %s ...\n", qPrintable(corpus));
        std::fflush(stdout);
        const double g = timeIt([&] { generate(corpus); });
        std::printf("generated in %.1f s\n", g);
    }
    // The same walked list feeds the tools, the warm-up and the byte total, so every tool sees the
    // files the scan sees.
    const QStringList files = Walker::walk(corpus);
    qint64 bytes = 0;
    for (const QString& f : files)
        bytes += QFileInfo(f).size();
    const double megabytes = double(bytes) / 1e6;
    const int cores = usableCores();
    std::printf("corpus: %lld files, %.0f MB; %d usable cores\n", qlonglong(files.size()), megabytes, cores);

    // Parallel runs use at most eight threads, e.g. twelve usable cores give 8 and two give 2.
    const int threads = std::min(cores, 8);
    QTemporaryDir out;
    const QString list = writeList(files, out.filePath("files.list"));
    // A vipsthumbnail output pattern: %s takes each input's name, and the thumbnails land in out
    // at JPEG quality 85, overwritten by every run.
    const QString thumbs = out.filePath("%s.jpg[Q=85]");

    std::printf("one process per tool, one file after another:\n");
    warm(files);
    const double a = timeIt([&] { run("sha256sum", files); });
    std::printf("(a)  sha256sum:                          %7.2f s\n", a);
    warm(files);
    const double a2 = timeIt([&] { run("openssl", QStringList { "dgst", "-sha256" } + files); });
    std::printf("(a2) openssl dgst -sha256:               %7.2f s\n", a2);
    warm(files);
    const double b = timeIt([&] { run("vipsthumbnail", QStringList { "-s", "256", "-o", thumbs } + files); });
    std::printf("(b)  vipsthumbnail 256:                  %7.2f s\n", b);

    qsizetype recorded = 0;
    warm(files);
    // A single one-thread scan, timed once, for comparison with the one-process tool runs above.
    const double serial = scanOnce(corpus, 1, &recorded);
    std::printf("     Tavik scan, one thread:             %7.2f s\n", serial);

    // The parallel tools and the scan in turns, so that neither always runs on a cache or
    // a machine the other has just warmed or loaded.
    const int perProcess = std::max<int>(1, int(files.size()) / (threads * 4));
    std::vector<double> pa, pa2, pb, pc;
    for (int round = 0; round < 3; ++round) {
        const auto tools = [&] {
            warm(files);
            pa.push_back(inParallel(list, threads, perProcess, "sha256sum"));
            warm(files);
            pa2.push_back(inParallel(list, threads, perProcess, "openssl dgst -sha256"));
            warm(files);
            pb.push_back(inParallel(list, threads, perProcess, "vipsthumbnail -s 256 -o " + quoted(thumbs)));
        };
        const auto tavik = [&] {
            warm(files);
            pc.push_back(scanOnce(corpus, threads, &recorded));
        };
        // Rounds 1 and 3 run the tools first and round 2 runs the scan first.
        if (round % 2 == 0) {
            tools();
            tavik();
        } else {
            tavik();
            tools();
        }
        std::printf("round %d: sha256sum %.2f s, openssl %.2f s, vipsthumbnail %.2f s; Tavik %.2f s\n", round + 1,
            pa.back(), pa2.back(), pb.back(), pc.back());
    }
    const double ma = median(pa), ma2 = median(pa2), mb = median(pb), c = median(pc);
    std::printf("\n%d at a time (xargs -P %d, %d files per process), medians of 3:\n", threads, threads, perProcess);
    std::printf("(pa)  sha256sum:                         %7.2f s\n", ma);
    std::printf("(pa2) openssl dgst -sha256:              %7.2f s\n", ma2);
    std::printf("(pb)  vipsthumbnail 256:                 %7.2f s\n", mb);
    std::printf(
        "(c)   Tavik scan, %d threads:             %7.2f s  (%lld files recorded)\n", threads, c, qlonglong(recorded));
    // Ratios below 1 mean the scan, with its walk and upserts, took less time than hashing and
    // thumbnailing alone.
    std::printf("\nc / (a + b) = %.2f   (one process per tool)\n", c / (a + b));
    std::printf("c / (pa + pb) = %.2f   (sha256sum in parallel)\n", c / (ma + mb));
    std::printf("c / (pa2 + pb) = %.2f   (openssl in parallel; goal at most 0.5)\n", c / (ma2 + mb));
    // Throughput from the median parallel scan time, over the walked file count and byte total.
    std::printf("%.1f files/s   %.0f MB/s\n", double(files.size()) / c, megabytes / c);
    return 0;
}
