// The kernels of one qwen3_vl decoding step and one prompt-pass product, per kernel level,
// with the shapes of Qwen3-VL-4B (8-bit): the matrix-vector product of the MLP's up
// projection, decode attention over a 1,468-token cache, an empty pool loop, and the
// 1468-row product (float and int8); then the many-row products of the vision tower
// (4,096 patches, bf16 weights) and of the prompt pass (1,468 rows, 8-bit weights), each on
// OpenBLAS (the portable level's float product; OPENBLAS_CORETYPE=Haswell keeps it to AVX2
// on a processor with AVX-512) and on our own kernel in each arithmetic, the
// quantised ones also on the AVX2 level's integer product (without AVX-VNNI, as most AVX2
// processors are, and with it where this one has it), and the attention of a vision block
// and of a prompt layer. Prints the processor, the load average and the machine's peaks
// (FP32 multiply-adds, 8-bit and 16-bit integer products and, with AVX512-BF16, bf16 pairs
// on the pool's threads, by plain loops, on the active level and on AVX2), and every
// product's share of them: the default fast path's of the peak of the instruction it runs. `--dense`
// runs only the many-row products and attention, `--attention` only the attention,
// `--decode` only the first part, `--integer [rounds]` only the prompt pass's integer
// products on the active level, each call beside the level's peaks measured right before
// and after it (the median share over the rounds, default 5, of the peak of its codes'
// width and of the 8-bit one), `--vision` only the vision tower's products and attention,
// `--float [rounds]` only the float kernel on the vision tower's shapes, each timed beside
// the FMA peak in alternation (a quick look at the float kernel on a shared machine: the
// best rates are the ones least disturbed by other processes).

#include "vlm/kernels/attention.h"
#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/dense_gemm.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/peak_rates.h"
#include "vlm/kernels/quant_gemm.h"
#include "vlm/kernels/thread_pool.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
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

uint16_t toBf16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return uint16_t((bits + 0x7fff + ((bits >> 16) & 1)) >> 16);
}

struct Shape {
    const char* name;
    int64_t m, k, n;
    int bits; // 0: bf16 weights
    bool attention = false; // an attention projection (16-bit input codes by default)
};

void manyQueryAttention(bool visionOnly = false);
void floatProducts(int rounds);

std::string processorName()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("model name"))
            return line.mid(line.indexOf(':') + 1).trimmed().toStdString();
    return "?";
}

// The peaks of the active level and of AVX2 (the level most processors run), printed.
struct Peaks {
    PeakRates level, avx2;
};

Peaks measurePeaks()
{
    Peaks p;
    p.level = measurePeakRates();
    if (int(detectedIsa()) >= int(Isa::Avx2)) {
        setIsaLimit(Isa::Avx2);
        p.avx2 = measurePeakRates();
        setIsaLimit(std::nullopt);
    }
    std::printf("%s, %d threads on %d cores, kernels %s, load average %s\n", processorName().c_str(),
        ThreadPool::shared().size(), ThreadPool::availableCores(), isaName(activeIsa()), loadAverage().c_str());
    std::printf("peaks on %s: FP32 FMA %.0f GFLOP/s (%s), 8-bit integer product %.0f G ops/s (%s), 16-bit %.0f G "
                "ops/s (%s), bf16 %.0f GFLOP/s (%s)\n",
        isaName(activeIsa()), p.level.fmaGflops, p.level.fmaLoop, p.level.int8Gops, p.level.int8Loop, p.level.int16Gops,
        p.level.int16Loop, p.level.bf16Gflops, p.level.bf16Gflops > 0 ? p.level.bf16Loop : "none");
    if (activeIsa() != Isa::Avx2 && p.avx2.fmaGflops > 0)
        std::printf("peaks on avx2: FP32 FMA %.0f GFLOP/s (%s), 8-bit integer product %.0f G ops/s (%s), 16-bit %.0f "
                    "G ops/s (%s)\n",
            p.avx2.fmaGflops, p.avx2.fmaLoop, p.avx2.int8Gops, p.avx2.int8Loop, p.avx2.int16Gops, p.avx2.int16Loop);
    std::fflush(stdout);
    return p;
}

