// The single-row products of qwen3_vl decoding alone, with the shapes of Qwen3-VL-4B
// (8-bit weights, groups of 64, bf16 scales and biases), from a mapped file as the model
// reads its weights: per layer q, k and v in one pass, o, gate and up in one pass, then
// down. Prints the rate of each kind of product from its median call over the rounds (each
// a pass over the layers), the products' rate and its share of the plain read of the same
// bytes (the bound of decoding, as bench_qwen3vl measures it, before and after the
// products), and the pool loops a layer.
//
// The file, $TMPDIR/tavik-bench-qwen3vl-products.bin (random codes), is written once and
// reused. Options: --layers N (default 12; far more bytes than the caches hold),
// --rounds N (default 20).

#include "vlm/kernels/linear.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm_bench_machine.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <random>

using namespace tavik::vlm::kernels;
using namespace vlmbench;

namespace {

constexpr int64_t kHidden = 2560, kQ = 4096, kKv = 1024, kMlp = 9728, kGroup = 64;

struct Matrix {
    int64_t out, in;
    int64_t offset = 0; // of the codes; scales and biases follow
    int64_t bytes() const { return out * in + 2 * 2 * out * (in / kGroup); }
};

struct Layer {
    Linear q, k, v, o, gate, up, down;
};

// The matrices of `layers` layers, laid out one after another.
std::vector<Matrix> layout(int layers, int64_t& total)
{
    std::vector<Matrix> m;
    total = 0;
    for (int i = 0; i < layers; ++i)
        for (const auto& [out, in] : { std::pair { kQ, kHidden }, { kKv, kHidden }, { kKv, kHidden }, { kHidden, kQ },
                 { kMlp, kHidden }, { kMlp, kHidden }, { kHidden, kMlp } }) {
            Matrix a { out, in, total };
            total += (a.bytes() + 4095) / 4096 * 4096;
            m.push_back(a);
        }
    return m;
}

// Writes the file for `matrices`, `size` bytes.
void writeFile(const QString& path, const std::vector<Matrix>& matrices, int64_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    std::mt19937_64 gen(7);
    std::vector<uint64_t> block(1 << 17);
    // Random codes everywhere; scales and biases are bf16 and every 16-bit value of the
    // random words would do, but a few are NaN: small finite values keep the sums tidy.
    for (int64_t at = 0; at < size; at += int64_t(block.size() * 8)) {
        for (uint64_t& w : block)
            w = gen();
        const int64_t n = std::min<int64_t>(size - at, int64_t(block.size() * 8));
        if (f.write(reinterpret_cast<const char*>(block.data()), n) != n)
            throw std::runtime_error("cannot write " + path.toStdString());
    }
    f.close();
    // Scales and biases: overwrite with 0.01 and -0.5 as bf16.
    if (!f.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open " + path.toStdString());
    for (const Matrix& m : matrices) {
        const int64_t groups = m.out * (m.in / kGroup);
        std::vector<uint16_t> params(size_t(2 * groups), 0x3c24);
        std::fill(params.begin() + groups, params.end(), uint16_t(0xbf00));
        f.seek(m.offset + m.out * m.in);
        f.write(reinterpret_cast<const char*>(params.data()), int64_t(params.size() * 2));
    }
}

Linear quantised(const uint8_t* base, const Matrix& m)
{
    const int64_t groups = m.in / kGroup;
    const uint8_t* codes = base + m.offset;
    const uint8_t* scales = codes + m.out * m.in;
    Linear l = Linear::quantised({ DType::U32, { m.out, m.in / 4 }, codes }, { DType::BF16, { m.out, groups }, scales },
        { DType::BF16, { m.out, groups }, scales + 2 * m.out * groups }, 8, int(kGroup));
    return l;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int layers = 12, rounds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--layers") == 0)
            layers = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    int64_t size = 0;
    const std::vector<Matrix> matrices = layout(layers, size);
    const QString path = QDir::tempPath() + QStringLiteral("/tavik-bench-qwen3vl-products.bin");
    // The file holds as many layers as any run asked for; a run over fewer reads its start.
    if (QFileInfo(path).size() < size)
        writeFile(path, matrices, size);
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
    void* map = fd < 0 ? MAP_FAILED : ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (fd >= 0)
        ::close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + path.toStdString());
    const auto* base = static_cast<const uint8_t*>(map);

    std::vector<Layer> stack(static_cast<size_t>(layers));
    for (int i = 0; i < layers; ++i) {
        const Matrix* m = matrices.data() + 7 * i;
        Layer& l = stack[size_t(i)];
        l.q = quantised(base, m[0]);
        l.k = quantised(base, m[1]);
        l.v = quantised(base, m[2]);
        l.o = quantised(base, m[3]);
        l.gate = quantised(base, m[4]);
        l.up = quantised(base, m[5]);
        l.down = quantised(base, m[6]);
    }
    std::mt19937 gen(3);
    std::normal_distribution<float> normal;
    std::vector<float> x(kMlp), q(kQ), k(kKv), v(kKv), h(kHidden), gate(kMlp), up(kMlp);
    for (float& f : x)
        f = normal(gen);

    enum Kind { Qkv, O, GateUp, Down, Kinds };
    const char* names[Kinds] = { "q/k/v", "o", "gate/up", "down" };
    int64_t kindBytes[Kinds] = {};
    for (const Layer& l : stack) {
        kindBytes[Qkv] += int64_t(l.q.weightBytes() + l.k.weightBytes() + l.v.weightBytes());
        kindBytes[O] += int64_t(l.o.weightBytes());
        kindBytes[GateUp] += int64_t(l.gate.weightBytes() + l.up.weightBytes());
        kindBytes[Down] += int64_t(l.down.weightBytes());
    }
    const double totalBytes = double(kindBytes[Qkv] + kindBytes[O] + kindBytes[GateUp] + kindBytes[Down]);
    // Seconds of every call of each kind.
    std::vector<double> calls[Kinds];
    auto pass = [&] {
        for (const Layer& l : stack) {
            auto t = Clock::now();
            Linear::forwardShared({ { &l.q, q.data() }, { &l.k, k.data() }, { &l.v, v.data() } }, x.data());
            calls[Qkv].push_back(secondsSince(t));
            t = Clock::now();
            l.o.forward(x.data(), 1, h.data());
            calls[O].push_back(secondsSince(t));
            t = Clock::now();
            Linear::forwardShared({ { &l.gate, gate.data() }, { &l.up, up.data() } }, x.data());
            calls[GateUp].push_back(secondsSince(t));
            t = Clock::now();
            l.down.forward(x.data(), 1, h.data());
            calls[Down].push_back(secondsSince(t));
        }
    };
    auto& pool = ThreadPool::shared();
    std::printf("%d layers (%.2f GB of products a pass), %d threads, %d cores, load %s\n", layers, totalBytes / 1e9,
        pool.size(), ThreadPool::availableCores(), loadAverage().c_str());
    const double readBefore = weightReadBandwidth(path, 0, size).bestGBs;
    // The read maps the file again and unmaps it; in a virtual machine that may cost the
    // next pass over the weights a fault per page, which decoding never pays: two passes
    // warm the mapping.
    pass();
    pass();
    for (auto& c : calls)
        c.clear();
    const uint64_t loops0 = pool.loopsRun();
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r)
        pass();
    const double wall = secondsSince(start);
    const double loops = double(pool.loopsRun() - loops0) / (double(rounds) * layers);
    const double cores = (cpuSeconds() - cpu0) / wall;
    const double readAfter = weightReadBandwidth(path, 0, size).bestGBs;
    // The median call of each kind: a call that other programs on the machine held up says
    // nothing about the kernels.
    double layerSeconds = 0;
    std::printf("median GB/s per product:");
    for (int kind = 0; kind < Kinds; ++kind) {
        const double seconds = median(calls[kind]);
        layerSeconds += seconds;
        std::printf(" %s %.1f", names[kind], double(kindBytes[kind]) / layers / seconds / 1e9);
    }
    const double rate = totalBytes / layers / layerSeconds / 1e9;
    const double read = std::max(readBefore, readAfter);
    std::printf("\nproducts %.1f GB/s from the median calls (%.1f GB/s over the whole passes), %.0f%% of the read "
                "%.1f GB/s (before %.1f, after %.1f); %.1f loops a layer; %.1f cores used; load %s\n",
        rate, totalBytes * rounds / wall / 1e9, 100 * rate / read, read, readBefore, readAfter, loops, cores,
        loadAverage().c_str());
    ::munmap(map, size_t(size));
    return 0;
}
