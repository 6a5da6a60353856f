// The gemma3 model code against the reference's tensors on the tiny checkpoints, stage by
// stage, and the load errors a checkpoint can cause.
#include "model/errors.h"
#include "support/temp_dir.h"
#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/safetensors.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/error_text.h"
#include "vlm/gemma3/gemma3_model.h"
#include "vlm/reference_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace tavik;
using namespace tavik::vlm;
using test::argmax;
using test::relativeError;

namespace {

const QString kFixtures = QStringLiteral(TAVIK_FIXTURES_DIR "/gemma3-tiny");
// The single image token 300 (index 6) is expanded to 16 copies by fixtureInput, so these 17 ids
// become a 32-token prompt whose image span is positions 6 to 21.
const std::vector<int32_t> kPromptIds { 2, 105, 20, 107, 108, 297, 300, 298, 108, 30, 40, 50, 106, 107, 105, 21, 107 };
constexpr int32_t kImageToken = 300;

// What the reference computed for one checkpoint of the fixture.
struct Expected : test::ReferenceTensors {
    explicit Expected(const QString& name)
        : ReferenceTensors(kFixtures, name)
    {
    }
    // Returns the step's entry from stepGaps(), or 0 past its end. 0 never exceeds the 0.01
    // threshold, so the argmax check is skipped for those steps.
    double gap(size_t step) const
    {
        const std::vector<double> gaps = stepGaps();
        return step < gaps.size() ? gaps[step] : 0.0;
    }
};

std::unique_ptr<Gemma3Model> loadModel(const QString& directory)
{
    ModelConfig config = ModelConfig::load(directory);
    return Gemma3Model::create(config, Weights::openDirectory(directory, config));
}

LMInput fixtureInput(const Expected& expected)
{
    ProcessedImage image;
    image.pixels = expected.floats("pixel_values");
    image.shape = expected.tensor("pixel_values").shape;
    LMInput input;
    // The image token is inserted 16 times and every other id once.
    for (int32_t id : kPromptIds)
        input.tokens.insert(input.tokens.end(), id == kImageToken ? 16 : 1, id);
    input.images.push_back(std::move(image));
    return input;
}

// A copy of the dense checkpoint whose config.json `edit` changes.
QString editedCheckpoint(const test::TempDir& dir, const std::function<void(QJsonObject&)>& edit,
    const QString& source = QStringLiteral("dense"))
{
    // Copies the source checkpoint into dir/model with its config.json changed by `edit`, so each
    // case starts from an unchanged fixture.
    return test::editedCheckpointCopy(kFixtures + "/" + source, dir.file("model"), edit);
}

using test::editText;

class Gemma3Fixture : public testing::TestWithParam<const char*> { };

} // namespace

TEST(Gemma3Preprocess, PixelsMatchTheReference)
{
    const Expected expected("dense");
    QFile file(kFixtures + "/dense/preprocessor_config.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Gemma3ImagePreprocessor pre(
        Gemma3PreprocessorConfig::fromJson(QJsonDocument::fromJson(file.readAll()).object()));
    const ProcessedImage out = pre.process(test::loadRgbImage(kFixtures + "/image.png"));
    // Channels first: 3 channels of 112 x 112 pixels.
    EXPECT_EQ(out.shape, (std::vector<int64_t> { 3, 112, 112 }));
    const std::vector<float> want = expected.floats("pixel_values");
    ASSERT_EQ(out.pixels.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, double(std::fabs(out.pixels[i] - want[i])));
    // Normalised by 0.5, so one step of 1/255 in the image is 2/255 here.
    EXPECT_LE(worst, 3 * 2.0 / 255);
}

TEST(Gemma3Attention, KeyRangesAreTheReferenceMasks)
{
    const Expected expected("dense");
    const LMInput input = fixtureInput(expected);
    const int64_t n = int64_t(input.tokens.size());
    // The image span is [6, 22): the 16 expanded image tokens that follow the ids 2, 105, 20, 107,
    // 108 and 297.
    const Gemma3TextModel::Spans spans { { 6, 22 } };
    std::vector<int64_t> typeIds(size_t(n), 0);
    // Token type 1 marks the image tokens; it must equal the reference's token_type_ids.
    for (int64_t i = spans[0].first; i < spans[0].second; ++i)
        typeIds[size_t(i)] = 1;
    EXPECT_EQ(typeIds, expected.ints("token_type_ids"));
    for (const auto& [sliding, name] :
        { std::pair { true, "attn_allowed_sliding" }, { false, "attn_allowed_global" } }) {
        std::vector<int64_t> begin, end;
        // keyRanges gives each query position a half-open range [begin, end) of keys it may see,
        // with a window of 8 for sliding layers. Expanding it to a 32 x 32 row-major 0/1 matrix
        // lets it be compared with the reference's mask.
        Gemma3TextModel::keyRanges(0, n, sliding, 8, spans, begin, end);
        std::vector<int64_t> allowed;
        for (int64_t q = 0; q < n; ++q)
            for (int64_t k = 0; k < n; ++k)
                allowed.push_back(k >= begin[size_t(q)] && k < end[size_t(q)] ? 1 : 0);
        EXPECT_EQ(allowed, expected.ints(name)) << name;
    }
}

