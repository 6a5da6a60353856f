// Speed and memory of the qwen3_vl model code with the shapes of Qwen3-VL-4B-Instruct-8bit.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for a 1024 x 1024 and a 1024 x 768 image prints the seconds of the
// vision tower, of the prompt pass (and its tokens per second), the decoding rate over 100
// tokens (decode steps only) and the peak resident memory, next to the rate at which all
// threads read the mapped weights (the bound of decoding) and the BLAS product rate. Each
// phase prints the cores it really got (processor time / wall time), and each image the
// load average, since other processes may share the machine. Then 20 more tokens are
// decoded while `--load N` (default 8, 0 for none) other threads keep the processors busy.
//
// Options: --int8 (int8 products on VNNI), --only 1024x1024, --load N. TAVIK_VLM_ISA=avx2
// (or portable, avx512, vnni) lowers the kernels; run under `taskset -c 0,1` for two cores.

#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/classifier/prompt.h"
#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/qwen3vl/qwen3vl_model.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavik::vlm;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor seconds this process has used so far (all threads).
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssGB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / (1024.0 * 1024.0);
}

// Text model and vision tower of Qwen3-VL-4B-Instruct.
constexpr int kHidden = 2560, kLayers = 36, kHeads = 32, kKvHeads = 8, kHeadDim = 128, kMlp = 9728, kVocab = 151936;
constexpr int kVHidden = 1024, kVDepth = 24, kVHeads = 16, kVMlp = 4096, kVPositions = 2304;
constexpr int kGroup = 64, kBits = 8;

struct Entry {
    std::string name;
    std::string dtype;
    std::vector<int64_t> shape;
    enum Fill { Packed, Scale, Bias, Dense, One, Zero } fill;
    float scale = 0; // for Scale and Dense
    int64_t bytes() const
    {
        int64_t n = 1;
        for (int64_t d : shape)
            n *= d;
        return n * (dtype == "U32" || dtype == "F32" ? 4 : 2);
    }
};

void addQuantised(std::vector<Entry>& out, const std::string& prefix, int64_t rows, int64_t cols)
{
    // Uniform q in [0, 255] has a standard deviation of about 74; aim for 1 / sqrt(cols).
    const float scale = float(1.0 / (74.0 * std::sqrt(double(cols))));
    out.push_back({ prefix + ".weight", "U32", { rows, cols * kBits / 32 }, Entry::Packed });
    out.push_back({ prefix + ".scales", "BF16", { rows, cols / kGroup }, Entry::Scale, scale });
    out.push_back({ prefix + ".biases", "BF16", { rows, cols / kGroup }, Entry::Bias, scale });
}

void addDense(std::vector<Entry>& out, const std::string& prefix, int64_t rows, int64_t cols, bool bias)
{
    out.push_back({ prefix + ".weight", "BF16", { rows, cols }, Entry::Dense, float(1.0 / std::sqrt(double(cols))) });
    if (bias)
        out.push_back({ prefix + ".bias", "BF16", { rows }, Entry::Zero });
}

void addNorm(std::vector<Entry>& out, const std::string& prefix, int64_t dim, bool bias)
{
    out.push_back({ prefix + ".weight", "BF16", { dim }, Entry::One });
    if (bias)
        out.push_back({ prefix + ".bias", "BF16", { dim }, Entry::Zero });
}

