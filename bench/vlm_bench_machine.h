#pragma once

// The machine a model benchmark runs on: clocks, processor time and memory of this
// process, the load average, the read bandwidth over the mapped weights and the float
// rate, and threads that keep the processors busy.
//
// Every figure is printed next to the load average read at that moment: other programs
// sharing the machine explain slow figures, as does the "cores used" ratio (processor
// seconds over wall seconds, below the thread count when the cores are busy elsewhere).

#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/peak_rates.h"
#include "vlm/kernels/thread_pool.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vlmbench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor seconds this process has used so far (all threads).
inline double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double peakRssGB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / (1024.0 * 1024.0);
}

// The three load averages of /proc/loadavg ("1.20 0.90 0.50").
inline std::string loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() < 3 ? std::string("unknown") : (parts[0] + " " + parts[1] + " " + parts[2]).toStdString();
}

// The processor's name ("AMD EPYC 9R45 ..."), from /proc/cpuinfo.
inline std::string processorName()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return "unknown";
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("model name")) {
            const qsizetype colon = line.indexOf(':');
            return colon < 0 ? std::string("unknown") : line.mid(colon + 1).trimmed().toStdString();
        }
    return "unknown";
}

// The arithmetic peaks of the active kernel level on the pool's threads, printed with the
// processor, the load and the cores, so that every rate after it reads as a share of them.
inline tavik::vlm::kernels::PeakRates measurePeaks()
{
    namespace k = tavik::vlm::kernels;
    const k::PeakRates p = k::measurePeakRates();
    std::printf("machine: %s, kernels %s, %d threads on %d cores; peaks (plain loops of independent vector "
                "operations, this run): FP32 FMA %.0f GFLOP/s (%s), 8-bit integer product %.0f G ops/s (%s), "
                "16-bit %.0f G ops/s (%s), bf16 %.0f GFLOP/s (%s); load %s\n",
        processorName().c_str(), k::isaName(k::activeIsa()), k::ThreadPool::shared().size(),
        k::ThreadPool::availableCores(), p.fmaGflops, p.fmaLoop, p.int8Gops, p.int8Loop, p.int16Gops, p.int16Loop,
        p.bf16Gflops, p.bf16Gflops > 0 ? p.bf16Loop : "none", loadAverage().c_str());
    std::fflush(stdout);
    return p;
}

// The resident memory now (the mapped weights touched so far count).
inline double rssGB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() < 2 ? 0 : double(parts[1].toLongLong()) * double(::sysconf(_SC_PAGESIZE)) / 1e9;
}

// The offset of tensor data in a safetensors file: 8 bytes of length, then the header.
inline int64_t dataStart(const QString& file)
{
    QFile f(file);
    uint64_t length = 0;
    if (!f.open(QIODevice::ReadOnly) || f.read(reinterpret_cast<char*>(&length), 8) != 8)
        throw std::runtime_error("cannot read " + file.toStdString());
    return int64_t(8 + length);
}

// The read bound of decoding: the rate at which every thread of the pool (the threads a
// decoding step runs on) reads bytes [offset, offset + length) of the mapped checkpoint
// file, as a decoding step streams through the weights. The mapping is populated and one
// pass warms it; then the best of `passes` passes counts (a pass that other programs on the
// machine slowed says nothing about the memory), with the median beside it.
struct ReadBound {
    double bestGBs = 0;
    double medianGBs = 0;
    int passes = 0;
};

