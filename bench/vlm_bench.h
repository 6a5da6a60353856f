#pragma once

// What the model benchmarks share: their options, the set-up every one of them makes (a
// checkpoint of random values, the machine's figures, the model loaded from it), the test
// image, and one timed run (vision tower, prompt pass, decoding) printed with the bound
// the read bandwidth puts on decoding, with the cost models of the usual layer shapes.

#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/classifier/prompt.h"
#include "vlm/kernels/attention.h"
#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/dense_gemm.h"
#include "vlm/kernels/quant_kernels.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/runtime/user_input.h"
#include "vlm_bench_checkpoint.h"
#include "vlm_bench_machine.h"

#include <QFileInfo>
#include <QSize>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vlmbench {

using tavik::vlm::LMInput;
using tavik::vlm::RgbImage;
using tavik::vlm::TensorObserver;

// Tokens a run decodes (the answer of a classifier's prompt is about this long).
constexpr int kDecodeTokens = 100;

// The command line of every model benchmark:
// `[runs] [--exact] [--load N] [--load-rounds N] [--only WxH] [--tokens N]`
// (--exact: the float32 path, as TAVIK_VLM_EXACT=1; TAVIK_VLM_INT8=0 or TAVIK_VLM_BF16=0
// turn one fast path off).
struct Options {
    int runs = 2; // the first also warms the caches
    bool exact = false; // the fast paths (integer and bf16 products) off
    int loadThreads = 0; // busy threads beside a second, shorter decoding (0: none)
    int loadRounds = 3; // rounds of quiet and busy decoding (more: steadier medians on a shared machine)
    QString only; // "WxH": one image of that size instead of the benchmark's (a small one gives a short prompt)
    int decodeTokens = kDecodeTokens; // tokens each run decodes (fewer: a quicker look at the other phases)

    // The image sizes to run: the one of --only when it names a size, else `sizes`.
    std::vector<std::pair<int, int>> imageSizes(std::vector<std::pair<int, int>> sizes) const
    {
        const QStringList wh = only.split(QLatin1Char('x'));
        if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
            return { { wh[0].toInt(), wh[1].toInt() } };
        return sizes;
    }
};

// The options of the command line over a benchmark's own defaults.
inline Options parseOptions(int argc, char** argv, Options options = {})
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exact")
            options.exact = true;
        else if (arg == "--load" && i + 1 < argc)
            options.loadThreads = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--load-rounds" && i + 1 < argc)
            options.loadRounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--tokens" && i + 1 < argc)
            options.decodeTokens = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--only" && i + 1 < argc)
            options.only = QString::fromLocal8Bit(argv[++i]);
        else if (!arg.empty() && arg[0] != '-')
            options.runs = std::max(1, std::atoi(arg.c_str()));
    }
    return options;
}

// Applies the options to the kernels and prints what the runs use: `what` names the family
// and the shapes ("qwen2_vl benchmark, Qwen2-VL-2B-Instruct-4bit shapes").
inline void printBanner(const std::string& what, const Options& options)
{
    namespace k = tavik::vlm::kernels;
    if (options.exact) {
        k::setInt8Activations(false);
        k::setBf16Activations(false);
    }
    const bool integer
        = k::int8Activations() && (k::activeIsa() == k::Isa::Avx512Vnni || k::activeIsa() == k::Isa::Avx2);
    const char* codes = k::narrowInt8Codes() ? "on (8-bit codes)" : "on (16-bit codes)";
    std::printf("%s, %d threads, AVX2 %s, kernels %s (processor has %s), integer products %s%s, bf16 products %s\n",
        what.c_str(), k::ThreadPool::shared().size(), k::avx2Available() ? "yes" : "no", k::isaName(k::activeIsa()),
        k::isaName(k::detectedIsa()), integer ? codes : "off",
        integer && k::activeIsa() == k::Isa::Avx2 ? (k::avxVnniAvailable() ? " with AVX-VNNI" : " without AVX-VNNI")
                                                  : "",
        k::bf16Activations() && k::denseGemmBf16Available() ? "on" : "off");
    std::fflush(stdout);
}

