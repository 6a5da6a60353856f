#pragma once

// What the model benchmarks share: a writer of checkpoints of random values with a real
// model's tensor names and shapes, the machine's read bandwidth over the mapped weights
// and its BLAS rate, a test image, and one timed run (vision tower, prompt pass, decoding)
// printed with the bound the read bandwidth puts on decoding.
//
// Every figure is printed next to the load average read at that moment: other programs
// sharing the machine explain slow figures, as does the "cores used" ratio (processor
// seconds over wall seconds, below the thread count when the cores are busy elsewhere).

#include "vlm/kernels/linear.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/runtime/user_input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace vlmbench {

using Clock = std::chrono::steady_clock;
using tavik::vlm::LMInput;
using tavik::vlm::RgbImage;
using tavik::vlm::TensorObserver;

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

// The resident memory now (the mapped weights touched so far count).
inline double rssGB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() < 2 ? 0 : double(parts[1].toLongLong()) * double(::sysconf(_SC_PAGESIZE)) / 1e9;
}

// Runs to make: the first argument, else 2 (the first also warms the caches).
inline int runCount(int argc, char** argv)
{
    return argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
}

// One tensor of the checkpoint. `live` < 1 keeps only that leading share of the tensor's
// bytes as data and leaves the rest a hole of the sparse file (reading it gives zeros):
// the stacked experts of a mixture beyond those a benchmark routes to.
struct Entry {
    std::string name;
    std::string dtype;
    std::vector<int64_t> shape;
    enum Fill { Packed, Scale, Bias, Dense, One, Zero } fill;
    float scale = 0; // Scale, Bias and Dense
    int bits = 4; // Bias: the midpoint of the quantised range
    double live = 1.0;
    int64_t bytes() const
    {
        int64_t n = 1;
        for (int64_t d : shape)
            n *= d;
        return n * (dtype == "U32" || dtype == "F32" ? 4 : 2);
    }
};