void denseProducts(bool visionOnly = false)
{
    const Shape shapes[] = { { "vision qkv", 4096, 1024, 3072, 0 }, { "vision proj", 4096, 1024, 1024, 0 },
        { "vision fc1", 4096, 1024, 4096, 0 }, { "vision fc2", 4096, 4096, 1024, 0 },
        { "merger fc1", 1024, 4096, 4096, 0 }, { "merger fc2", 1024, 4096, 2560, 0 },
        { "prompt q", 1468, 2560, 4096, 8, true }, { "prompt k/v", 1468, 2560, 1024, 8, true },
        { "prompt o", 1468, 4096, 2560, 8, true }, { "prompt gate/up", 1468, 2560, 9728, 8 },
        { "prompt down", 1468, 9728, 2560, 8 }, { "gate/up 4-bit", 1468, 2560, 9728, 4 },
        { "down 4-bit", 1468, 9728, 2560, 4 } };
    std::mt19937 gen(2);
    std::normal_distribution<float> normal;
    std::printf("\nmany-row products, GFLOP/s (load average %s)\n", loadAverage().c_str());
    Peaks peaks = measurePeaks();
    // Shares: the float kernel of the active level of its FMA peak, the default fast path
    // (bf16 or integer) of the level's peak for its arithmetic (FMA for bf16, the integer
    // one for the integer products), and the AVX2 level's default integer product without
    // AVX-VNNI of AVX2's integer peak.
    std::printf("%-15s %5s %5s %5s %9s %9s %9s %9s %9s %9s %6s %9s %9s %9s %9s %6s %6s %6s %6s %6s %6s\n", "shape", "m",
        "k", "n", "openblas", "float", "int16", "int8", "bf16x2", "bf16", "dflt/f", "avx2 i16", "avx2 i8", "avxvnni16",
        "avxvnni8", "a2/bl", "fl/pk", "df/pk", "a2/pk", "FMApk", "i16pk");
    for (const Shape& s : shapes) {
        if (visionOnly && s.bits > 0)
            continue;
        std::vector<float> x(size_t(s.m * s.k)), y(size_t(s.m * s.n));
        for (float& v : x)
            v = normal(gen);
        std::vector<uint16_t> bf(size_t(s.n * s.k));
        std::vector<uint32_t> packed;
        std::vector<uint16_t> scales, biases;
        Linear l;
        QuantMatrix qm;
        const bool quantised = s.bits > 0;
        if (quantised) {
            packed.resize(size_t(s.n * s.k * s.bits / 32));
            for (uint32_t& w : packed)
                w = gen();
            scales.assign(size_t(s.n * s.k / 64), toBf16(0.01f));
            biases.assign(scales.size(), toBf16(-1.0f));
            l = Linear::quantised({ DType::U32, { s.n, s.k * s.bits / 32 }, packed.data() },
                { DType::BF16, { s.n, s.k / 64 }, scales.data() }, { DType::BF16, { s.n, s.k / 64 }, biases.data() },
                s.bits, 64);
            qm = QuantMatrix { reinterpret_cast<const uint8_t*>(packed.data()),
                { DType::BF16, { s.n, s.k / 64 }, scales.data() }, { DType::BF16, { s.n, s.k / 64 }, biases.data() },
                s.bits, 64, s.n, s.k };
        } else {
            for (uint16_t& w : bf)
                w = toBf16(normal(gen) * 0.05f);
            l = Linear::dense({ DType::BF16, { s.n, s.k }, bf.data() });
        }
        const double flop = 2.0 * double(s.m) * double(s.k) * double(s.n);
        auto rate = [&](const std::function<void()>& f) { return flop / timed(3, f) / 1e9; };
        // OpenBLAS: the portable level's float product.
        setIsaLimit(Isa::Portable);
        setInt8Activations(false);
        const double blas = rate([&] { l.forward(x.data(), s.m, y.data()); });
        setInt8Activations(std::nullopt);
        setIsaLimit(std::nullopt);
        // The float kernel with the fast paths off, then the int8 one on the same layer.
        setInt8Activations(false);
        setBf16Activations(false);
        const double ours = denseGemmAvailable() ? rate([&] { l.forward(x.data(), s.m, y.data()); }) : 0.0;
        // The integer kernel with 16-bit input codes (every model's) and with 8-bit ones.
        setInt8Activations(true);
        const bool vnni = quantised && activeIsa() == Isa::Avx512Vnni;
        setNarrowInt8Codes(false);
        const double int16 = vnni ? rate([&] { l.forward(x.data(), s.m, y.data()); }) : 0.0;
        setNarrowInt8Codes(true);
        const double int8 = vnni ? rate([&] { l.forward(x.data(), s.m, y.data()); }) : 0.0;
        setNarrowInt8Codes(std::nullopt);
        setInt8Activations(std::nullopt);
        setBf16Activations(std::nullopt);
        double split = 0, single = 0;
        if (!quantised && denseGemmBf16Available()) {
            GemmWeights w;
            w.n = s.n;
            w.k = s.k;
            w.bf16 = bf.data();
            split = rate([&] { denseGemm(x.data(), s.m, w, nullptr, y.data(), GemmArithmetic::Bf16Split); });
            single = rate([&] { denseGemm(x.data(), s.m, w, nullptr, y.data(), GemmArithmetic::Bf16); });
        }
        // The default fast path against the float kernel (every integer product takes 16-bit
        // codes).
        const double fast = quantised ? int16 : single;
        // The AVX2 level's integer products with 16-bit and 8-bit input codes, the rows
        // rounded as the layer rounds them, without and with AVX-VNNI.
        double avx2[2][2] = {};
        if (quantised && int(detectedIsa()) >= int(Isa::Avx2)) {
            setIsaLimit(Isa::Avx2);
            for (bool vnni : { false, true }) {
                setAvxVnni(vnni);
                if (vnni && !avxVnniAvailable())
                    continue;
                for (bool wide : { true, false }) {
                    Int8Inputs inputs;
                    avx2[vnni][!wide] = rate([&] {
                        quantiseInputs(x.data(), s.m, s.k, 64, wide, inputs);
                        quantGemmInt8(qm, inputs, nullptr, y.data());
                    });
                }
            }
            setAvxVnni(std::nullopt);
            setIsaLimit(std::nullopt);
        }
        // The AVX2 level's default on a processor without AVX-VNNI against its float product.
        const double avx2Fast = avx2[0][0];
        // The peaks again beside this shape's figures: on a shared machine the cores this
        // process gets change from one second to the next.
        peaks.level = measurePeakRates();
        if (int(detectedIsa()) >= int(Isa::Avx2)) {
            setIsaLimit(Isa::Avx2);
            peaks.avx2 = measurePeakRates();
            setIsaLimit(std::nullopt);
        }
        // Each fast path against the peak of the instruction it runs: vpdpwssd (or its AVX2
        // pair) for the integer products, vdpbf16ps for the bf16 ones.
        const double fastPeak = quantised ? peaks.level.int16Gops
            : peaks.level.bf16Gflops > 0  ? peaks.level.bf16Gflops
                                          : peaks.level.fmaGflops;
        std::printf("%-15s %5lld %5lld %5lld %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f %6.2f %9.0f %9.0f %9.0f %9.0f %6.2f "
                    "%5.0f%% %5.0f%% %5.0f%% %6.0f %6.0f\n",
            s.name, (long long)s.m, (long long)s.k, (long long)s.n, blas, ours, int16, int8, split, single,
            ours > 0 ? fast / ours : 0.0, avx2[0][0], avx2[0][1], avx2[1][0], avx2[1][1],
            quantised ? avx2Fast / blas : 0.0, 100 * ours / peaks.level.fmaGflops, 100 * fast / fastPeak,
            peaks.avx2.int16Gops > 0 ? 100 * avx2Fast / peaks.avx2.int16Gops : 0.0, peaks.level.fmaGflops,
            peaks.level.int16Gops);
        std::fflush(stdout);
    }
    manyQueryAttention(visionOnly);
}