std::vector<Entry> checkpointEntries()
{
    std::vector<Entry> e;
    addQuantised(e, "language_model.model.embed_tokens", kVocab, kHidden);
    for (int i = 0; i < kLayers; ++i) {
        const std::string p = "language_model.model.layers." + std::to_string(i) + ".";
        addNorm(e, p + "input_layernorm", kHidden, false);
        addNorm(e, p + "post_attention_layernorm", kHidden, false);
        addNorm(e, p + "self_attn.q_norm", kHeadDim, false);
        addNorm(e, p + "self_attn.k_norm", kHeadDim, false);
        addQuantised(e, p + "self_attn.q_proj", kHeads * kHeadDim, kHidden);
        addQuantised(e, p + "self_attn.k_proj", kKvHeads * kHeadDim, kHidden);
        addQuantised(e, p + "self_attn.v_proj", kKvHeads * kHeadDim, kHidden);
        addQuantised(e, p + "self_attn.o_proj", kHidden, kHeads * kHeadDim);
        addQuantised(e, p + "mlp.gate_proj", kMlp, kHidden);
        addQuantised(e, p + "mlp.up_proj", kMlp, kHidden);
        addQuantised(e, p + "mlp.down_proj", kHidden, kMlp);
    }
    addNorm(e, "language_model.model.norm", kHidden, false);

    e.push_back({ "vision_tower.patch_embed.proj.weight", "BF16", { kVHidden, 2, 16, 16, 3 }, Entry::Dense, 0.02f });
    e.push_back({ "vision_tower.patch_embed.proj.bias", "BF16", { kVHidden }, Entry::Zero });
    e.push_back({ "vision_tower.pos_embed.weight", "BF16", { kVPositions, kVHidden }, Entry::Dense, 0.02f });
    for (int i = 0; i < kVDepth; ++i) {
        const std::string p = "vision_tower.blocks." + std::to_string(i) + ".";
        addNorm(e, p + "norm1", kVHidden, true);
        addNorm(e, p + "norm2", kVHidden, true);
        addDense(e, p + "attn.qkv", 3 * kVHidden, kVHidden, true);
        addDense(e, p + "attn.proj", kVHidden, kVHidden, true);
        addDense(e, p + "mlp.linear_fc1", kVMlp, kVHidden, true);
        addDense(e, p + "mlp.linear_fc2", kVHidden, kVMlp, true);
    }
    const int grouped = kVHidden * 4;
    auto merger = [&](const std::string& p, int64_t normDim) {
        addNorm(e, p + ".norm", normDim, true);
        addDense(e, p + ".linear_fc1", grouped, grouped, true);
        addDense(e, p + ".linear_fc2", kHidden, grouped, true);
    };
    merger("vision_tower.merger", kVHidden);
    for (int j = 0; j < 3; ++j)
        merger("vision_tower.deepstack_merger_list." + std::to_string(j), grouped);
    return e;
}

uint16_t bf16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return uint16_t((bits + 0x7fff + ((bits >> 16) & 1)) >> 16);
}

void writeJson(const QString& path, const QJsonObject& object)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(QJsonDocument(object).toJson());
}

QJsonObject modelConfig()
{
    const QJsonObject text { { "model_type", "qwen3_vl_text" }, { "hidden_size", kHidden },
        { "num_hidden_layers", kLayers }, { "num_attention_heads", kHeads }, { "num_key_value_heads", kKvHeads },
        { "head_dim", kHeadDim }, { "intermediate_size", kMlp }, { "vocab_size", kVocab }, { "rms_norm_eps", 1e-6 },
        { "rope_theta", 5000000.0 }, { "tie_word_embeddings", true }, { "eos_token_id", 151645 },
        { "rope_scaling",
            QJsonObject { { "mrope_interleaved", true }, { "mrope_section", QJsonArray { 24, 20, 20 } },
                { "rope_type", "default" } } } };
    const QJsonObject vision { { "model_type", "qwen3_vl" }, { "depth", kVDepth }, { "hidden_size", kVHidden },
        { "num_heads", kVHeads }, { "intermediate_size", kVMlp }, { "out_hidden_size", kHidden }, { "patch_size", 16 },
        { "spatial_merge_size", 2 }, { "temporal_patch_size", 2 }, { "in_channels", 3 },
        { "num_position_embeddings", kVPositions }, { "hidden_act", "gelu_pytorch_tanh" },
        { "deepstack_visual_indexes", QJsonArray { 5, 11, 17 } } };
    const QJsonObject quant { { "group_size", kGroup }, { "bits", kBits } };
    return QJsonObject { { "model_type", "qwen3_vl" }, { "text_config", text }, { "vision_config", vision },
        { "tie_word_embeddings", true }, { "image_token_id", 151655 }, { "vision_start_token_id", 151652 },
        { "vision_end_token_id", 151653 }, { "quantization", quant }, { "quantization_config", quant } };
}

