// Speed and memory of the gemma3 model code with the shapes of gemma-3-4b-it-qat-4bit.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for one image prints the seconds of the vision tower, of the prompt
// pass (and its tokens per second), the decoding rate over 100 tokens and the peak
// resident memory, next to the machine's read bandwidth measured in the same run and the
// decode rate it bounds. Run it under `taskset -c 0,1` for the two-core figures.

#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/classifier/prompt.h"
#include "vlm/gemma3/gemma3_model.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/quant_kernels.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QCoreApplication>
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
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace tavik::vlm;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

// gemma-3-4b-it: text model, SigLIP tower and projector.
constexpr int kHidden = 2560, kLayers = 34, kHeads = 8, kKvHeads = 4, kHeadDim = 256, kMlp = 10240, kVocab = 262208;
constexpr int kVHidden = 1152, kVLayers = 27, kVHeads = 16, kVMlp = 4304, kPatch = 14, kImage = 896;
constexpr int kPositions = (kImage / kPatch) * (kImage / kPatch);
constexpr int kGroup = 64, kBits = 4;
constexpr int32_t kImageToken = 262144;

struct Entry {
    std::string name;
    std::string dtype;
    std::vector<int64_t> shape;
    enum Fill { Packed, Scale, Bias, Dense, Zero } fill;
    float scale = 0;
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
    // Uniform q in [0, 15] has a standard deviation of about 4.6; aim for 1 / sqrt(cols).
    const float scale = float(1.0 / (4.6 * std::sqrt(double(cols))));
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

// Gemma norms scale by (1 + w): zeros are unit norms.
void addNorm(std::vector<Entry>& out, const std::string& prefix, int64_t dim, bool bias)
{
    out.push_back({ prefix + ".weight", "BF16", { dim }, Entry::Zero });
    if (bias)
        out.push_back({ prefix + ".bias", "BF16", { dim }, Entry::Zero });
}

std::vector<Entry> checkpointEntries()
{
    std::vector<Entry> e;
    addQuantised(e, "language_model.model.embed_tokens", kVocab, kHidden);
    addQuantised(e, "language_model.lm_head", kVocab, kHidden);
    for (int i = 0; i < kLayers; ++i) {
        const std::string p = "language_model.model.layers." + std::to_string(i) + ".";
        for (const char* norm : { "input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                 "post_feedforward_layernorm" })
            addNorm(e, p + norm, kHidden, false);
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

    const std::string v = "vision_tower.vision_model.";
    e.push_back(
        { v + "embeddings.patch_embedding.weight", "BF16", { kVHidden, kPatch, kPatch, 3 }, Entry::Dense, 0.02f });
    e.push_back({ v + "embeddings.patch_embedding.bias", "BF16", { kVHidden }, Entry::Zero });
    e.push_back({ v + "embeddings.position_embedding.weight", "BF16", { kPositions, kVHidden }, Entry::Dense, 0.02f });
    for (int i = 0; i < kVLayers; ++i) {
        const std::string p = v + "encoder.layers." + std::to_string(i) + ".";
        addNorm(e, p + "layer_norm1", kVHidden, true);
        addNorm(e, p + "layer_norm2", kVHidden, true);
        for (const char* proj : { "q_proj", "k_proj", "v_proj", "out_proj" })
            addDense(e, p + "self_attn." + proj, kVHidden, kVHidden, true);
        addDense(e, p + "mlp.fc1", kVMlp, kVHidden, true);
        addDense(e, p + "mlp.fc2", kVHidden, kVMlp, true);
    }
    addNorm(e, v + "post_layernorm", kVHidden, true);
    addNorm(e, "multi_modal_projector.mm_soft_emb_norm", kVHidden, false);
    e.push_back({ "multi_modal_projector.mm_input_projection_weight", "BF16", { kVHidden, kHidden }, Entry::Dense,
        float(1.0 / std::sqrt(double(kVHidden))) });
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

// As sparse as the real config.json: the rest are the family's defaults.
QJsonObject modelConfig()
{
    const QJsonObject text { { "model_type", "gemma3_text" }, { "hidden_size", kHidden },
        { "num_hidden_layers", kLayers }, { "intermediate_size", kMlp }, { "sliding_window", 1024 },
        { "rope_scaling", QJsonObject { { "factor", 8.0 }, { "rope_type", "linear" } } } };
    const QJsonObject vision { { "model_type", "siglip_vision_model" }, { "hidden_size", kVHidden },
        { "image_size", kImage }, { "intermediate_size", kVMlp }, { "num_attention_heads", kVHeads },
        { "num_hidden_layers", kVLayers }, { "patch_size", kPatch }, { "vision_use_head", false } };
    const QJsonObject quant { { "group_size", kGroup }, { "bits", kBits } };
    return QJsonObject { { "model_type", "gemma3" }, { "text_config", text }, { "vision_config", vision },
        { "boi_token_index", 255999 }, { "eoi_token_index", 256000 }, { "image_token_index", kImageToken },
        { "mm_tokens_per_image", 256 }, { "eos_token_id", QJsonArray { 1, 106 } }, { "quantization", quant },
        { "quantization_config", quant } };
}

QString ensureCheckpoint()
{
    const QString dir = QDir::temp().filePath(QStringLiteral("tavik-bench-gemma3-4b-4bit"));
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
            std::fill(half, half + halves, bf16(-7.5f * e.scale));
            break;
        case Entry::Dense:
            for (size_t i = 0; i < halves; ++i)
                half[i] = bf16(e.scale * 1.7f * (float(next() >> 40) / float(1 << 24) * 2.0f - 1.0f));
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
        QJsonObject { { "size", QJsonObject { { "height", kImage }, { "width", kImage } } }, { "resample", 2 },
            { "rescale_factor", 1.0 / 255 }, { "image_mean", QJsonArray { 0.5, 0.5, 0.5 } },
            { "image_std", QJsonArray { 0.5, 0.5, 0.5 } } });
    QFile(dir + "/complete").open(QIODevice::WriteOnly);
    std::printf("  %.1f GB in %.0f s\n", double(offset) / 1e9, secondsSince(start));
    return dir;
}

// Read bandwidth over all threads of the pool: each sums its share of a 1 GiB buffer,
// as a decoding step streams through the weights.
double readBandwidthGBs()
{
    const size_t words = (size_t(1) << 30) / 8;
    std::vector<uint64_t> a(words);
    for (size_t i = 0; i < words; ++i)
        a[i] = i;
    auto& pool = kernels::ThreadPool::shared();
    const int64_t chunks = 256;
    std::vector<uint64_t> sums(static_cast<size_t>(chunks));
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        pool.parallelFor(chunks, 1, [&](int64_t c0, int64_t c1) {
            const size_t per = words / size_t(chunks);
            for (int64_t c = c0; c < c1; ++c) {
                const uint64_t* p = a.data() + size_t(c) * per;
                uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (size_t i = 0; i < per; i += 4) {
                    s0 += p[i];
                    s1 += p[i + 1];
                    s2 += p[i + 2];
                    s3 += p[i + 3];
                }
                sums[size_t(c)] = s0 + s1 + s2 + s3;
            }
        });
        best = std::max(best, double(words * 8) / secondsSince(start) / 1e9);
    }
    uint64_t total = 0;
    for (uint64_t s : sums)
        total += s;
    if (total == 42)
        std::printf(" ");
    return best;
}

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
    const int threads = kernels::ThreadPool::shared().size();
    std::printf("gemma3 benchmark, gemma-3-4b-it-qat-4bit shapes, %d threads, AVX2 %s\n", threads,
        kernels::avx2Available() ? "yes" : "no");
    std::fflush(stdout);
    const QString dir = ensureCheckpoint();

    const double bandwidth = readBandwidthGBs();
    const double gflops = blasGflops();
    std::printf("read bandwidth %.1f GB/s, BLAS sgemm %.0f GFLOP/s\n", bandwidth, gflops);
    std::fflush(stdout);

    const auto loadStart = Clock::now();
    ModelConfig config = ModelConfig::load(dir);
    auto weights = Weights::openDirectory(dir, config);
    auto model = Gemma3Model::create(config, weights);
    QFile preFile(dir + "/preprocessor_config.json");
    preFile.open(QIODevice::ReadOnly);
    const Gemma3PreprocessorConfig pre
        = Gemma3PreprocessorConfig::fromJson(QJsonDocument::fromJson(preFile.readAll()).object());
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-gemma3/models"));
    Gemma3Processor processor(model->config(), pre, tokenizer);
    const double decodeGB = double(model->text().decodeBytes()) / 1e9;
    std::printf("model set up in %.1f s; weights read per decoded token %.2f GB; decode bound %.2f tokens/s\n",
        secondsSince(loadStart), decodeGB, bandwidth / decodeGB);

    for (int run = 0; run < 2; ++run) {
        const auto start = Clock::now();
        const LMInput input
            = processor.prepare(UserInput { ClassifierPrompt::prompt(), testImage(1024, 1024), QSize(1024, 1024) });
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

        const double tokens = double(input.tokens.size());
        const double patches = kPositions;
        const double textFlops = 2.0 * tokens * kLayers
                * (double(kHidden) * kHeads * kHeadDim * 2 + double(kHidden) * kKvHeads * kHeadDim * 2
                    + 3.0 * kHidden * kMlp)
            + kLayers * 4.0 * tokens * tokens / 2 * kHeads * kHeadDim + 2.0 * kHidden * kVocab;
        const double visionFlops = 2.0 * patches * kVLayers * (4.0 * kVHidden * kVHidden + 2.0 * kVHidden * kVMlp)
            + kVLayers * 4.0 * patches * patches * kVHidden + 2.0 * patches * kVHidden * kPatch * kPatch * 3
            + 2.0 * 256 * kVHidden * kHidden;
        const double decodeRate = decodeTokens / decode;
        // Each step also reads the float32 key-value cache (on average half-way through).
        const double cacheGB = double(kLayers) * 2 * kKvHeads * kHeadDim * 4 * (tokens + decodeTokens / 2.0) / 1e9;
        const double stepGB = decodeGB + cacheGB;
        std::printf("\n%s run: 1024 x 1024 image (896 x 896 in the tower), %lld prompt tokens\n",
            run == 0 ? "first" : "second", static_cast<long long>(input.tokens.size()));
        std::printf("  preprocessing  %6.2f s\n", prepare);
        std::printf("  vision tower   %6.2f s  (%.2f TFLOP, %.0f GFLOP/s, %.0f%% of BLAS; %.1f cores used)\n", vision,
            visionFlops / 1e12, visionFlops / vision / 1e9, 100 * visionFlops / vision / 1e9 / gflops,
            (visionCpuEnd - visionCpuStart) / vision);
        std::printf(
            "  prompt pass    %6.2f s  %.0f tokens/s  (%.2f TFLOP, %.0f GFLOP/s, %.0f%% of BLAS; %.1f cores used)\n",
            prompt, tokens / prompt, textFlops / 1e12, textFlops / prompt / 1e9,
            100 * textFlops / prompt / 1e9 / gflops, promptCpu / prompt);
        std::printf(
            "  decode         %6.2f s  %.2f tokens/s over %d tokens  (%.2f GB a step with the cache, %.1f GB/s, "
            "%.0f%% of the read bound %.2f tokens/s; %.1f cores used)\n",
            decode, decodeRate, decodeTokens, stepGB, decodeRate * stepGB, 100 * decodeRate * stepGB / bandwidth,
            bandwidth / stepGB, decodeCpu / decode);
        std::printf("  start to a %d-token answer %.1f s; peak resident memory %.2f GB (weights %.2f GB)\n",
            decodeTokens, total, peakRssGB(), double(QFileInfo(dir + "/model.safetensors").size()) / 1e9);
        std::fflush(stdout);
    }
    return 0;
}