// The prompt pass's integer products alone, as the layers call them (16-bit codes), each
// timed between two measures of the
// peaks: on a shared machine the cores a process gets change from second to second, and a
// share taken against the better of the two peaks around each call holds for it. Each
// product's share is of the peak of its codes' width, and of the 8-bit peak.
void integerProducts(int rounds)
{
    const Shape shapes[] = { { "prompt q", 1468, 2560, 4096, 8, true }, { "prompt k/v", 1468, 2560, 1024, 8, true },
        { "prompt o", 1468, 4096, 2560, 8, true }, { "prompt gate/up", 1468, 2560, 9728, 8 },
        { "prompt down", 1468, 9728, 2560, 8 }, { "gate/up 4-bit", 1468, 2560, 9728, 4 },
        { "down 4-bit", 1468, 9728, 2560, 4 } };
    std::mt19937 gen(2);
    std::normal_distribution<float> normal;
    std::printf("%s, %d threads on %d cores, kernels %s%s, load average %s\n", processorName().c_str(),
        ThreadPool::shared().size(), ThreadPool::availableCores(), isaName(activeIsa()),
        activeIsa() == Isa::Avx2 ? (avxVnniAvailable() ? " with AVX-VNNI" : " without AVX-VNNI") : "",
        loadAverage().c_str());
    std::printf("%-15s %5s %5s %5s %6s %9s %9s %7s %7s %7s %9s %7s\n", "shape", "m", "k", "n", "codes", "G ops/s",
        "its peak", "share", "min", "max", "i8 peak", "of i8");
    for (const Shape& s : shapes) {
        std::vector<float> x(size_t(s.m * s.k)), y(size_t(s.m * s.n));
        for (float& v : x)
            v = normal(gen);
        std::vector<uint32_t> packed(size_t(s.n * s.k * s.bits / 32));
        for (uint32_t& w : packed)
            w = gen();
        const std::vector<uint16_t> scales(size_t(s.n * s.k / 64), toBf16(0.01f)), biases(scales.size(), toBf16(-1.0f));
        Linear l = Linear::quantised({ DType::U32, { s.n, s.k * s.bits / 32 }, packed.data() },
            { DType::BF16, { s.n, s.k / 64 }, scales.data() }, { DType::BF16, { s.n, s.k / 64 }, biases.data() },
            s.bits, 64);
        const double ops = 2.0 * double(s.m) * double(s.k) * double(s.n);
        const bool narrow = narrowInt8Codes();
        std::vector<double> rates, shares, int8Shares;
        setInt8Activations(true);
        l.forward(x.data(), s.m, y.data());
        for (int r = 0; r < rounds; ++r) {
            const PeakRates before = measurePeakRates(3, 0.03);
            const double rate = ops / timed(1, [&] { l.forward(x.data(), s.m, y.data()); }) / 1e9;
            const PeakRates after = measurePeakRates(3, 0.03);
            rates.push_back(rate);
            shares.push_back(rate
                / (narrow ? std::max(before.int8Gops, after.int8Gops) : std::max(before.int16Gops, after.int16Gops)));
            int8Shares.push_back(rate / std::max(before.int8Gops, after.int8Gops));
        }
        setInt8Activations(std::nullopt);
        for (auto* v : { &rates, &shares, &int8Shares })
            std::sort(v->begin(), v->end());
        const size_t mid = rates.size() / 2;
        std::printf("%-15s %5lld %5lld %5lld %6s %9.0f %9.0f %6.0f%% %6.0f%% %6.0f%% %9.0f %6.0f%%\n", s.name,
            (long long)s.m, (long long)s.k, (long long)s.n, narrow ? "8-bit" : "16-bit", rates[mid],
            rates[mid] / shares[mid], 100 * shares[mid], 100 * shares.front(), 100 * shares.back(),
            rates[mid] / int8Shares[mid], 100 * int8Shares[mid]);
        std::fflush(stdout);
    }
    std::printf("load average %s\n", loadAverage().c_str());
}