// What a benchmark has once its checkpoint is written and the machine measured.
struct Bench {
    Options options;
    QString dir; // the checkpoint folder
    QString file; // its model.safetensors
    Machine machine;
};

// Parses the options, prints the banner, writes (or reuses) the checkpoint $TMPDIR/<name>
// and measures the machine over its first `measuredBytes` bytes of tensor data (all by
// default).
inline Bench setUp(int argc, char** argv, const std::string& what, const QString& name, const Checkpoint& checkpoint,
    const QJsonObject& config, const QJsonObject& preprocessor, Options defaults = {}, int64_t measuredBytes = -1)
{
    Bench b;
    b.options = parseOptions(argc, argv, defaults);
    printBanner(what, b.options);
    b.dir = ensureCheckpoint(name, checkpoint, config, preprocessor);
    b.file = b.dir + "/model.safetensors";
    b.machine = measureMachine(b.file, dataStart(b.file), measuredBytes);
    return b;
}

// The model of a checkpoint folder: its configuration read, its weights mapped, and
// `extra` passed on to the family's create().
template <class Model, class... Extra> std::unique_ptr<Model> loadModel(const QString& dir, Extra&&... extra)
{
    const tavik::vlm::ModelConfig config = tavik::vlm::ModelConfig::load(dir);
    return Model::create(config, tavik::vlm::Weights::openDirectory(dir, config), std::forward<Extra>(extra)...);
}

