// Speed and memory of the qwen3_vl model code with the shapes of Qwen3-VL-4B-Instruct-8bit.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for a 1024 x 1024 and a 1024 x 768 image prints the seconds of the
// vision tower, of the prompt pass (and its tokens per second), the decoding rate over 100
// tokens (decode steps only) and the peak resident memory, next to the rate at which all
// threads read the mapped weights (the bound of decoding, measured again right before the
// decoding), the pool loops a decoded token runs, the rate of decode attention over caches
// of the run's length and the float product rate. Then rounds of tokens are decoded quiet
// and while `--load N` (default 8, 0 for none) other threads keep the processors busy.
//
// Options: [runs] (default 1), --exact (float32 products: the integer and bf16 ones are
// the default where the processor has them), --only WxH (one image of that size; a small
// one gives a short prompt for quick decoding runs), --load N, --load-rounds N (rounds of
// quiet and busy decoding, default 3), --attention N (only decode attention over caches of
// N positions).
// TAVIK_VLM_ISA=avx2 (or portable, avx512, vnni) lowers the kernels; run under
// `taskset -c 0,1` for two cores.

#include "vlm/qwen3vl/qwen3vl_model.h"
#include "vlm/tokenizer/tokenizer.h"
#include "vlm_bench.h"

#include <QCoreApplication>

using namespace tavik::vlm;
using namespace vlmbench;

namespace {

// Text model and vision tower of Qwen3-VL-4B-Instruct.
const DenseDecoder kDecoder {
    .hidden = 2560, .layers = 36, .heads = 32, .kvHeads = 8, .headDim = 128, .mlp = 9728, .vocab = 151936
};
constexpr int kVHidden = 1024, kVDepth = 24, kVMlp = 4096, kDeepstack = 3;
constexpr int kGroup = 64, kBits = 8;
constexpr int32_t kImageToken = 151655;

Checkpoint checkpoint()
{
    const DenseDecoder& d = kDecoder;
    Checkpoint c;
    c.quantised("language_model.model.embed_tokens", d.vocab, d.hidden, kBits, kGroup);
    for (int i = 0; i < d.layers; ++i) {
        const std::string p = "language_model.model.layers." + std::to_string(i) + ".";
        c.norm(p + "input_layernorm", d.hidden, false);
        c.norm(p + "post_attention_layernorm", d.hidden, false);
        c.norm(p + "self_attn.q_norm", d.headDim, false);
        c.norm(p + "self_attn.k_norm", d.headDim, false);
        c.quantised(p + "self_attn.q_proj", d.heads * d.headDim, d.hidden, kBits, kGroup);
        c.quantised(p + "self_attn.k_proj", d.kvHeads * d.headDim, d.hidden, kBits, kGroup);
        c.quantised(p + "self_attn.v_proj", d.kvHeads * d.headDim, d.hidden, kBits, kGroup);
        c.quantised(p + "self_attn.o_proj", d.hidden, d.heads * d.headDim, kBits, kGroup);
        c.quantised(p + "mlp.gate_proj", d.mlp, d.hidden, kBits, kGroup);
        c.quantised(p + "mlp.up_proj", d.mlp, d.hidden, kBits, kGroup);
        c.quantised(p + "mlp.down_proj", d.hidden, d.mlp, kBits, kGroup);
    }
    c.norm("language_model.model.norm", d.hidden, false);
    qwen3VisionTower(c, kVHidden, kVDepth, kVMlp, d.hidden, kDeepstack);
    return c;
}

QJsonObject modelConfig()
{
    const DenseDecoder& d = kDecoder;
    const QJsonObject text { { "model_type", "qwen3_vl_text" }, { "hidden_size", qint64(d.hidden) },
        { "num_hidden_layers", qint64(d.layers) }, { "num_attention_heads", qint64(d.heads) },
        { "num_key_value_heads", qint64(d.kvHeads) }, { "head_dim", qint64(d.headDim) },
        { "intermediate_size", qint64(d.mlp) }, { "vocab_size", qint64(d.vocab) }, { "rms_norm_eps", 1e-6 },
        { "rope_theta", 5000000.0 }, { "tie_word_embeddings", true }, { "eos_token_id", 151645 },
        { "rope_scaling",
            QJsonObject { { "mrope_interleaved", true }, { "mrope_section", QJsonArray { 24, 20, 20 } },
                { "rope_type", "default" } } } };
    const QJsonObject vision
        = qwen3VisionConfig(QStringLiteral("qwen3_vl"), kVHidden, kVDepth, kVMlp, d.hidden, QJsonArray { 5, 11, 17 });
    const QJsonObject quant { { "group_size", kGroup }, { "bits", kBits } };
    return QJsonObject { { "model_type", "qwen3_vl" }, { "text_config", text }, { "vision_config", vision },
        { "tie_word_embeddings", true }, { "image_token_id", kImageToken }, { "vision_start_token_id", 151652 },
        { "vision_end_token_id", 151653 }, { "quantization", quant }, { "quantization_config", quant } };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // `--attention N`: only decode attention over 36 layers of N cached positions.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--attention") {
            std::printf("decode attention, %d threads, kernels %s (load %s)\n",
                tavik::vlm::kernels::ThreadPool::shared().size(),
                tavik::vlm::kernels::isaName(tavik::vlm::kernels::activeIsa()), loadAverage().c_str());
            decodeAttentionRate(kDecoder, std::atoll(argv[i + 1]));
            return 0;
        }
    const Bench bench = setUp(argc, argv, "qwen3_vl benchmark, Qwen3-VL-4B-Instruct-8bit shapes",
        QStringLiteral("tavik-bench-qwen3vl-4b-8bit"), checkpoint(), modelConfig(), qwen3PreprocessorConfig(),
        Options { .runs = 1, .loadThreads = 8 });

    const auto loadStart = Clock::now();
    auto model = loadModel<Qwen3VLModel>(bench.dir);
    const PreprocessorConfig pre = PreprocessorConfig::fromJson(readJson(bench.dir + "/preprocessor_config.json"));
    const auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    Qwen3VLProcessor processor(model->config(), pre, tokenizer);
    const double weightBytes = double(model->text().decodeBytes());
    printSetUp(loadStart, weightBytes);

    // The patch embedding sums the two frames of a still image into one 16 x 16 x 3 kernel.
    const QwenTower tower { .hidden = kVHidden,
        .depth = kVDepth,
        .mlp = kVMlp,
        .textHidden = double(kDecoder.hidden),
        .patchValues = 768,
        .mergers = 1 + kDeepstack };
    const Costs costs { [&](const LMInput& input) { return tower.flops(mergedPatches(input, kImageToken)); },
        [&](const LMInput& input) { return kDecoder.promptFlops(double(input.tokens.size())); },
        [&](double sequence) { return weightBytes + kDecoder.cacheBytes(sequence); }, &kDecoder };
    timedRuns(bench, *model, processor, costs, { { 1024, 1024 }, { 1024, 768 } });
    return 0;
}