TEST_P(Gemma3Fixture, EveryStageMatchesTheReference)
{
    // The reference's bounds are float32's: the default run keeps this test on the float
    // path too (fast_arithmetic_test.cpp holds the fast one to the float one).
    const test::FloatPath floatPath;
    const std::string name = GetParam();
    const Expected expected(QString::fromLatin1(name));
    auto model = loadModel(kFixtures + "/" + QString::fromLatin1(name));
    const LMInput input = fixtureInput(expected);
    // The expanded prompt must match the reference's ids exactly, or every later comparison would
    // be off.
    EXPECT_EQ(std::vector<int64_t>(input.tokens.begin(), input.tokens.end()), expected.ints("input_ids"));

    // The observer records each named stage as runPrompt passes it. The prompt logits are added by
    // hand, and every listed stage must have been seen with an error below 1e-3.
    test::StageErrors errors(expected);
    const std::vector<float> logits = model->runPrompt(input, {}, errors.observer(), true);
    errors.add("prompt_logits", logits.data());
    errors.expectSeenAndBelow({ "vision_patch_embed", "vision_pos_embed", "vision_layer_0", "vision_layer_2",
                                  "vision_post_layernorm", "mm_pooled", "mm_normed", "vision_output", "text_embeds",
                                  "text_layer_0", "text_layer_2", "text_layer_5", "final_hidden", "prompt_logits" },
        1e-3);

    // Decoding through the cache with the reference's tokens fed back; the logits are the
    // check, the argmax only where the reference's margin is far above float32 noise.
    const int64_t vocab = model->text().vocab();
    const std::vector<float> steps = expected.floats("step_logits");
    const std::vector<int64_t> generated = expected.ints("generated_ids");
    // The last vocab entries of the all-positions logits are the scores after the final prompt
    // token, which the first step is checked against.
    std::vector<float> last(logits.end() - vocab, logits.end());
    for (size_t step = 0; step < generated.size(); ++step) {
        // step_logits is [steps, vocab] flattened; this slices out row `step`.
        const std::vector<float> want(steps.begin() + long(step * vocab), steps.begin() + long((step + 1) * vocab));
        EXPECT_LT(relativeError(last.data(), want), 1e-3) << "step " << step;
        if (expected.gap(step) > 0.01) {
            EXPECT_EQ(argmax(last.data(), vocab), generated[step]) << "step " << step;
        }
        // The reference's token is fed back, not this model's argmax, so the cache follows the
        // reference's sequence even where the picks differ.
        last = model->next(int32_t(generated[step]));
    }
    // The cache must hold the 32 prompt tokens plus one per decoded step.
    EXPECT_EQ(model->sequenceLength(), int64_t(input.tokens.size() + generated.size()));
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, Gemma3Fixture, testing::Values("dense", "q4"));