inline void printSetUp(Clock::time_point loadStart, double weightBytes)
{
    std::printf(
        "model set up in %.1f s; weights read per decoded token %.2f GB\n", secondsSince(loadStart), weightBytes / 1e9);
    std::fflush(stdout);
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

// What one run does: the prompt pass of `input` (showing its tensors to the observer,
// which sees "vision_output" when the tower is done and "text_embeds" when the decoder
// starts), then one decoding step. `decoded`, when set, is called once the timed decoding
// ends (before any decoding beside busy threads).
struct Steps {
    std::function<LMInput()> prepare;
    std::function<std::vector<float>(const LMInput&, const TensorObserver*)> prompt;
    std::function<std::vector<float>(int32_t)> next;
    std::function<void()> decoded;
};

// The steps of a model and its processor for the classifier's prompt and a test image of
// the given size, fitted within 1024 x 1024 as the classifier fits its images.
template <class Model, class Processor> Steps modelSteps(Model& model, Processor& processor, int width, int height)
{
    return Steps {
        [&processor, width, height] {
            return processor.prepare(tavik::vlm::UserInput {
                tavik::vlm::ClassifierPrompt::prompt(), testImage(width, height), QSize(1024, 1024) });
        },
        [&model](const LMInput& input, const TensorObserver* observer) {
            return model.runPrompt(input, {}, observer, false);
        },
        [&model](int32_t token) { return model.next(token); },
        {},
    };
}

// A decoder of attention layers, each with an MLP of three matrices. Its matrix-product
// work over a prompt (weights x 2 per token, the causal QK and PV products, the head for
// the last token), and the float32 keys and values of every layer a decoding step reads.
struct DenseDecoder {
    int64_t hidden = 0, layers = 0, heads = 0, kvHeads = 0, headDim = 0, mlp = 0, vocab = 0;

    double promptFlops(double tokens) const
    {
        return 2.0 * tokens * layers
            * (2.0 * hidden * heads * headDim + 2.0 * hidden * kvHeads * headDim + 3.0 * hidden * mlp)
            + double(layers) * 4.0 * tokens * tokens / 2 * heads * headDim + 2.0 * hidden * vocab;
    }
    double cacheBytes(double sequence) const { return double(layers) * 2 * kvHeads * headDim * 4 * sequence; }
};

// Cost model of one run: floating-point work of the tower and the prompt pass for the
// prepared input, and bytes a decoding step reads at a given sequence length (weights
// and caches).
struct Costs {
    std::function<double(const LMInput&)> visionFlops;
    std::function<double(const LMInput&)> promptFlops;
    std::function<double(double sequence)> stepBytes;
    // The attention layers' shapes, for the rate of decode attention over caches of the
    // run's length (none: not measured).
    const DenseDecoder* decoder = nullptr;
};

// A Qwen vision tower over the patches of an image: per block the fused qkv and the
// projection (4 d^2 a patch), an MLP of `mlpMatrices` matrices, attention over all patches
// in `fullBlocks` blocks (every block when negative) and over windows of `windowPatches`
// in the rest; then `mergers` mergers of four-patch groups and the patch embedding of
// `patchValues` inputs a patch.
struct QwenTower {
    double hidden = 0, depth = 0, mlp = 0, textHidden = 0, patchValues = 0;
    double mlpMatrices = 2, mergers = 1, fullBlocks = -1, windowPatches = 0;

    double flops(double patches) const
    {
        const double d = hidden, p = patches, full = fullBlocks < 0 ? depth : fullBlocks;
        return 2.0 * p * depth * (4.0 * d * d + mlpMatrices * d * mlp) + full * 4.0 * p * p * d
            + (depth - full) * 4.0 * p * windowPatches * d
            + mergers * 2.0 * (p / 4) * (16.0 * d * d + 4.0 * d * textHidden) + 2.0 * p * d * patchValues;
    }
};

// The patches behind the image tokens of a prompt (four to a merged token).
inline double mergedPatches(const LMInput& input, int32_t imageToken)
{
    return 4.0 * double(std::count(input.tokens.begin(), input.tokens.end(), imageToken));
}

struct RunFigures {
    double prepare = 0, vision = 0, prompt = 0, decodeRate = 0, stepGB = 0, boundRate = 0, total = 0;
    int64_t tokens = 0;
};

// Decoding of `tokens` tokens greedily from `logits` (left at the last step's).
inline void decodeGreedy(const Steps& steps, std::vector<float>& logits, int tokens)
{
    for (int i = 0; i < tokens; ++i) {
        const int32_t token = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
        logits = steps.next(token);
    }
}

// Decoding beside other work: rounds of `tokens` tokens quiet, then `tokens` tokens while
// `threads` busy threads keep the processors busy, so both rates come from the same
// stretch of the sequence; prints both medians and their ratio.
inline void decodeBesideLoad(const Steps& steps, std::vector<float>& logits, int threads, int rounds)
{
    const int tokens = 10;
    std::vector<double> quiet, busy;
    double busyCores = 0;
    for (int round = 0; round < rounds; ++round) {
        auto t0 = Clock::now();
        decodeGreedy(steps, logits, tokens);
        quiet.push_back(tokens / secondsSince(t0));
        BusyThreads load(threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double cpu0 = cpuSeconds();
        t0 = Clock::now();
        decodeGreedy(steps, logits, tokens);
        const double wall = secondsSince(t0);
        busy.push_back(tokens / wall);
        busyCores += (cpuSeconds() - cpu0) / wall / rounds;
    }
    std::sort(quiet.begin(), quiet.end());
    std::sort(busy.begin(), busy.end());
    const double q = quiet[quiet.size() / 2], b = busy[busy.size() / 2];
    // The busy threads count in this process's processor time too.
    std::printf("  decode beside %d busy threads: %.2f tokens/s, quiet %.2f tokens/s in between (%.0f%% of the quiet "
                "rate; medians of %d rounds of %d tokens; %.1f cores used by the process, busy threads included; "
                "load %s)\n",
        threads, b, q, 100 * b / q, rounds, tokens, busyCores, loadAverage().c_str());
    std::fflush(stdout);
}

// Decode attention over `layers` caches of `keys` positions each (one per layer, so the
// keys and values come from memory as in a decoding step): GB/s of keys and values read,
// best and median of a few rounds over all the layers.
inline void decodeAttentionRate(const DenseDecoder& d, int64_t keys)
{
    namespace k = tavik::vlm::kernels;
    const int64_t kvDim = d.kvHeads * d.headDim, qDim = d.heads * d.headDim;
    std::mt19937 gen(5);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> caches(size_t(2 * d.layers));
    for (auto& c : caches) {
        c.resize(size_t(keys * kvDim));
        for (float& v : c)
            v = normal(gen);
    }
    std::vector<float> q(static_cast<size_t>(qDim)), out(q.size());
    for (float& v : q)
        v = normal(gen);
    const k::AttentionShape shape { 1, keys, int(d.heads), int(d.kvHeads), int(d.headDim), true, qDim, kvDim, qDim };
    std::vector<double> rates;
    for (int round = 0; round < 6; ++round) {
        const auto start = Clock::now();
        for (int64_t l = 0; l < d.layers; ++l)
            k::attention(q.data(), caches[size_t(2 * l)].data(), caches[size_t(2 * l + 1)].data(), shape, out.data());
        const double seconds = secondsSince(start);
        if (round > 0)
            rates.push_back(double(d.layers) * 2 * double(keys * kvDim) * 4 / seconds / 1e9);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("  decode attention over %lld keys x %lld layers: %.1f GB/s of keys and values (best of %zu rounds, "
                "median %.1f; %.2f ms a token)\n",
        static_cast<long long>(keys), static_cast<long long>(d.layers), rates.back(), rates.size(),
        rates[rates.size() / 2], double(d.layers) * 2 * double(keys * kvDim) * 4 / rates[rates.size() / 2] / 1e6);
    std::fflush(stdout);
}

// One run: preparing the input, the prompt pass, then `decodeTokens` decoding steps (and
// more beside busy threads when the options ask for them), printed.
inline RunFigures timedRun(const std::string& title, const Steps& steps, const Costs& costs, const Machine& machine,
    const QString& weightsFile, const Options& options, int decodeTokens = kDecodeTokens)
{
    namespace k = tavik::vlm::kernels;
    // The peaks again, right before the run and right after it, so that its shares hold for
    // the machine's state: the best of the two counts (other programs share the processors).
    k::PeakRates peaks = measurePeaks();
    const bool integerPrompt
        = k::int8Activations() && (k::activeIsa() == k::Isa::Avx512Vnni || k::activeIsa() == k::Isa::Avx2);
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

    // The read bound again, right before decoding, so the two share the machine's state.
    // Its own mapping of the weights would count twice in the resident memory, which is
    // therefore taken before (decoding adds only its caches' growth).
    const double peakGB = peakRssGB();
    const double boundGBs = std::max(machine.readGBs,
        machine.readLength > 0 ? weightReadBandwidth(weightsFile, machine.readOffset, machine.readLength).bestGBs
                               : 0.0);
    auto& pool = tavik::vlm::kernels::ThreadPool::shared();
    const uint64_t loops0 = pool.loopsRun();
    const double decodeCpuStart = cpuSeconds();
    const auto decodeStart = Clock::now();
    decodeGreedy(steps, logits, decodeTokens);
    const double decode = secondsSince(decodeStart);
    const double decodeCpu = cpuSeconds() - decodeCpuStart;
    const double loopsPerToken = double(pool.loopsRun() - loops0) / decodeTokens;
    f.total = secondsSince(start);
    f.tokens = int64_t(input.tokens.size());
    f.decodeRate = decodeTokens / decode;
    // The caches grow while decoding: the step at the middle is the average one.
    f.stepGB = costs.stepBytes(double(f.tokens) + decodeTokens / 2.0) / 1e9;
    f.boundRate = boundGBs / f.stepGB;
    const double vFlops = costs.visionFlops(input), pFlops = costs.promptFlops(input);
    const int threads = tavik::vlm::kernels::ThreadPool::shared().size();
    const k::PeakRates after = k::measurePeakRates();
    peaks.fmaGflops = std::max(peaks.fmaGflops, after.fmaGflops);
    peaks.int8Gops = std::max(peaks.int8Gops, after.int8Gops);
    peaks.int16Gops = std::max(peaks.int16Gops, after.int16Gops);
    peaks.bf16Gflops = std::max(peaks.bf16Gflops, after.bf16Gflops);
    // Integer products take 16-bit input codes unless 8-bit ones were forced.
    const double integerPeak = k::narrowInt8Codes() ? peaks.int8Gops : peaks.int16Gops;
    const double promptPeak = integerPrompt ? integerPeak : peaks.fmaGflops;
    const double visionRate = vFlops / f.vision / 1e9;
    char bf16Share[96] = "";
    if (peaks.bf16Gflops > 0 && k::bf16Activations())
        std::snprintf(bf16Share, sizeof bf16Share, ", %.0f%% of the bf16 peak %.0f (%s)",
            100 * visionRate / peaks.bf16Gflops, peaks.bf16Gflops, peaks.bf16Loop);

    std::printf("\n%s: %lld prompt tokens, %d threads (load before %s, after %s)\n", title.c_str(),
        static_cast<long long>(f.tokens), threads, loadBefore.c_str(), loadAverage().c_str());
    std::printf("  preprocessing  %6.2f s\n", f.prepare);
    std::printf("  vision tower   %6.2f s  (%.2f TFLOP, %.0f GFLOP/s, %.0f%% of the float product, %.0f%% of the FP32 "
                "FMA peak %.0f%s; %.1f cores used)\n",
        f.vision, vFlops / 1e12, visionRate, 100 * visionRate / machine.gflops, 100 * visionRate / peaks.fmaGflops,
        peaks.fmaGflops, bf16Share, (visionCpuEnd - visionCpuStart) / f.vision);
    std::printf(
        "  prompt pass    %6.2f s  %.0f tokens/s  (%.2f TFLOP, %.0f GFLOP/s, %.0f%% of the float product, %.0f%% "
        "of the %s peak %.0f; %.1f cores used)\n",
        f.prompt, double(f.tokens) / f.prompt, pFlops / 1e12, pFlops / f.prompt / 1e9,
        100 * pFlops / f.prompt / 1e9 / machine.gflops, 100 * pFlops / f.prompt / 1e9 / promptPeak,
        !integerPrompt             ? "FP32 FMA"
            : k::narrowInt8Codes() ? "8-bit integer"
                                   : "16-bit integer",
        promptPeak, promptCpu / f.prompt);
    std::printf("  decode         %6.2f s  %.2f tokens/s over %d tokens  (%.3f GB a step with the caches, %.1f GB/s, "
                "%.0f%% of the read bound %.2f tokens/s at %.1f GB/s; %.1f pool loops a token; %.1f cores used)\n",
        decode, f.decodeRate, decodeTokens, f.stepGB, f.decodeRate * f.stepGB, 100 * f.decodeRate / f.boundRate,
        f.boundRate, boundGBs, loopsPerToken, decodeCpu / decode);
    std::printf("  image to a %d-token answer %.1f s; peak resident memory %.2f GB (weights file %.2f GB)\n",
        decodeTokens, f.total, peakGB, double(QFileInfo(weightsFile).size()) / 1e9);
    std::fflush(stdout);
    if (steps.decoded)
        steps.decoded();
    if (costs.decoder)
        decodeAttentionRate(*costs.decoder, f.tokens + decodeTokens / 2);
    if (options.loadThreads > 0)
        decodeBesideLoad(steps, logits, options.loadThreads, options.loadRounds);
    return f;
}

// The title of run `run` (from 0) over a width x height image.
inline std::string runTitle(int run, int width, int height)
{
    return "run " + std::to_string(run + 1) + ", " + std::to_string(width) + " x " + std::to_string(height) + " image";
}

// The timed runs of a model: `bench.options.runs` runs over each image size (`sizes`, or
// the one of --only), titled with the size and `note`. `adapt`, when set, may wrap the
// steps of each size (to read counters of the model around them).
template <class Model, class Processor>
void timedRuns(const Bench& bench, Model& model, Processor& processor, const Costs& costs,
    const std::vector<std::pair<int, int>>& sizes = { { 1024, 1024 } }, const std::string& note = {},
    const std::function<void(Steps&)>& adapt = {})
{
    for (const auto& [width, height] : bench.options.imageSizes(sizes)) {
        Steps steps = modelSteps(model, processor, width, height);
        if (adapt)
            adapt(steps);
        for (int run = 0; run < bench.options.runs; ++run)
            timedRun(runTitle(run, width, height) + note, steps, costs, bench.machine, bench.file, bench.options,
                bench.options.decodeTokens);
    }
}

} // namespace vlmbench
