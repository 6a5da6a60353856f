// Apply figures: a plan of 320 files of mixed sizes (up to 40 MB, no rotation) applied by
// Tavik, against the shell doing the same work, page cache warm for every run: cp -r of the
// files into a fresh folder, sync (Tavik flushes every copy to the disk before it counts
// it), and a hash of every copy, once with sha256sum and once with openssl dgst -sha256
// (sha256sum here has no SHA-NI; openssl, which Tavik hashes with, has). The three take
// turns in an order that changes every round; each run is timed whole and the medians of
// five rounds are compared. Then the time to turn one 12-megapixel JPEG upright.
//
//   bench_apply [work folder]      (default: a temporary folder; needs about 4 GB)
//   taskset -c 0,1 bench_apply     the same on two cores

#include "engine/ingest/hasher.h"
#include "engine/plan/applier.h"
#include "store/app_database.h"
#include "store/timestamp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sched.h>
#include <vips/vips.h>

using namespace tavik;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Distinct, incompressible content, fast to make.
void writeRandom(const QString& path, qint64 size, quint64 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    quint64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qint64 done = 0; done < size;) {
        auto* words = reinterpret_cast<quint64*>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        f.write(chunk.constData(), n);
        done += n;
    }
}

int run(const QString& command)
{
    return std::system(command.toLocal8Bit().constData());
}

QString quoted(const QString& path)
{
    return u'\'' + QString(path).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const QString in = work + "/in";
    QDir().mkpath(in);
    cpu_set_t cpus;
    sched_getaffinity(0, sizeof(cpus), &cpus);
    std::printf("cores: %d\n", CPU_COUNT(&cpus));

    // 320 files: 200 of 0.1-2 MB, 100 of 2-10 MB, 20 of 20-40 MB.
    auto db = AppDatabase::open(work + "/state.db");
    Plan plan;
    plan.planID = Plan::newPlanID();
    plan.generatedAt = Timestamp::now();
    qint64 totalBytes = 0;
    for (int i = 0; i < 320; ++i) {
        const qint64 size = i < 200 ? 100'000 + qint64(i) * 9'500
            : i < 300               ? 2'000'000 + qint64(i - 200) * 80'000
                                    : 20'000'000 + qint64(i - 300) * 1'000'000;
        const QString path = QStringLiteral("%1/f%2.bin").arg(in).arg(i, 3, 10, QLatin1Char('0'));
        writeRandom(path, size, quint64(i) + 1);
        const QString sha = Hasher::sha256(path);
        const qint64 id
            = db->upsertFile(sha, path, size, 0, "bin", std::nullopt, Timestamp::now(), std::nullopt).result();
        plan.entries.append({ id, path, sha, "document", "", QStringLiteral("f%1").arg(i), "bin",
            QStringLiteral("Documents/f%1.bin").arg(i), 0.9, DecisionKind::Auto, 0, false });
        totalBytes += size;
    }
    const double mb = double(totalBytes) / 1e6;
    std::printf("files: %lld, %.0f MB\n", qlonglong(plan.entries.size()), mb);

    // Each round runs every side once, starting with a different one, so that no side always
    // finds the disk busy with the last one's writes or the cache warmed by it.
    constexpr int kRounds = 5;
    std::vector<double> tavikRuns, sha256sumRuns, opensslRuns;
    const auto prepare = [&] { run("sync; cat " + quoted(in) + "/* > /dev/null"); };
    const auto tavikRun = [&](int round) {
        const QString out = QStringLiteral("%1/tavik%2").arg(work).arg(round);
        prepare();
        const auto start = Clock::now();
        const ApplyReport r = Applier::apply(plan, out, *db, false, false, false, {});
        tavikRuns.push_back(secondsSince(start));
        if (r.copied != plan.entries.size())
            std::printf("unexpected report: copied %lld errors %lld\n", qlonglong(r.copied), qlonglong(r.errors));
        run("rm -rf " + quoted(out));
    };
    const auto shellRun = [&](const QString& hash, std::vector<double>& runs, bool syncFirst) {
        const QString copies = work + "/copies";
        const QString hashAll = "find " + quoted(copies) + " -type f -print0 | xargs -0 " + hash + " > /dev/null";
        prepare();
        const auto start = Clock::now();
        run("cp -r " + quoted(in) + " " + quoted(copies) + " && "
            + (syncFirst ? "sync && " + hashAll : hashAll + " && sync"));
        runs.push_back(secondsSince(start));
        run("rm -rf " + quoted(copies));
    };
    for (int round = 0; round < kRounds; ++round) {
        const std::function<void()> sides[3] = {
            [&] { tavikRun(round); },
            [&] { shellRun("sha256sum", sha256sumRuns, false); },
            [&] { shellRun("openssl dgst -sha256", opensslRuns, true); },
        };
        for (int k = 0; k < 3; ++k)
            sides[(round + k) % 3]();
        std::printf("round %d: tavik %.2f s, cp + sha256sum + sync %.2f s, cp + sync + openssl %.2f s\n", round + 1,
            tavikRuns.back(), sha256sumRuns.back(), opensslRuns.back());
    }
    const double tavik = median(tavikRuns), shaSum = median(sha256sumRuns), ssl = median(opensslRuns);
    std::printf("medians of %d whole runs:\n", kRounds);
    std::printf("tavik apply:                         %.2f s  (%.0f MB/s)\n", tavik, mb / tavik);
    std::printf("cp -r + sha256sum + sync:            %.2f s\n", shaSum);
    std::printf("cp -r + sync + openssl dgst -sha256: %.2f s\n", ssl);
    std::printf("ratio tavik / (cp + sha256sum + sync): %.2f\n", tavik / shaSum);
    std::printf("ratio tavik / (cp + sync + openssl):   %.2f   (goal at most 1.0 on 8 cores)\n", tavik / ssl);

    // Turning a 12-megapixel JPEG upright.
    const QString jpeg = work + "/photo.jpg";
    VIPS_INIT(argv[0]);
    VipsImage* noise = nullptr;
    VipsImage* rgb = nullptr;
    VipsImage* bands[3];
    vips_gaussnoise(&noise, 4000, 3000, "mean", 128.0, "sigma", 30.0, nullptr);
    VipsImage* blurred = nullptr;
    vips_gaussblur(noise, &blurred, 1.5, nullptr);
    bands[0] = bands[1] = bands[2] = blurred;
    vips_bandjoin(bands, &rgb, 3, nullptr);
    VipsImage* u8 = nullptr;
    vips_cast_uchar(rgb, &u8, nullptr);
    vips_jpegsave(u8, jpeg.toLocal8Bit().constData(), "Q", 90, nullptr);
    g_object_unref(u8);
    g_object_unref(rgb);
    g_object_unref(blurred);
    g_object_unref(noise);
    const int shots = 5;
    double rotation = 0;
    for (int i = 0; i < shots; ++i) {
        const QString copy = work + "/turn.jpg";
        QFile::remove(copy);
        QFile::copy(jpeg, copy);
        const auto start = Clock::now();
        if (!Applier::rotateInPlace(copy, 90))
            std::printf("rotation failed\n");
        rotation += secondsSince(start);
    }
    std::printf(
        "rotate 12 MP JPEG (%.1f MB): %.0f ms each\n", double(QFileInfo(jpeg).size()) / 1e6, rotation / shots * 1000);
    return 0;
}
