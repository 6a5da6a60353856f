// Speed and memory of the idefics3 model code with the shapes of SmolVLM-256M-Instruct
// (bf16), SmolVLM-Instruct (4-bit) and Idefics3-8B-Llama3 (4-bit); the first argument
// picks one: `256m` (the default), `2b` or `8b`.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for one 1024 x 1024 image (cut into its tiles and the global image
// as the processor does) prints the seconds of the vision tower over every frame, of the
// prompt pass, the decoding rate over 100 tokens and the peak resident memory, with the
// machine's load and the cores each phase used. The message is the classifier's prompt in
// the Qwen tokenizer's ids (moved into the vocabulary): these tokenizers cut English text
// about as finely.

#include "vlm/classifier/prompt.h"
#include "vlm/idefics3/idefics3_model.h"
#include "vlm/tokenizer/tokenizer.h"
#include "vlm_bench.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <cstring>

using namespace tavik::vlm;
using namespace vlmbench;

namespace {

// One model's dimensions: the text decoder's first, then the vision tower's, then the weight bits
// and the image token id; the checkpoint, both configs, the marker tokenizer and the cost formulas
// all read from it.
struct Shape {
    const char* title;
    const char* folder;
    int hidden, layers, heads, kvHeads, headDim, mlp, vocab;
    double ropeTheta;
    bool llama3Rope;
    int vHidden, vLayers, vHeads, vMlp, patch, frame, scale, longestEdge;
    int bits; // 0: bf16
    int32_t imageToken;
};

// main picks these by position: 256m, 2b and 8b take entries 0, 1 and 2, and entry 0 is the
// default. Worked for the first entry: a 512-pixel frame in 16-pixel patches is 32 x 32 = 1024
// positions, and the connector takes 768 * 4 * 4 = 12288 inputs.
const Shape kShapes[] = {
    { "SmolVLM-256M-Instruct-bf16", "tavik-bench-smolvlm-256m-bf16", 576, 30, 9, 3, 64, 1536, 49280, 1e5, false, 768,
        12, 12, 3072, 16, 512, 4, 2048, 0, 49190 },
    { "SmolVLM-Instruct-4bit", "tavik-bench-smolvlm-2b-4bit", 2048, 24, 32, 32, 64, 8192, 49155, 273768, false, 1152,
        27, 16, 4304, 14, 384, 3, 1536, 4, 49153 },
    { "Idefics3-8B-Llama3-4bit", "tavik-bench-idefics3-8b-4bit", 4096, 32, 32, 8, 128, 14336, 128259, 5e5, true, 1152,
        27, 16, 4304, 14, 364, 2, 1456, 4, 128257 },
};
// Quantisation group size, used both for the weights and for the quantization section of the
// config.
constexpr int kGroup = 64;

// Writes a linear weight without bias, quantised only when the shape has bits and the column count
// splits into whole groups, and dense otherwise.
void linear(Checkpoint& c, const Shape& s, const std::string& prefix, int64_t rows, int64_t cols)
{
    // For the bf16 shape every linear weight goes dense. For the 4-bit shapes, columns such as
    // 2048 or 14336 divide by 64, so those weights are quantised.
    if (s.bits > 0 && cols % kGroup == 0)
        c.quantised(prefix, rows, cols, s.bits, kGroup);
    else
        c.dense(prefix, rows, cols, false);
}

// Builds the text decoder's weights through linear, so their format follows the shape's bits. The
// vision tower always gets dense weights with biases and layer norms with biases. Only the
// connector goes through linear again.
Checkpoint checkpoint(const Shape& s)
{
    Checkpoint c;
    linear(c, s, "language_model.embed_tokens", s.vocab, s.hidden);
    for (int i = 0; i < s.layers; ++i) {
        const std::string p = "language_model.layers." + std::to_string(i) + ".";
        c.norm(p + "input_layernorm", s.hidden, false);
        c.norm(p + "post_attention_layernorm", s.hidden, false);
        linear(c, s, p + "self_attn.q_proj", int64_t(s.heads) * s.headDim, s.hidden);
        linear(c, s, p + "self_attn.k_proj", int64_t(s.kvHeads) * s.headDim, s.hidden);
        linear(c, s, p + "self_attn.v_proj", int64_t(s.kvHeads) * s.headDim, s.hidden);
        linear(c, s, p + "self_attn.o_proj", s.hidden, int64_t(s.heads) * s.headDim);
        linear(c, s, p + "mlp.gate_proj", s.mlp, s.hidden);
        linear(c, s, p + "mlp.up_proj", s.mlp, s.hidden);
        linear(c, s, p + "mlp.down_proj", s.hidden, s.mlp);
    }
    c.norm("language_model.norm", s.hidden, false);
    linear(c, s, "language_model.lm_head", s.vocab, s.hidden);

    // The vision tower stays bf16 in current conversions; the connector is quantised.
    const int side = s.frame / s.patch;
    c.tensor("vision_model.embeddings.patch_embedding.weight", { s.vHidden, s.patch, s.patch, 3 }, 0.02f);
    c.zeros("vision_model.embeddings.patch_embedding.bias", { s.vHidden });
    // One row per patch position. The 2b frame of 384 pixels in 14-pixel patches gives 27 per side
    // by integer division, so 729 rows.
    c.tensor("vision_model.embeddings.position_embedding.weight", { int64_t(side) * side, s.vHidden }, 0.02f);
    for (int i = 0; i < s.vLayers; ++i) {
        const std::string p = "vision_model.encoder.layers." + std::to_string(i) + ".";
        c.norm(p + "layer_norm1", s.vHidden, true);
        c.norm(p + "layer_norm2", s.vHidden, true);
        for (const char* proj : { "q_proj", "k_proj", "v_proj", "out_proj" })
            c.dense(p + "self_attn." + proj, s.vHidden, s.vHidden, true);
        c.dense(p + "mlp.fc1", s.vMlp, s.vHidden, true);
        c.dense(p + "mlp.fc2", s.vHidden, s.vMlp, true);
    }
    c.norm("vision_model.post_layernorm", s.vHidden, true);
    // The connector's input width is vHidden * scale * scale: 1152 * 9 = 10368 for 2b, which
    // divides by 64, so it is quantised.
    linear(c, s, "connector.modality_projection.proj", s.hidden, int64_t(s.vHidden) * s.scale * s.scale);
    return c;
}

// Mirrors the shape into the config JSON: a llama text config, an idefics3_vision tower and the
// scale factor and image token at the top level.
QJsonObject modelConfig(const Shape& s)
{
    QJsonObject text { { "model_type", "llama" }, { "hidden_size", s.hidden }, { "num_hidden_layers", s.layers },
        { "num_attention_heads", s.heads }, { "num_key_value_heads", s.kvHeads }, { "head_dim", s.headDim },
        { "intermediate_size", s.mlp }, { "vocab_size", s.vocab }, { "rms_norm_eps", 1e-5 },
        { "rope_theta", s.ropeTheta }, { "eos_token_id", 2 } };
    // Only the 8b shape has this flag set, so only it gets the llama3 rope scaling.
    if (s.llama3Rope)
        text.insert("rope_scaling",
            QJsonObject { { "rope_type", "llama3" }, { "factor", 8.0 }, { "low_freq_factor", 1.0 },
                { "high_freq_factor", 4.0 }, { "original_max_position_embeddings", 8192 } });
    const QJsonObject vision { { "model_type", "idefics3_vision" }, { "hidden_size", s.vHidden },
        { "num_hidden_layers", s.vLayers }, { "num_attention_heads", s.vHeads }, { "intermediate_size", s.vMlp },
        { "patch_size", s.patch }, { "image_size", s.frame }, { "layer_norm_eps", 1e-6 },
        { "hidden_act", "gelu_pytorch_tanh" } };
    QJsonObject root { { "model_type", "idefics3" }, { "text_config", text }, { "vision_config", vision },
        { "scale_factor", s.scale }, { "image_token_id", s.imageToken }, { "tie_word_embeddings", false } };
    // The same quantization object goes under both keys. bf16 shapes have neither key.
    if (s.bits > 0) {
        const QJsonObject quant { { "group_size", kGroup }, { "bits", s.bits } };
        root.insert("quantization", quant);
        root.insert("quantization_config", quant);
    }
    return root;
}

// Images are resized to the shape's longest edge and split into frames of the tower's size, with
// splitting always on.
QJsonObject preprocessorConfig(const Shape& s)
{
    return QJsonObject { { "size", QJsonObject { { "longest_edge", s.longestEdge } } },
        { "max_image_size", QJsonObject { { "longest_edge", s.frame } } }, { "do_image_splitting", true },
        { "resample", 1 }, { "rescale_factor", 1.0 / 255 }, { "image_mean", QJsonArray { 0.5, 0.5, 0.5 } },
        { "image_std", QJsonArray { 0.5, 0.5, 0.5 } } };
}

// A byte-level tokenizer whose added tokens are the processor's markers, the image token
// at the config's id; the message is replaced by real-tokenizer ids afterwards.
std::shared_ptr<Tokenizer> markerTokenizer(const Shape& s)
{
    // Byte-level vocabulary: printable bytes map to their own character, every other byte to 256 +
    // n, where n counts the non-printable bytes below it.
    QJsonObject vocab;
    for (int b = 0; b < 256; ++b) {
        // Example: byte 0 maps to character 256. The space, byte 32, follows the 32 non-printable
        // bytes 0 to 31, so it maps to 288.
        int n = 0;
        auto printable = [](int c) { return (c >= '!' && c <= '~') || (c >= 0xA1 && c <= 0xAC) || (c >= 0xAE); };
        for (int c = 0; c < b; ++c)
            n += printable(c) ? 0 : 1;
        vocab.insert(printable(b) ? QString(QChar(b)) : QString(QChar(256 + n)), b);
    }
    QJsonArray added;
    // The markers take consecutive ids from 256: four named markers at 256 to 259, then 36 row and
    // column tokens at 260 to 295. Only the image token takes the shape's own id.
    int id = 256;
    auto add = [&](const QString& content, int at) {
        added.append(QJsonObject { { "id", at }, { "content", content }, { "special", true } });
    };
    add(QStringLiteral("<|im_start|>"), id++);
    add(QStringLiteral("<fake_token_around_image>"), id++);
    add(QStringLiteral("<global-img>"), id++);
    add(QStringLiteral("<end_of_utterance>"), id++);
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 6; ++c)
            add(QStringLiteral("<row_%1_col_%2>").arg(r).arg(c), id++);
    add(QStringLiteral("<image>"), s.imageToken);
    const QJsonObject root { { "added_tokens", added }, { "normalizer", QJsonValue::Null },
        { "pre_tokenizer", QJsonObject { { "type", "ByteLevel" }, { "add_prefix_space", false } } },
        { "model", QJsonObject { { "type", "BPE" }, { "vocab", vocab }, { "merges", QJsonArray {} } } } };
    // Empty merges, so text splits into single byte tokens.
    return Tokenizer::fromJson(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The shape's name goes; the rest are the shared options.
    const Shape* shape = &kShapes[0];
    // Keeps the program name and every argument that is not a shape name, for setUp. If several
    // shape names are given, the last one wins.
    std::vector<char*> args { argv[0] };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "256m") == 0)
            shape = &kShapes[0];
        else if (std::strcmp(argv[i], "2b") == 0)
            shape = &kShapes[1];
        else if (std::strcmp(argv[i], "8b") == 0)
            shape = &kShapes[2];
        else
            args.push_back(argv[i]);
    }
    const Shape& s = *shape;
    const Bench bench = setUp(int(args.size()), args.data(), std::string("idefics3 benchmark, ") + s.title + " shapes",
        QString::fromLatin1(s.folder), checkpoint(s), modelConfig(s), preprocessorConfig(s));

    const auto loadStart = Clock::now();
    auto model = loadModel<Idefics3Model>(bench.dir);
    Idefics3Processor processor(QStringLiteral("idefics3"), model->config(),
        Idefics3PreprocessorConfig::fromJson(readJson(bench.dir + "/preprocessor_config.json")), markerTokenizer(s));
    const double weightBytes = double(model->text().decodeBytes());
    printSetUp(loadStart, weightBytes);

    // The classifier's message in a real BPE tokenizer's ids, in place of the byte tokens.
    const auto qwen = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    // Taking each id modulo 40000 keeps it below every shape's vocabulary size, the smallest being
    // 49155.
    std::vector<int32_t> message = qwen->encodePlainText(ClassifierPrompt::prompt());
    for (int32_t& id : message)
        id = id % 40000;
    // A second marker tokenizer is built here just to read the id, which is 259 given the order of
    // the additions above.
    const int32_t endOfUtterance = *markerTokenizer(s)->tokenId(QStringLiteral("<end_of_utterance>"));

    const DenseDecoder decoder { s.hidden, s.layers, s.heads, s.kvHeads, s.headDim, s.mlp, s.vocab };
    const int side = s.frame / s.patch;
    const double patches = double(side) * side;
    const Costs costs { [&](const LMInput& input) {
                           // The image tensor's first dimension counts the frames, the tiles plus
                           // the global image, and the tower cost scales with it.
                           const double frames = double(input.images[0].shape[0]);
                           const double v = s.vHidden;
                           // Per frame: the projections and MLP over every patch in every layer,
                           // attention that grows with the square of the patch count, the patch
                           // embedding convolution, and a projection of every patch into the text
                           // width.
                           const double perFrame = 2.0 * patches * s.vLayers * (4.0 * v * v + 2.0 * v * s.vMlp)
                               + s.vLayers * 4.0 * patches * patches * v + 2.0 * patches * v * s.patch * s.patch * 3
                               + 2.0 * patches * v * s.hidden;
                           return frames * perFrame;
                       },
        [&](const LMInput& input) { return decoder.promptFlops(double(input.tokens.size())); },
        [&](double sequence) { return weightBytes + decoder.cacheBytes(sequence); } };

    // Each run builds fresh steps and swaps in its own prepare. Only the prompt differs from what
    // the processor builds itself.
    for (int run = 0; run < bench.options.runs; ++run) {
        Steps steps = modelSteps(*model, processor, 1024, 1024);
        steps.prepare = [&] {
            LMInput input = processor.prepare(UserInput { QString(), testImage(1024, 1024), QSize(1024, 1024) });
            // The message goes in just before the first end-of-utterance token. If none is found,
            // find returns the end and the message is appended after the last token.
            const auto at = std::find(input.tokens.begin(), input.tokens.end(), endOfUtterance);
            input.tokens.insert(at, message.begin(), message.end());
            return input;
        };
        // The title names the frame size, so runs of different shapes can be told apart in the
        // output.
        timedRun(runTitle(run, 1024, 1024) + " (" + std::to_string(s.frame) + " px frames)", steps, costs,
            bench.machine, bench.file, bench.options, bench.options.decodeTokens);
    }
    return 0;
}