// The attention of a vision block (every patch sees every patch) and of a prompt layer
// (causal): their share beside the products above.
void manyQueryAttention(bool visionOnly)
{
    std::mt19937 gen(3);
    std::normal_distribution<float> normal;
    struct Attended {
        const char* name;
        int64_t tokens;
        int heads, kvHeads, headDim;
        bool causal;
    };
    for (const Attended& a : { Attended { "vision attention", 4096, 16, 16, 64, false },
             Attended { "prompt attention", 1468, 32, 8, 128, true } }) {
        if (visionOnly && a.causal)
            continue;
        const int64_t width = int64_t(a.heads + 2 * a.kvHeads) * a.headDim;
        std::vector<float> qkv(size_t(a.tokens * width)), out(size_t(a.tokens * a.heads * a.headDim));
        for (float& v : qkv)
            v = normal(gen);
        const AttentionShape shape { a.tokens, a.tokens, a.heads, a.kvHeads, a.headDim, a.causal, width, width,
            int64_t(a.heads) * a.headDim };
        const float* q = qkv.data();
        const float* k = q + a.heads * a.headDim;
        const float* v = k + a.kvHeads * a.headDim;
        const double flop = 4.0 * double(a.tokens) * double(a.tokens) * a.heads * a.headDim * (a.causal ? 0.5 : 1.0);
        // The vision towers' attention may round its inputs to bf16: both, interleaved, so
        // that a change of the machine's load falls on both.
        AttentionShape rounded = shape;
        rounded.bf16Inputs = !a.causal && denseGemmBf16Available();
        std::vector<double> floatTimes, bf16Times;
        for (int i = 0; i < 5; ++i) {
            setBf16Activations(false);
            floatTimes.push_back(timed(1, [&] { attention(q, k, v, shape, out.data()); }));
            if (rounded.bf16Inputs) {
                setBf16Activations(true);
                bf16Times.push_back(timed(1, [&] { attention(q, k, v, rounded, out.data()); }));
            }
        }
        auto median = [](std::vector<double> t) {
            std::sort(t.begin(), t.end());
            return t[t.size() / 2];
        };
        // The FMA peak right after the timings, so that both see the same load.
        const PeakRates peak = measurePeakRates();
        const double seconds = median(floatTimes);
        std::printf("%-17s %5lld tokens: float %.1f ms per layer (%.0f GFLOP/s, %.0f %% of the %s FMA peak %.0f)",
            a.name, (long long)a.tokens, seconds * 1e3, flop / seconds / 1e9,
            100.0 * flop / seconds / 1e9 / peak.fmaGflops, isaName(activeIsa()), peak.fmaGflops);
        if (rounded.bf16Inputs) {
            const double bf16 = median(bf16Times);
            std::printf(", bf16 %.1f ms (%.0f GFLOP/s, %.2fx)", bf16 * 1e3, flop / bf16 / 1e9, seconds / bf16);
        }
        setBf16Activations(std::nullopt);
        std::printf("\n");
    }
    std::printf("load average %s\n", loadAverage().c_str());
}

