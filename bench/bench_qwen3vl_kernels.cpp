// The kernels of one qwen3_vl decoding step and one prompt-pass product, per kernel level,
// with the shapes of Qwen3-VL-4B (8-bit): the matrix-vector product of the MLP's up
// projection, decode attention over a 1,468-token cache, an empty pool loop, and the
// 1468-row product (float and int8). Prints the load average: run it on a quiet machine.

#include "vlm/kernels/attention.h"
#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/thread_pool.h"

#include <QFile>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

using namespace tavik::vlm::kernels;
using Clock = std::chrono::steady_clock;

namespace {

// Median seconds of `runs` calls.
double timed(int runs, const std::function<void()>& f)
{
    std::vector<double> t;
    f();
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

std::string loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    return f.readAll().split(' ').mid(0, 3).join(' ').toStdString();
}

} // namespace

int main()
{
    const int64_t out = 9728, in = 2560, group = 64, prompt = 1468;
    std::mt19937 gen(1);
    std::vector<uint32_t> packed(size_t(out * in / 4));
    for (uint32_t& w : packed)
        w = gen();
    std::vector<uint16_t> scales(size_t(out * in / group), 0x3c00), biases(scales.size(), 0xbc00);
    const Linear l = Linear::quantised({ DType::U32, { out, in / 4 }, packed.data() },
        { DType::BF16, { out, in / group }, scales.data() }, { DType::BF16, { out, in / group }, biases.data() }, 8,
        int(group));
    std::normal_distribution<float> normal;
    std::vector<float> x(size_t(prompt * in));
    for (float& v : x)
        v = normal(gen);
    std::vector<float> y(size_t(prompt * out));
    const int kv = 8, heads = 32, hd = 128;
    std::vector<float> q(size_t(heads * hd)), cache(size_t(prompt * kv * hd));
    for (float& v : cache)
        v = normal(gen);
    for (float& v : q)
        v = normal(gen);
    std::vector<float> attended(q.size());
    const AttentionShape shape { 1, prompt, heads, kv, hd, true, heads * hd, kv * hd, heads * hd };
    auto& pool = ThreadPool::shared();
    std::printf("%d threads, load average %s\n", pool.size(), loadAverage().c_str());
    for (Isa level : { Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni }) {
        if (int(level) > int(detectedIsa()))
            continue;
        setIsaLimit(level);
        for (bool int8 : { false, true }) {
            if (int8 && level != Isa::Avx512Vnni)
                continue;
            setInt8Activations(int8);
            const double mv = timed(50, [&] { l.forward(x.data(), 1, y.data()); });
            std::printf("%-6s %s  matvec %.3f ms (%.1f GB/s)", isaName(level), int8 ? "int8 " : "float", mv * 1e3,
                double(l.weightBytes()) / mv / 1e9);
            const double at
                = timed(50, [&] { attention(q.data(), cache.data(), cache.data(), shape, attended.data()); });
            std::printf("  attention %.3f ms (%.1f GB/s)", at * 1e3, 2.0 * double(cache.size()) * 4 / at / 1e9);
            const double mm = timed(2, [&] { l.forward(x.data(), prompt, y.data()); });
            std::printf("  prompt product %.3f s (%.0f GFLOP/s)\n", mm, 2.0 * prompt * out * in / mm / 1e9);
            std::fflush(stdout);
        }
    }
    setIsaLimit(std::nullopt);
    const double empty = timed(2000, [&] { pool.parallelFor(64, 1, [](int64_t, int64_t) {}); });
    std::printf("empty pool loop of 64 chunks %.1f us; load average %s\n", empty * 1e6, loadAverage().c_str());
    return 0;
}