// Tensors of a checkpoint in file order.
class Checkpoint {
public:
    // An MLX affine-quantised layer: weight U32 [rows, cols * bits / 32], scales and biases
    // [rows, cols / group]; with `stack` > 0, `stack` such layers stacked on a first axis.
    void quantised(const std::string& prefix, int64_t rows, int64_t cols, int bits = 4, int group = 64,
        int64_t stack = 0, double live = 1.0)
    {
        // Uniform q in [0, 2^bits - 1] has a deviation of about 2^bits / sqrt(12); aim the
        // products at 1 / sqrt(cols).
        const float scale = float(std::sqrt(12.0) / (double(1 << bits) * std::sqrt(double(cols))));
        auto shape = [&](int64_t last) {
            return stack > 0 ? std::vector<int64_t> { stack, rows, last } : std::vector<int64_t> { rows, last };
        };
        m_entries.push_back({ prefix + ".weight", "U32", shape(cols * bits / 32), Entry::Packed, 0, bits, live });
        m_entries.push_back({ prefix + ".scales", "BF16", shape(cols / group), Entry::Scale, scale, bits, live });
        m_entries.push_back({ prefix + ".biases", "BF16", shape(cols / group), Entry::Bias, scale, bits, live });
    }
    void dense(const std::string& prefix, int64_t rows, int64_t cols, bool bias)
    {
        m_entries.push_back(
            { prefix + ".weight", "BF16", { rows, cols }, Entry::Dense, float(1.0 / std::sqrt(double(cols))) });
        if (bias)
            zeros(prefix + ".bias", { rows });
    }
    void tensor(const std::string& name, std::vector<int64_t> shape, float scale)
    {
        m_entries.push_back({ name, "BF16", std::move(shape), Entry::Dense, scale });
    }
    void norm(const std::string& prefix, int64_t dim, bool bias)
    {
        m_entries.push_back({ prefix + ".weight", "BF16", { dim }, Entry::One });
        if (bias)
            zeros(prefix + ".bias", { dim });
    }
    void zeros(const std::string& name, std::vector<int64_t> shape, const std::string& dtype = "BF16")
    {
        m_entries.push_back({ name, dtype, std::move(shape), Entry::Zero });
    }
    void ones(const std::string& name, std::vector<int64_t> shape)
    {
        m_entries.push_back({ name, "BF16", std::move(shape), Entry::One });
    }
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// Tensor layouts two benchmarks share.

// The Qwen3-VL vision tower as the qwen3_5 families ship it (no deepstack mergers), patch
// 16, a learned 48 x 48 position table.
inline void qwen3VisionTower(Checkpoint& c, int64_t hidden, int depth, int64_t mlp, int64_t outHidden)
{
    c.tensor("vision_tower.patch_embed.proj.weight", { hidden, 2, 16, 16, 3 }, 0.02f);
    c.zeros("vision_tower.patch_embed.proj.bias", { hidden });
    c.tensor("vision_tower.pos_embed.weight", { 2304, hidden }, 0.02f);
    for (int i = 0; i < depth; ++i) {
        const std::string p = "vision_tower.blocks." + std::to_string(i) + ".";
        c.norm(p + "norm1", hidden, true);
        c.norm(p + "norm2", hidden, true);
        c.dense(p + "attn.qkv", 3 * hidden, hidden, true);
        c.dense(p + "attn.proj", hidden, hidden, true);
        c.dense(p + "mlp.linear_fc1", mlp, hidden, true);
        c.dense(p + "mlp.linear_fc2", hidden, mlp, true);
    }
    c.norm("vision_tower.merger.norm", hidden, true);
    c.dense("vision_tower.merger.linear_fc1", 4 * hidden, 4 * hidden, true);
    c.dense("vision_tower.merger.linear_fc2", outHidden, 4 * hidden, true);
}

// Dimensions of a qwen3_5 hybrid decoder layer's mixer.
struct HybridMixer {
    int64_t hidden = 0, heads = 16, kvHeads = 4, headDim = 256;
    int64_t keyHeads = 16, valueHeads = 32, keyDim = 128, valueDim = 128;
};

// Norms and mixer of layer `p` ("language_model.model.layers.N."): a Gated DeltaNet, or
// gated attention when `full`.
inline void qwen35Mixer(Checkpoint& c, const std::string& p, bool full, const HybridMixer& m)
{
    c.norm(p + "input_layernorm", m.hidden, false);
    c.norm(p + "post_attention_layernorm", m.hidden, false);
    if (full) {
        c.quantised(p + "self_attn.q_proj", 2 * m.heads * m.headDim, m.hidden);
        c.quantised(p + "self_attn.k_proj", m.kvHeads * m.headDim, m.hidden);
        c.quantised(p + "self_attn.v_proj", m.kvHeads * m.headDim, m.hidden);
        c.quantised(p + "self_attn.o_proj", m.hidden, m.heads * m.headDim);
        c.norm(p + "self_attn.q_norm", m.headDim, false);
        c.norm(p + "self_attn.k_norm", m.headDim, false);
        return;
    }
    const int64_t keys = m.keyHeads * m.keyDim, values = m.valueHeads * m.valueDim;
    const std::string a = p + "linear_attn.";
    c.quantised(a + "in_proj_qkv", 2 * keys + values, m.hidden);
    c.quantised(a + "in_proj_z", values, m.hidden);
    c.quantised(a + "in_proj_b", m.valueHeads, m.hidden);
    c.quantised(a + "in_proj_a", m.valueHeads, m.hidden);
    c.quantised(a + "out_proj", m.hidden, values);
    c.tensor(a + "conv1d.weight", { 2 * keys + values, 4, 1 }, 0.5f);
    c.zeros(a + "dt_bias", { m.valueHeads });
    c.zeros(a + "A_log", { m.valueHeads }, "F32");
    c.ones(a + "norm.weight", { m.valueDim });
}

inline uint16_t bf16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return uint16_t((bits + 0x7fff + ((bits >> 16) & 1)) >> 16);
}

inline void writeJson(const QString& path, const QJsonObject& object)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(QJsonDocument(object).toJson());
}