// The float kernel on the vision tower's shapes: rounds of one product and one short peak
// loop, so that both see the same share of the cores; prints the medians and the best of
// both, and the median share of the peak.
void floatProducts(int rounds)
{
    const Shape shapes[] = { { "vision qkv", 4096, 1024, 3072, 0 }, { "vision proj", 4096, 1024, 1024, 0 },
        { "vision fc1", 4096, 1024, 4096, 0 }, { "vision fc2", 4096, 4096, 1024, 0 },
        { "merger fc1", 1024, 4096, 4096, 0 }, { "merger fc2", 1024, 4096, 2560, 0 } };
    std::mt19937 gen(2);
    std::normal_distribution<float> normal;
    std::printf("%s, %d threads, kernels %s, load average %s\n", processorName().c_str(), ThreadPool::shared().size(),
        isaName(activeIsa()), loadAverage().c_str());
    setInt8Activations(false);
    setBf16Activations(false);
    for (const Shape& s : shapes) {
        std::vector<float> x(size_t(s.m * s.k)), y(size_t(s.m * s.n));
        for (float& v : x)
            v = normal(gen);
        std::vector<uint16_t> bf(size_t(s.n * s.k));
        for (uint16_t& w : bf)
            w = toBf16(normal(gen) * 0.05f);
        const Linear l = Linear::dense({ DType::BF16, { s.n, s.k }, bf.data() });
        const double flop = 2.0 * double(s.m) * double(s.k) * double(s.n);
        std::vector<double> rates, peaks, shares;
        l.forward(x.data(), s.m, y.data());
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            l.forward(x.data(), s.m, y.data());
            rates.push_back(flop / std::chrono::duration<double>(Clock::now() - start).count() / 1e9);
            peaks.push_back(measurePeakRates(2, 0.02).fmaGflops);
            shares.push_back(rates.back() / peaks.back());
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("%-12s %5lld %5lld %5lld  %6.0f GFLOP/s (best %4.0f), peak %5.0f (best %4.0f): %3.0f %%\n", s.name,
            (long long)s.m, (long long)s.k, (long long)s.n, median(rates),
            *std::max_element(rates.begin(), rates.end()), median(peaks), *std::max_element(peaks.begin(), peaks.end()),
            100 * median(shares));
        std::fflush(stdout);
    }
    setInt8Activations(std::nullopt);
    setBf16Activations(std::nullopt);
    std::printf("load average %s\n", loadAverage().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "--attention") {
        std::printf("%d threads\n", ThreadPool::shared().size());
        manyQueryAttention();
        return 0;
    }
    if (only == "--integer") {
        integerProducts(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
        return 0;
    }
    if (only == "--float") {
        floatProducts(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
        return 0;
    }
    if (only == "--dense" || only == "--vision") {
        std::printf("%d threads\n", ThreadPool::shared().size());
        denseProducts(only == "--vision");
        return 0;
    }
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
            if (int8 && level == Isa::Avx512)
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
    if (only != "--decode")
        denseProducts();
    return 0;
}