TEST(Gemma3Invariants, ASlidingWindowLongerThanTheSequenceIsGlobalAttention)
{
    // With one rotary setting for both kinds of layer, a window of 1000 over a 32-token
    // prompt and 4 decoded tokens must give what all-global layers give.
    const Expected expected("dense");
    auto sameRope = [](QJsonObject& c) {
        editText(c, "rope_scaling", QJsonValue::Null);
        editText(c, "rope_local_base_freq", 1e6);
        editText(c, "sliding_window", 1000);
    };
    test::TempDir a, b;
    auto windowed = loadModel(editedCheckpoint(a, sameRope));
    auto global = loadModel(editedCheckpoint(b, [&](QJsonObject& c) {
        sameRope(c);
        // Six entries, one per layer: the dense checkpoint has layers 0 to 5.
        editText(c, "layer_types",
            QJsonArray { "full_attention", "full_attention", "full_attention", "full_attention", "full_attention",
                "full_attention" });
    }));
    const LMInput input = fixtureInput(expected);
    std::vector<float> x = windowed->runPrompt(input, {}, nullptr, true);
    std::vector<float> y = global->runPrompt(input, {}, nullptr, true);
    // Both models do the same arithmetic once the window covers everything, so the bound is 1e-6
    // rather than 1e-3.
    EXPECT_LT(relativeError(x.data(), y), 1e-6);
    for (int32_t token : { 45, 247, 185, 12 }) {
        x = windowed->next(token);
        y = global->next(token);
        EXPECT_LT(relativeError(x.data(), y), 1e-6) << token;
    }
    // The window does matter once it is shorter than the prompt.
    test::TempDir c;
    auto narrow = loadModel(editedCheckpoint(c, [&](QJsonObject& cfg) {
        sameRope(cfg);
        // A window of 4 is shorter than the 32-token prompt, so sliding layers must see fewer
        // keys.
        editText(cfg, "sliding_window", 4);
    }));
    x = narrow->runPrompt(input, {}, nullptr, true);
    y = global->runPrompt(input, {}, nullptr, true);
    // The narrow window must move the logits by more than 1e-3, or the windowed case above would
    // prove nothing.
    EXPECT_GT(relativeError(x.data(), y), 1e-3);
}

TEST(Gemma3Load, UnsupportedCheckpointsFailWithAClearError)
{
    struct Case {
        const char* source;
        std::function<void(QJsonObject&)> edit;
        const char* message;
    };
    // Each case edits one checkpoint's config, and the load must fail with an error containing
    // `message`.
    const std::vector<Case> cases {
        { "dense",
            [](QJsonObject& c) {
                editText(c, "layer_types",
                    QJsonArray { "sliding_attention", "chunked_attention", "full_attention", "sliding_attention",
                        "sliding_attention", "full_attention" });
            },
            "unsupported layer type \"chunked_attention\"" },
        { "q4",
            [](QJsonObject& c) {
                c.insert("quantization", QJsonObject { { "group_size", 64 }, { "bits", 4 }, { "mode", "mxfp4" } });
            },
            "unsupported quantisation mode \"mxfp4\"" },
        { "dense", [](QJsonObject& c) { editText(c, "num_hidden_layers", 7); },
            "missing tensor language_model.model.layers.6.input_layernorm.weight" },
        { "dense",
            [](QJsonObject& c) {
                editText(c, "rope_scaling", QJsonObject { { "rope_type", "yarn" } });
            },
            "unsupported rope type \"yarn\"" },
        { "dense", [](QJsonObject& c) { c.insert("mm_tokens_per_image", 9); },
            "mm_tokens_per_image 9 does not pool the 8 x 8 patches evenly" },
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const QString path = editedCheckpoint(dir, c.edit, QString::fromLatin1(c.source));
        // errorOf runs the load and returns the text of what it threw, so only the message
        // fragment is checked.
        const QString error = test::errorOf([&] { loadModel(path); });
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
    }
}

namespace {

// One global layer of 2 heads over 1 key-value head, written in the test: unit (1 + 0)
// norms, a zero MLP, random attention projections and embedding. Scores reach far beyond
// the cap (query_pre_attn_scalar 0.01 scales them by 10).
struct SoftcapCheckpoint {
    // The two query heads of width 4 make an 8-wide query, and one key-value head of width 4 is
    // shared by both.
    static constexpr int kHidden = 8, kHeads = 2, kHeadDim = 4, kVocab = 12;
    std::map<std::string, std::vector<float>> w;

