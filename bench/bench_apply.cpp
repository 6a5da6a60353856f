// Apply figures: a plan of 320 files of mixed sizes (up to 40 MB, no rotation) applied by
// Tavik, against cp of the same files into a fresh folder followed by sha256sum of the
// copies, page cache warm for both; then the time to turn one 12-megapixel JPEG upright.
// Tavik flushes every copy to the disk before it counts it, which cp does not: the sync
// that would make cp's copies as safe is shown beside it.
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <vips/vips.h>

using namespace tavik;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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
        const qint64 size = i < 200   ? 100'000 + qint64(i) * 9'500
                            : i < 300 ? 2'000'000 + qint64(i - 200) * 80'000
                                      : 20'000'000 + qint64(i - 300) * 1'000'000;
        const QString path = QStringLiteral("%1/f%2.bin").arg(in).arg(i, 3, 10, QLatin1Char('0'));
        writeRandom(path, size, quint64(i) + 1);
        const QString sha = Hasher::sha256(path);
        const qint64 id = db->upsertFile(sha, path, size, 0, "bin", std::nullopt, Timestamp::now(), std::nullopt).result();
        plan.entries.append({id, path, sha, "document", "", QStringLiteral("f%1").arg(i), "bin",
                             QStringLiteral("Documents/f%1.bin").arg(i), 0.9, DecisionKind::Auto, 0, false});
        totalBytes += size;
    }
    const double mb = double(totalBytes) / 1e6;
    std::printf("files: %lld, %.0f MB\n", qlonglong(plan.entries.size()), mb);

    double bestTavik = 1e9, bestShell = 1e9, bestSynced = 1e9;
    for (int round = 0; round < 2; ++round) {
        run("cat '" + in + "'/* > /dev/null; sync");
        const QString out = QStringLiteral("%1/tavik%2").arg(work).arg(round);
        auto start = Clock::now();
        const ApplyReport r = Applier::apply(plan, out, *db, false, false, false, {});
        const double tavik = secondsSince(start);
        bestTavik = std::min(bestTavik, tavik);
        if (r.copied != plan.entries.size())
            std::printf("unexpected report: copied %lld errors %lld\n", qlonglong(r.copied), qlonglong(r.errors));
        run("sync");

        const QString copies = QStringLiteral("%1/cp%2").arg(work).arg(round);
        start = Clock::now();
        run("cp -r '" + in + "' '" + copies + "'");
        const double cp = secondsSince(start);
        run("find '" + copies + "' -type f -print0 | xargs -0 sha256sum > /dev/null");
        const double both = secondsSince(start);
        run("sync");
        const double synced = secondsSince(start);
        std::printf("round %d: tavik %.2f s, cp %.2f s + sha256sum %.2f s (+ sync %.2f s)\n", round + 1, tavik, cp,
            both - cp, synced - both);
        bestShell = std::min(bestShell, both);
        bestSynced = std::min(bestSynced, synced);
        run("sync; rm -rf '" + out + "' '" + copies + "'");
    }
    std::printf("tavik apply:       %.2f s  (%.0f MB/s)\n", bestTavik, mb / bestTavik);
    std::printf("cp + sha256sum:    %.2f s  (%.0f MB/s)\n", bestShell, mb / bestShell);
    std::printf("cp + sha256sum + sync: %.2f s\n", bestSynced);
    std::printf("ratio tavik / (cp + sha256sum): %.2f\n", bestTavik / bestShell);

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
    std::printf("rotate 12 MP JPEG (%.1f MB): %.0f ms each\n", double(QFileInfo(jpeg).size()) / 1e6,
                rotation / shots * 1000);
    return 0;
}