inline ReadBound weightReadBandwidth(const QString& file, int64_t offset, int64_t length, int passes = 8)
{
    const int fd = ::open(file.toLocal8Bit().constData(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.toStdString());
    const int64_t size = QFileInfo(file).size();
    void* map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + file.toStdString());
    const int64_t first = (offset + 63) & ~int64_t(63);
    auto& pool = tavik::vlm::kernels::ThreadPool::shared();
    // Chunks of about 1 MB, claimed as the threads come, like the rows of a product.
    const int64_t bytes = std::min(length, size - first) & ~int64_t(63);
    const int64_t chunks = std::max<int64_t>(int64_t(pool.size()), bytes >> 20);
    const size_t per = size_t(bytes / chunks) / 64 * 8; // 64-bit words, whole cache lines
    const uint64_t* a = reinterpret_cast<const uint64_t*>(static_cast<const char*>(map) + first);
    std::vector<uint64_t> sums(static_cast<size_t>(chunks));
    std::vector<double> rates;
    for (int run = 0; run <= passes; ++run) {
        const auto start = Clock::now();
        pool.parallelFor(chunks, 1, [&](int64_t c0, int64_t c1) {
            for (int64_t c = c0; c < c1; ++c) {
                const uint64_t* p = a + size_t(c) * per;
                uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (size_t i = 0; i < per; i += 8) {
                    s0 += p[i] ^ p[i + 4];
                    s1 += p[i + 1] ^ p[i + 5];
                    s2 += p[i + 2] ^ p[i + 6];
                    s3 += p[i + 3] ^ p[i + 7];
                }
                sums[size_t(c)] = s0 + s1 + s2 + s3;
            }
        });
        const double seconds = secondsSince(start);
        if (run > 0) // the first pass warms the mapping
            rates.push_back(double(per * 8 * size_t(chunks)) / seconds / 1e9);
    }
    ::munmap(map, size_t(size));
    uint64_t total = 0;
    for (uint64_t s : sums)
        total += s;
    if (total == 42)
        std::printf(" ");
    std::sort(rates.begin(), rates.end());
    ReadBound r;
    r.passes = passes;
    r.bestGBs = rates.empty() ? 0 : rates.back();
    r.medianGBs = rates.empty() ? 0 : rates[rates.size() / 2];
    return r;
}

// Float32 product rate on the pool, on the kernel level's own path (ours from AVX-512 on,
// BLAS below).
inline double blasGflops()
{
    const int64_t n = 2048;
    std::vector<float> x(size_t(n * n), 0.5f), w(size_t(n * n), 0.25f), y(size_t(n * n));
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        tavik::vlm::kernels::matMulTransposed(x.data(), w.data(), n, n, n, y.data());
        best = std::max(best, 2.0 * double(n) * n * n / secondsSince(start) / 1e9);
    }
    return best;
}

// The machine figures the runs are judged against.
struct Machine {
    double readGBs = 0;
    double gflops = 0;
    tavik::vlm::kernels::PeakRates peaks;
    int64_t readOffset = 0, readLength = 0; // the bytes of the weights file the read bound covers
};

// Bandwidth over `length` bytes of the weights from `offset` (all of them by default),
// and the BLAS rate, printed.
inline Machine measureMachine(const QString& weightsFile, int64_t offset = -1, int64_t length = -1)
{
    if (offset < 0)
        offset = dataStart(weightsFile);
    if (length < 0)
        length = QFileInfo(weightsFile).size() - offset;
    Machine m;
    m.peaks = measurePeaks();
    const ReadBound read = weightReadBandwidth(weightsFile, offset, length);
    m.readGBs = read.bestGBs;
    m.readOffset = offset;
    m.readLength = length;
    m.gflops = blasGflops();
    std::printf("read bandwidth over %.2f GB of the mapped weights %.1f GB/s (best of %d warm passes on %d threads, "
                "median %.1f), float product %.0f GFLOP/s (%.0f%% of the FMA peak; load %s, %d cores)\n",
        double(length) / 1e9, m.readGBs, read.passes, tavik::vlm::kernels::ThreadPool::shared().size(), read.medianGBs,
        m.gflops, 100 * m.gflops / m.peaks.fmaGflops, loadAverage().c_str(),
        tavik::vlm::kernels::ThreadPool::availableCores());
    std::fflush(stdout);
    return m;
}

// Threads that keep processors busy while they live (the other load of a shared machine).
class BusyThreads {
public:
    explicit BusyThreads(int n)
    {
        for (int i = 0; i < n; ++i)
            m_threads.emplace_back([this] {
                double x = 1.0;
                while (!m_stop.load(std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k)
                        x = x * 1.0000001 + 1e-9;
                m_sink += x;
            });
    }
    ~BusyThreads()
    {
        m_stop = true;
        for (auto& t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<double> m_sink { 0 };
    std::vector<std::thread> m_threads;
};

} // namespace vlmbench