// The checkpoint folder, written when it is not there yet.
QString ensureCheckpoint()
{
    const QString dir = QDir::temp().filePath(QStringLiteral("tavik-bench-qwen3vl-4b-8bit"));
    if (QFile::exists(dir + "/complete"))
        return dir;
    QDir().mkpath(dir);
    std::printf("writing a random checkpoint to %s ...\n", qPrintable(dir));
    std::fflush(stdout);
    const auto start = Clock::now();
    const std::vector<Entry> entries = checkpointEntries();
    QJsonObject header { { "__metadata__", QJsonObject { { "format", "mlx" } } } };
    int64_t offset = 0;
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
    std::ofstream out((dir + "/model.safetensors").toStdString(), std::ios::binary);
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
        buffer.resize(size_t(e.bytes()));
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
            std::fill(half, half + halves, bf16(-127.5f * e.scale));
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
    }
    out.close();
    writeJson(dir + "/config.json", modelConfig());
    writeJson(dir + "/preprocessor_config.json",
        QJsonObject { { "size", QJsonObject { { "shortest_edge", 65536 }, { "longest_edge", 16777216 } } },
            { "patch_size", 16 }, { "temporal_patch_size", 2 }, { "merge_size", 2 },
            { "image_mean", QJsonArray { 0.5, 0.5, 0.5 } }, { "image_std", QJsonArray { 0.5, 0.5, 0.5 } } });
    QFile(dir + "/complete").open(QIODevice::WriteOnly);
    std::printf("  %.1f GB in %.0f s\n", double(offset) / 1e9, secondsSince(start));
    return dir;
}

std::string loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    return f.readAll().split(' ').mid(0, 3).join(' ').toStdString();
}

// The rate at which all threads of the pool read the mapped weights file, the way decoding
// reads them (the pages are in the page cache once the checkpoint was written or read).
double readBandwidthGBs(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    if (fd < 0)
        return 0;
    const size_t bytes = size_t(QFileInfo(file).size());
    void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return 0;
    const auto* words = static_cast<const uint64_t*>(map);
    const size_t count = bytes / 8;
    const int64_t chunks = 4096;
    auto& pool = kernels::ThreadPool::shared();
    std::atomic<uint64_t> sink { 0 };
    double best = 0;
    for (int run = 0; run < 4; ++run) {
        const auto start = Clock::now();
        pool.parallelFor(chunks, 1, [&](int64_t c0, int64_t c1) {
            const size_t begin = count * size_t(c0) / chunks, end = count * size_t(c1) / chunks;
            uint64_t a = 0, b = 0, c = 0, d = 0;
            size_t i = begin;
            for (; i + 4 <= end; i += 4) {
                a += words[i];
                b ^= words[i + 1];
                c += words[i + 2];
                d ^= words[i + 3];
            }
            sink += a + b + c + d;
        });
        // The first pass also maps the pages in; the later ones are the steady rate.
        if (run > 0)
            best = std::max(best, double(bytes) / secondsSince(start) / 1e9);
    }
    ::munmap(map, bytes);
    return sink.load() == 42 ? best + 1e-9 : best;
}

// Threads that keep processors busy while they run (the other load of a shared machine).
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

// Single-precision product rate of BLAS tiles on the pool (the kernels' own path).
double blasGflops()
{
    const int64_t n = 2048;
    std::vector<float> x(size_t(n * n), 0.5f), w(size_t(n * n), 0.25f), y(size_t(n * n));
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        kernels::matMulTransposed(x.data(), w.data(), n, n, n, y.data());
        best = std::max(best, 2.0 * double(n) * n * n / secondsSince(start) / 1e9);
    }
    return best;
}