    explicit SoftcapCheckpoint(const QString& directory)
    {
        // A fixed seed makes the random weights, and so the expected logits, the same on every
        // run.
        std::mt19937 rng(11);
        std::normal_distribution<float> dist;
        auto random = [&](size_t n) {
            std::vector<float> v(n);
            for (float& x : v)
                x = dist(rng);
            return v;
        };
        w["embed"] = random(size_t(kVocab * kHidden));
        w["q"] = random(size_t(kHeads * kHeadDim * kHidden));
        w["k"] = random(size_t(kHeadDim * kHidden));
        w["v"] = random(size_t(kHeadDim * kHidden));
        w["o"] = random(size_t(kHidden * kHeads * kHeadDim));
        test::SafetensorsWriter out;
        const QString p = QStringLiteral("language_model.model.");
        const QString l = p + QStringLiteral("layers.0.");
        out.addF32(p + "embed_tokens.weight", { kVocab, kHidden }, w["embed"]);
        out.addF32(l + "self_attn.q_proj.weight", { kHeads * kHeadDim, kHidden }, w["q"]);
        out.addF32(l + "self_attn.k_proj.weight", { kHeadDim, kHidden }, w["k"]);
        out.addF32(l + "self_attn.v_proj.weight", { kHeadDim, kHidden }, w["v"]);
        out.addF32(l + "self_attn.o_proj.weight", { kHidden, kHeads * kHeadDim }, w["o"]);
        // All-zero MLP weights make the feed-forward add nothing, so only attention shapes the
        // output.
        for (const char* m : { "gate_proj", "up_proj" })
            out.addF32(l + "mlp." + m + ".weight", { kHidden, kHidden }, std::vector<float>(kHidden * kHidden));
        out.addF32(l + "mlp.down_proj.weight", { kHidden, kHidden }, std::vector<float>(kHidden * kHidden));
        for (const char* n : { "input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                 "post_feedforward_layernorm" })
            out.addF32(l + n + ".weight", { kHidden }, std::vector<float>(kHidden));
        for (const char* n : { "self_attn.q_norm", "self_attn.k_norm" })
            out.addF32(l + n + ".weight", { kHeadDim }, std::vector<float>(kHeadDim));
        out.addF32(p + "norm.weight", { kHidden }, std::vector<float>(kHidden));
        out.write(directory + "/model.safetensors");
    }

    // One full-attention layer whose only varying setting is attn_logit_softcapping;
    // query_pre_attn_scalar 0.01 scales the scores by 1/sqrt(0.01) = 10.
    static QJsonObject config(double cap)
    {
        return QJsonObject { { "model_type", "gemma3" },
            { "text_config",
                QJsonObject { { "hidden_size", kHidden }, { "num_hidden_layers", 1 }, { "intermediate_size", kHidden },
                    { "num_attention_heads", kHeads }, { "num_key_value_heads", 1 }, { "head_dim", kHeadDim },
                    { "vocab_size", kVocab }, { "query_pre_attn_scalar", 0.01 }, { "rope_theta", 100.0 },
                    { "layer_types", QJsonArray { "full_attention" } }, { "attn_logit_softcapping", cap } } } };
    }

    // The layer and the head computed directly in double: each score s is capped as
    // cap * tanh(s / cap) before the causal softmax.
    std::vector<double> logits(const std::vector<int32_t>& tokens, double cap, float embedScale) const
    {
        const int n = int(tokens.size());
        auto rms = [](std::vector<double> x) {
            double ss = 0;
            for (double v : x)
                ss += v * v;
            // The RMS norm with eps 1e-6 and no weight, matching the checkpoint's zero (1 + 0)
            // norm weights.
            const double r = 1.0 / std::sqrt(ss / double(x.size()) + 1e-6);
            for (double& v : x)
                v *= r;
            return x;
        };
        auto matvec = [](const std::vector<float>& m, const std::vector<double>& x, int rows) {
            std::vector<double> y(size_t(rows), 0.0);
            for (int r = 0; r < rows; ++r)
                for (size_t c = 0; c < x.size(); ++c)
                    y[size_t(r)] += double(m[size_t(r) * x.size() + c]) * x[c];
            return y;
        };
        auto rotate = [](std::vector<double> x, int position) {
            const int half = kHeadDim / 2;
            for (size_t h = 0; h < x.size() / kHeadDim; ++h)
                for (int i = 0; i < half; ++i) {
                    // Rotary angle: position * 100^(-2i/4). For head dim 4 this gives frequencies
                    // 1 and 0.1, rotating the pairs (0, 2) and (1, 3).
                    const double a = position * std::pow(100.0, -2.0 * i / kHeadDim);
                    double& x1 = x[h * kHeadDim + size_t(i)];
                    double& x2 = x[h * kHeadDim + size_t(i + half)];
                    const double r1 = x1 * std::cos(a) - x2 * std::sin(a), r2 = x2 * std::cos(a) + x1 * std::sin(a);
                    x1 = r1;
                    x2 = r2;
                }
            return x;
        };
        // Per-head RMS norm, standing in for q_norm and k_norm on each 4-wide head.
        auto headNorm = [&](std::vector<double> x) {
            for (size_t h = 0; h < x.size() / kHeadDim; ++h) {
                const std::vector<double> part
                    = rms({ x.begin() + long(h * kHeadDim), x.begin() + long((h + 1) * kHeadDim) });
                std::copy(part.begin(), part.end(), x.begin() + long(h * kHeadDim));
            }
            return x;
        };
        const size_t rows = size_t(n);
        std::vector<std::vector<double>> h(rows), q(rows), k(rows), v(rows);
        for (int t = 0; t < n; ++t) {
            for (int j = 0; j < kHidden; ++j)
                h[size_t(t)].push_back(double(w.at("embed")[size_t(tokens[size_t(t)] * kHidden + j)] * embedScale));
            const std::vector<double> x = rms(h[size_t(t)]);
            // Queries and keys are normed per head, then rotated at position t. There is one key
            // head, read by both query heads.
            q[size_t(t)] = rotate(headNorm(matvec(w.at("q"), x, kHeads * kHeadDim)), t);
            k[size_t(t)] = rotate(headNorm(matvec(w.at("k"), x, kHeadDim)), t);
            v[size_t(t)] = matvec(w.at("v"), x, kHeadDim);
        }
        std::vector<double> out;
        for (int t = 0; t < n; ++t) {
            std::vector<double> attended(size_t(kHeads * kHeadDim), 0.0);
            for (int head = 0; head < kHeads; ++head) {
                std::vector<double> s;
                for (int j = 0; j <= t; ++j) {
                    double dot = 0;
                    for (int d = 0; d < kHeadDim; ++d)
                        dot += q[size_t(t)][size_t(head * kHeadDim + d)] * k[size_t(j)][size_t(d)];
                    // Scaled by 10, then capped. With cap 2, a raw dot of 3 becomes 30, then 2 *
                    // tanh(15) ≈ 2, so large scores flatten to the cap.
                    s.push_back(cap * std::tanh(dot / std::sqrt(0.01) / cap));
                }
                // Subtracting the largest score before exp keeps the softmax from overflowing.
                const double top = *std::max_element(s.begin(), s.end());
                double sum = 0;
                for (double& x : s)
                    sum += (x = std::exp(x - top));
                for (int j = 0; j <= t; ++j)
                    for (int d = 0; d < kHeadDim; ++d)
                        attended[size_t(head * kHeadDim + d)] += s[size_t(j)] / sum * v[size_t(j)][size_t(d)];
            }
            // Residual: the embedding plus the normed attention output. The zero MLP adds nothing,
            // and the final norm feeds the tied embedding that gives the logits.
            std::vector<double> hidden = h[size_t(t)];
            const std::vector<double> o = rms(matvec(w.at("o"), attended, kHidden));
            for (int j = 0; j < kHidden; ++j)
                hidden[size_t(j)] += o[size_t(j)];
            const std::vector<double> logits = matvec(w.at("embed"), rms(hidden), kVocab);
            out.insert(out.end(), logits.begin(), logits.end());
        }
        return out;
    }
};

} // namespace

TEST(Gemma3Softcap, CappedScoresMatchTheDirectComputation)
{
    test::TempDir dir;
    const SoftcapCheckpoint checkpoint(dir.path());
    const std::vector<int32_t> tokens { 3, 7, 1, 9, 4 };
    for (const double cap : { 2.0, 1e4 }) {
        const ModelConfig config = ModelConfig::fromJson(SoftcapCheckpoint::config(cap));
        const Gemma3Config gemma = Gemma3Config::from(config);
        // The configured cap must reach the text config, or the comparison below would test
        // uncapped attention.
        ASSERT_TRUE(gemma.text.attnLogitSoftcap);
        const Gemma3WeightReader reader(Weights::openDirectory(dir.path(), config));
        const Gemma3TextModel model(gemma.text, reader);
        auto cache = model.newCache();
        std::vector<float> hidden(tokens.size() * SoftcapCheckpoint::kHidden);
        model.embed(tokens, hidden.data());
        // forward works in place on `hidden`, which then holds the final hidden states that
        // logits() reads.
        model.forward(hidden, int64_t(tokens.size()), cache, {}, {});
        std::vector<float> got(tokens.size() * SoftcapCheckpoint::kVocab);
        model.logits(hidden.data(), int64_t(tokens.size()), got.data());

        const std::vector<double> capped = checkpoint.logits(tokens, cap, gemma.embedScale());
        const std::vector<float> want(capped.begin(), capped.end());
        EXPECT_LT(relativeError(got, want), 1e-4) << cap;
        // The cap of 2 is far below the scores, so it changes the answer; 1e4 does not.
        const std::vector<double> uncapped = checkpoint.logits(tokens, 1e9, gemma.embedScale());
        const double change = relativeError(got, std::vector<float>(uncapped.begin(), uncapped.end()));
        // A cap of 2 must move the logits by more than 1e-2; a cap of 1e4 must stay within 1e-4 of
        // the uncapped result.
        if (cap < 10) {
            EXPECT_GT(change, 1e-2);
        } else {
            EXPECT_LT(change, 1e-4);
        }
    }
}
