/*
 * Times arithmetic loops to find this machine's peak rates. measurePeakRates picks the float,
 * 8-bit and 16-bit loops of the active level. bestRate calibrates a round count on the calling
 * thread, runs many chunks over the pool and keeps the fastest pass. bf16OutrunsFloat compares one
 * thread's bf16 and float rates through threadRate and caches the answer.
 */
#include "vlm/kernels/peak_rates.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>

namespace tavik::vlm::kernels {

namespace {

// The portable level's loops: what the compiler makes of plain scalar code.
int64_t fmaLoopPortable(int64_t iterations, float* sink)
{
    // Eight independent accumulators, each step one multiply and one add, so a round counts 8 x 2
    // operations: 1000 iterations report 16000.
    float acc[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };
    for (int64_t it = 0; it < iterations; ++it)
        for (float& a : acc)
            a = a * 0.999f + 1e-4f;
    float s = 0;
    for (float a : acc)
        s += a;
    *sink = s;
    return iterations * 8 * 2;
}

int64_t int8LoopPortable(int64_t iterations, int32_t* sink)
{
    int32_t acc[8] = {};
    // Read through volatile so the compiler cannot fold the known weight into the loop.
    volatile int8_t weight = 5;
    const int32_t w = weight;
    for (int64_t it = 0; it < iterations; ++it)
        for (int i = 0; i < 8; ++i)
            acc[i] += int32_t(uint8_t(it + i)) * w;
    int32_t s = 0;
    for (int32_t a : acc)
        s += a;
    *sink = s;
    return iterations * 8 * 2;
}

// The best rate (operations per second) of `passes` passes of `loop` on every thread: each
// pass gives every thread a few chunks, so that a thread slowed by other programs leaves
// its share to the others, as in a product.
double bestRate(const std::function<int64_t(int64_t)>& loop, int passes, double seconds)
{
    using Clock = std::chrono::steady_clock;
    auto& pool = ThreadPool::shared();
    const int64_t chunks = int64_t(pool.size()) * 4;
    // Rounds per chunk from a short calibration on this thread.
    int64_t rounds = 1 << 12;
    for (;;) {
        const auto start = Clock::now();
        loop(rounds);
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        // Quadruple the rounds until one call takes over 2 ms (or passes 2^40 rounds), then scale
        // so a chunk lasts about a quarter of seconds: at seconds = 0.05, 16384 rounds in 3 ms
        // give 16384 x 0.05 / 4 / 0.003, about 68266 rounds.
        if (t > 2e-3 || rounds > (int64_t(1) << 40)) {
            rounds = std::max<int64_t>(1, int64_t(double(rounds) * seconds / 4 / t));
            break;
        }
        rounds *= 4;
    }
    double best = 0;
    for (int p = 0; p < passes; ++p) {
        // Each chunk adds its own count, so ops totals every thread's work and is divided by the
        // wall time of the whole pass; the best pass is kept.
        std::atomic<int64_t> ops { 0 };
        const auto start = Clock::now();
        pool.parallelFor(chunks, 1, [&](int64_t c0, int64_t c1) {
            for (int64_t c = c0; c < c1; ++c)
                ops += loop(rounds);
        });
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::max(best, double(ops.load()) / t);
    }
    return best;
}

// Operations per second of `loop` on this thread: the best of a few short timings.
double threadRate(const std::function<int64_t(int64_t)>& loop)
{
    using Clock = std::chrono::steady_clock;
    int64_t rounds = 1 << 10;
    double best = 0;
    // Timings under 0.5 ms only grow the rounds fourfold and are not counted; the rate is the best
    // of the longer ones, and stays 0 if none of the twelve reaches 0.5 ms.
    for (int pass = 0; pass < 12; ++pass) {
        const auto start = Clock::now();
        const int64_t ops = loop(rounds);
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (t < 5e-4)
            rounds *= 4;
        else
            best = std::max(best, double(ops) / t);
    }
    return best;
}

} // namespace

bool bf16OutrunsFloat()
{
    // Computed on the first call only, as a function-local static, so later calls return the
    // cached answer.
    static const bool outruns = [] {
        if (!bf16Available())
            return false;
        float sink = 0;
        const double fma = threadRate([&](int64_t n) { return peak::fmaLoopAvx512(n, &sink); });
        const double bf16 = threadRate([&](int64_t n) { return peak::bf16LoopAvx512(n, &sink); });
        // bf16 must beat float by more than a quarter: at 100 Gflop/s of multiply-adds it needs
        // over 125.
        return bf16 > 1.25 * fma;
    }();
    return outruns;
}

PeakRates measurePeakRates(int passes, double seconds)
{
    PeakRates r;
    std::function<int64_t(int64_t)> fma, int8, int16;
    float floatSink = 0;
    int32_t intSink = 0;
    const Isa isa = activeIsa();
    // Levels compare by their enum order, so every level from Avx512 up takes the 512-bit loops,
    // and only Avx512Vnni takes the VNNI ones.
    if (int(isa) >= int(Isa::Avx512)) {
        fma = [&](int64_t n) { return peak::fmaLoopAvx512(n, &floatSink); };
        r.fmaLoop = "vfmadd zmm";
        if (isa == Isa::Avx512Vnni) {
            int8 = [&](int64_t n) { return peak::int8LoopAvx512Vnni(n, &intSink); };
            int16 = [&](int64_t n) { return peak::int16LoopAvx512Vnni(n, &intSink); };
            r.int8Loop = "vpdpbusd zmm";
            r.int16Loop = "vpdpwssd zmm";
        } else {
            int8 = [&](int64_t n) { return peak::int8LoopAvx512(n, &intSink); };
            int16 = [&](int64_t n) { return peak::int16LoopAvx512(n, &intSink); };
            r.int8Loop = "vpmaddubsw+vpmaddwd zmm";
            r.int16Loop = "vpmaddwd+vpaddd zmm";
        }
    } else if (isa == Isa::Avx2) {
        fma = [&](int64_t n) { return peak::fmaLoopAvx2(n, &floatSink); };
        int8 = [&](int64_t n) { return peak::int8LoopAvx2(n, &intSink); };
        int16 = [&](int64_t n) { return peak::int16LoopAvx2(n, &intSink); };
        r.fmaLoop = "vfmadd ymm";
        r.int8Loop = "vpmaddubsw+vpmaddwd ymm";
        r.int16Loop = "vpmaddwd+vpaddd ymm";
    } else {
        fma = [&](int64_t n) { return fmaLoopPortable(n, &floatSink); };
        int8 = [&](int64_t n) { return int8LoopPortable(n, &intSink); };
        // The scalar level has no separate 16-bit loop, so int16 reruns the 8-bit one.
        int16 = int8;
        r.fmaLoop = "scalar float";
        r.int8Loop = "scalar integer";
        r.int16Loop = "scalar integer";
    }
    r.fmaGflops = bestRate(fma, passes, seconds) / 1e9;
    r.int8Gops = bestRate(int8, passes, seconds) / 1e9;
    r.int16Gops = bestRate(int16, passes, seconds) / 1e9;
    // Without AVX512-BF16 the bf16 rate stays 0 and its loop name stays empty.
    if (bf16Available()) {
        r.bf16Gflops = bestRate([&](int64_t n) { return peak::bf16LoopAvx512(n, &floatSink); }, passes, seconds) / 1e9;
        r.bf16Loop = "vdpbf16ps zmm";
    }
    // The sinks are written by every thread at once; only their existence matters.
    if (floatSink == 12345.0f && intSink == 12345)
        r.fmaGflops += 0;
    return r;
}

} // namespace tavik::vlm::kernels