// The checkpoint folder $TMPDIR/<name> (model.safetensors, config.json and
// preprocessor_config.json), written when it is not complete yet and reused after.
inline QString ensureCheckpoint(
    const QString& name, const Checkpoint& checkpoint, const QJsonObject& config, const QJsonObject& preprocessor)
{
    const QString dir = QDir::temp().filePath(name);
    if (QFile::exists(dir + "/complete"))
        return dir;
    QDir().mkpath(dir);
    std::printf("writing a random checkpoint to %s ...\n", qPrintable(dir));
    std::fflush(stdout);
    const auto start = Clock::now();
    const std::vector<Entry>& entries = checkpoint.entries();
    QJsonObject header { { "__metadata__", QJsonObject { { "format", "mlx" } } } };
    int64_t offset = 0, stored = 0;
    for (const Entry& e : entries) {
        QJsonArray shape;
        for (int64_t d : e.shape)
            shape.append(qint64(d));
        header.insert(QString::fromStdString(e.name),
            QJsonObject { { "dtype", QString::fromStdString(e.dtype) }, { "shape", shape },
                { "data_offsets", QJsonArray { qint64(offset), qint64(offset + e.bytes()) } } });
        offset += e.bytes();
    }
    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    while (json.size() % 8)
        json.append(' ');
    std::ofstream out((dir + "/model.safetensors").toStdString(), std::ios::binary | std::ios::trunc);
    const uint64_t length = uint64_t(json.size());
    out.write(reinterpret_cast<const char*>(&length), 8);
    out.write(json.constData(), json.size());

    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<char> buffer;
    for (const Entry& e : entries) {
        const int64_t kept
            = e.live >= 1.0 ? e.bytes() : std::min(e.bytes(), int64_t(double(e.bytes()) * e.live) & ~int64_t(7));
        buffer.resize(size_t(kept));
        uint16_t* half = reinterpret_cast<uint16_t*>(buffer.data());
        const size_t halves = buffer.size() / 2;
        switch (e.fill) {
        case Entry::Packed: {
            uint64_t* words = reinterpret_cast<uint64_t*>(buffer.data());
            for (size_t i = 0; i < buffer.size() / 8; ++i)
                words[i] = next();
            break;
        }
        case Entry::Scale:
            std::fill(half, half + halves, bf16(e.scale));
            break;
        case Entry::Bias:
            std::fill(half, half + halves, bf16(-0.5f * float((1 << e.bits) - 1) * e.scale));
            break;
        case Entry::Dense:
            for (size_t i = 0; i < halves; ++i)
                half[i] = bf16(e.scale * 1.7f * (float(next() >> 40) / float(1 << 24) * 2.0f - 1.0f));
            break;
        case Entry::One:
            std::fill(half, half + halves, bf16(1.0f));
            break;
        case Entry::Zero:
            std::fill(buffer.begin(), buffer.end(), 0);
            break;
        }
        out.write(buffer.data(), std::streamsize(buffer.size()));
        if (kept < e.bytes())
            out.seekp(e.bytes() - kept, std::ios::cur);
        stored += kept;
    }
    out.close();
    // The file ends at its full length even when its last tensor ends in a hole.
    if (::truncate((dir + "/model.safetensors").toLocal8Bit().constData(), off_t(8 + json.size() + offset)) != 0)
        throw std::runtime_error("cannot size the checkpoint");
    writeJson(dir + "/config.json", config);
    writeJson(dir + "/preprocessor_config.json", preprocessor);
    QFile(dir + "/complete").open(QIODevice::WriteOnly);
    std::printf(
        "  %.1f GB (%.1f GB of data) in %.0f s\n", double(offset) / 1e9, double(stored) / 1e9, secondsSince(start));
    return dir;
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

// Read bandwidth over all threads of the pool, as a decoding step streams through the
// weights: each thread sums its share of bytes [offset, offset + length) of the mapped
// checkpoint file. Best of five passes (the first also brings the file into memory).
inline double weightReadBandwidthGBs(const QString& file, int64_t offset, int64_t length)
{
    const int fd = ::open(file.toLocal8Bit().constData(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.toStdString());
    const int64_t size = QFileInfo(file).size();
    void* map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + file.toStdString());
    const int64_t first = (offset + 63) & ~int64_t(63);
    const size_t words = size_t(std::min(length, size - first) / 64) * 8;
    const uint64_t* a = reinterpret_cast<const uint64_t*>(static_cast<const char*>(map) + first);
    auto& pool = tavik::vlm::kernels::ThreadPool::shared();
    const int64_t chunks = 1024;
    std::vector<uint64_t> sums(static_cast<size_t>(chunks));
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        pool.parallelFor(chunks, 1, [&](int64_t c0, int64_t c1) {
            const size_t per = words / size_t(chunks) / 8 * 8;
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
        best = std::max(best, double(words / size_t(chunks) / 8 * 8 * size_t(chunks) * 8) / secondsSince(start) / 1e9);
    }
    ::munmap(map, size_t(size));
    uint64_t total = 0;
    for (uint64_t s : sums)
        total += s;
    if (total == 42)
        std::printf(" ");
    return best;
}

// Single-precision product rate of BLAS tiles on the pool (the kernels' own path).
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

inline RgbImage testImage(int width, int height)
{
    RgbImage image { width, height, std::vector<uint8_t>(size_t(width) * height * 3) };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                image.rgb[(size_t(y) * width + x) * 3 + c] = uint8_t((x * (c + 1) + y * (3 - c)) ^ (x * y >> 6));
    return image;
}

// The machine figures the runs are judged against.
struct Machine {
    double readGBs = 0;
    double gflops = 0;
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
    m.readGBs = weightReadBandwidthGBs(weightsFile, offset, length);
    m.gflops = blasGflops();
    std::printf("read bandwidth over %.2f GB of the mapped weights %.1f GB/s, BLAS sgemm %.0f GFLOP/s (load %s)\n",
        double(length) / 1e9, m.readGBs, m.gflops, loadAverage().c_str());
    std::fflush(stdout);
    return m;
}

// What one run does: the prompt pass of `input` (showing its tensors to the observer,
// which sees "vision_output" when the tower is done and "text_embeds" when the decoder
// starts), then one decoding step.
struct Steps {
    std::function<LMInput()> prepare;
    std::function<std::vector<float>(const LMInput&, const TensorObserver*)> prompt;
    std::function<std::vector<float>(int32_t)> next;
};

// Cost model of one run: floating-point work of the tower and the prompt pass for the
// prepared input, and bytes a decoding step reads at a given sequence length (weights
// and caches).
struct Costs {
    std::function<double(const LMInput&)> visionFlops;
    std::function<double(const LMInput&)> promptFlops;
    std::function<double(double sequence)> stepBytes;
};

struct RunFigures {
    double prepare = 0, vision = 0, prompt = 0, decodeRate = 0, stepGB = 0, boundRate = 0, total = 0;
    int64_t tokens = 0;
};

inline RunFigures timedRun(const std::string& title, const Steps& steps, const Costs& costs, const Machine& machine,
    const QString& weightsFile, int decodeTokens = 100)
{
    const std::string loadBefore = loadAverage();
    const auto start = Clock::now();
    const LMInput input = steps.prepare();
    RunFigures f;
    f.prepare = secondsSince(start);
    Clock::time_point visionEnd, textStart;
    double visionCpuEnd = 0, textCpuStart = 0;
    const TensorObserver observer = [&](const std::string& name, const float*, int64_t, int64_t) {
        if (name == "vision_output") {
            visionEnd = Clock::now();
            visionCpuEnd = cpuSeconds();
        }
        if (name == "text_embeds") {
            textStart = Clock::now();
            textCpuStart = cpuSeconds();
        }
    };
    const double visionCpuStart = cpuSeconds();
    const auto visionStart = Clock::now();
    std::vector<float> logits = steps.prompt(input, &observer);
    f.vision = std::chrono::duration<double>(visionEnd - visionStart).count();
    f.prompt = secondsSince(textStart);
    const double promptCpu = cpuSeconds() - textCpuStart;

    const double decodeCpuStart = cpuSeconds();
    const auto decodeStart = Clock::now();
    for (int i = 0; i < decodeTokens; ++i) {
        const int32_t token = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
        logits = steps.next(token);
    }
    const double decode = secondsSince(decodeStart);
    const double decodeCpu = cpuSeconds() - decodeCpuStart;
    f.total = secondsSince(start);
    f.tokens = int64_t(input.tokens.size());
    f.decodeRate = decodeTokens / decode;
    // The caches grow while decoding: the step at the middle is the average one.
    f.stepGB = costs.stepBytes(double(f.tokens) + decodeTokens / 2.0) / 1e9;
    f.boundRate = machine.readGBs / f.stepGB;
    const double vFlops = costs.visionFlops(input), pFlops = costs.promptFlops(input);
    const int threads = tavik::vlm::kernels::ThreadPool::shared().size();

    std::printf("\n%s: %lld prompt tokens, %d threads (load before %s, after %s)\n", title.c_str(),
        static_cast<long long>(f.tokens), threads, loadBefore.c_str(), loadAverage().c_str());
    std::printf("  preprocessing  %6.2f s\n", f.prepare);
    std::printf("  vision tower   %6.2f s  (%.2f TFLOP, %.0f GFLOP/s, %.0f%% of BLAS; %.1f cores used)\n", f.vision,
        vFlops / 1e12, vFlops / f.vision / 1e9, 100 * vFlops / f.vision / 1e9 / machine.gflops,
        (visionCpuEnd - visionCpuStart) / f.vision);
    std::printf(
        "  prompt pass    %6.2f s  %.0f tokens/s  (%.2f TFLOP, %.0f GFLOP/s, %.0f%% of BLAS; %.1f cores used)\n",
        f.prompt, double(f.tokens) / f.prompt, pFlops / 1e12, pFlops / f.prompt / 1e9,
        100 * pFlops / f.prompt / 1e9 / machine.gflops, promptCpu / f.prompt);
    std::printf("  decode         %6.2f s  %.2f tokens/s over %d tokens  (%.3f GB a step with the caches, %.1f GB/s, "
                "%.0f%% of the read bound %.2f tokens/s; %.1f cores used)\n",
        decode, f.decodeRate, decodeTokens, f.stepGB, f.decodeRate * f.stepGB, 100 * f.decodeRate / f.boundRate,
        f.boundRate, decodeCpu / decode);
    std::printf("  image to a %d-token answer %.1f s; peak resident memory %.2f GB (weights file %.2f GB)\n",
        decodeTokens, f.total, peakRssGB(), double(QFileInfo(weightsFile).size()) / 1e9);
    std::fflush(stdout);
    return f;
}

} // namespace vlmbench