RgbImage testImage(int width, int height)
{
    RgbImage image { width, height, std::vector<uint8_t>(size_t(width) * height * 3) };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                image.rgb[(size_t(y) * width + x) * 3 + c] = uint8_t((x * (c + 1) + y * (3 - c)) ^ (x * y >> 6));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool int8 = args.contains(QStringLiteral("--int8"));
    int loadThreads = 8;
    QString only;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--load"))
            loadThreads = args[i + 1].toInt();
        if (args[i] == QStringLiteral("--only"))
            only = args[i + 1];
    }
    kernels::setInt8Activations(int8);
    const int threads = kernels::ThreadPool::shared().size();
    std::printf("qwen3_vl benchmark, Qwen3-VL-4B-Instruct-8bit shapes, %d threads, kernels %s (processor has %s), "
                "int8 products %s\n",
        threads, kernels::isaName(kernels::activeIsa()), kernels::isaName(kernels::detectedIsa()),
        kernels::int8Activations() && kernels::activeIsa() == kernels::Isa::Avx512Vnni ? "on" : "off");
    std::fflush(stdout);
    const QString dir = ensureCheckpoint();

    const double bandwidth = readBandwidthGBs(dir + "/model.safetensors");
    const double gflops = blasGflops();
    std::printf("weights read by %d threads %.1f GB/s, BLAS sgemm %.0f GFLOP/s (load average %s)\n", threads, bandwidth,
        gflops, loadAverage().c_str());
    std::fflush(stdout);

    const auto loadStart = Clock::now();
    ModelConfig config = ModelConfig::load(dir);
    auto weights = Weights::openDirectory(dir, config);
    auto model = Qwen3VLModel::create(config, weights);
    QFile preFile(dir + "/preprocessor_config.json");
    preFile.open(QIODevice::ReadOnly);
    const PreprocessorConfig pre = PreprocessorConfig::fromJson(QJsonDocument::fromJson(preFile.readAll()).object());
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    Qwen3VLProcessor processor(model->config(), pre, tokenizer);
    const double decodeGB = double(model->text().decodeBytes()) / 1e9;
    std::printf("model set up in %.1f s; weights read per decoded token %.2f GB; decode bound %.2f tokens/s\n",
        secondsSince(loadStart), decodeGB, bandwidth / decodeGB);

    for (const auto& [width, height] : { std::pair { 1024, 1024 }, std::pair { 1024, 768 } }) {
        if (!only.isEmpty() && only != QStringLiteral("%1x%2").arg(width).arg(height))
            continue;
        const auto start = Clock::now();
        const LMInput input
            = processor.prepare(UserInput { ClassifierPrompt::prompt(), testImage(width, height), QSize(1024, 1024) });
        const double prepare = secondsSince(start);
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
        std::vector<float> logits = model->runPrompt(input, {}, &observer, false);
        const double vision = std::chrono::duration<double>(visionEnd - visionStart).count();
        const double prompt = secondsSince(textStart);
        const double promptCpu = cpuSeconds() - textCpuStart;

        const double decodeCpuStart = cpuSeconds();
        const auto decodeStart = Clock::now();
        const int decodeTokens = 100;
        for (int i = 0; i < decodeTokens; ++i) {
            const int32_t token = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
            logits = model->next(token);
        }
        const double decode = secondsSince(decodeStart);
        const double decodeCpu = cpuSeconds() - decodeCpuStart;
        const double total = secondsSince(start);
        const std::string quietLoad = loadAverage();

        // The same decoding while other threads keep every processor busy.
        double loadedRate = 0, loadedCores = 0;
        const int loadedTokens = 20;
        if (loadThreads > 0) {
            BusyThreads busy(loadThreads);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double cpu0 = cpuSeconds();
            const auto t0 = Clock::now();
            for (int i = 0; i < loadedTokens; ++i) {
                const int32_t token = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
                logits = model->next(token);
            }
            const double wall = secondsSince(t0);
            loadedRate = loadedTokens / wall;
            // The busy threads count in this process's processor time too: only the pool's share.
            loadedCores = (cpuSeconds() - cpu0) / wall;
        }

        const int64_t imageTokens = std::count(input.tokens.begin(), input.tokens.end(), 151655);
        const double tokens = double(input.tokens.size());
        const int64_t patches = imageTokens * 4;
        // Matrix-product work: weights x 2 per token, plus attention (QK and PV).
        const double textFlops = 2.0 * tokens * 36 * (2560.0 * 4096 * 2 + 2560.0 * 1024 * 2 + 3 * 2560.0 * 9728)
            + 36 * 4.0 * tokens * tokens / 2 * 4096 + 2.0 * 2560 * 151936;
        const double visionFlops = 2.0 * patches * 24 * (1024.0 * 3072 + 1024.0 * 1024 + 2 * 1024.0 * 4096)
            + 24 * 4.0 * double(patches) * patches * 1024 + 4 * 2.0 * imageTokens * (4096.0 * 4096 + 4096.0 * 2560)
            + 2.0 * patches * 1024 * 768;
        const double decodeRate = decodeTokens / decode;
        // Each step also reads the whole float32 key-value cache (on average half-way through).
        const double cacheGB = 36.0 * 2 * 1024 * 4 * (tokens + decodeTokens / 2.0) / 1e9;
        const double stepGB = decodeGB + cacheGB;
        std::printf("\n%d x %d image: %lld image tokens, %lld prompt tokens\n", width, height,
            static_cast<long long>(imageTokens), static_cast<long long>(input.tokens.size()));
        std::printf("  preprocessing  %6.2f s\n", prepare);
        // Cores used = processor seconds / wall seconds: below the thread count when other
        // processes share the machine, which then explains slow figures.
        std::printf("  vision tower   %6.2f s  (%.2f TFLOP, %.0f GFLOP/s, %.0f%% of BLAS; %.1f cores used)\n", vision,
            visionFlops / 1e12, visionFlops / vision / 1e9, 100 * visionFlops / vision / 1e9 / gflops,
            (visionCpuEnd - visionCpuStart) / vision);
        std::printf(
            "  prompt pass    %6.2f s  %.0f tokens/s  (%.2f TFLOP, %.0f GFLOP/s, %.0f%% of BLAS; %.1f cores used)\n",
            prompt, tokens / prompt, textFlops / 1e12, textFlops / prompt / 1e9,
            100 * textFlops / prompt / 1e9 / gflops, promptCpu / prompt);
        std::printf(
            "  decode         %6.2f s  %.2f tokens/s over %d tokens  (%.2f GB a step with the cache, %.1f GB/s, "
            "%.0f%% of the bound; %.1f cores used)\n",
            decode, decodeRate, decodeTokens, stepGB, decodeRate * stepGB, 100 * decodeRate * stepGB / bandwidth,
            decodeCpu / decode);
        std::printf("  start to a %d-token answer %.1f s; peak resident memory %.2f GB (weights %.2f GB); load "
                    "average %s\n",
            decodeTokens, total, peakRssGB(), double(QFileInfo(dir + "/model.safetensors").size()) / 1e9,
            quietLoad.c_str());
        if (loadThreads > 0)
            std::printf("  decode beside %d busy threads: %.2f tokens/s over %d tokens (%.0f%% of the quiet rate; "
                        "%.1f cores used by the process, busy threads included)\n",
                loadThreads, loadedRate, loadedTokens, 100 * loadedRate / decodeRate, loadedCores);
        std::fflush(stdout);
    }
    return 0;
}
