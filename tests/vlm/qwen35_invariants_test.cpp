// Properties of the qwen3_5 / qwen3_5_moe model code that the reference fixtures cannot
// show: cached decoding, the expert dispatch, the Hugging Face layout, load errors and the
// chat form.
#include "model/errors.h"
#include "support/temp_dir.h"
#include "vlm/checkpoint/safetensors.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/qwen35/qwen35_model.h"
#include "vlm/qwen35moe/moe_block.h"
#include "vlm/reference_fixture.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace tavik;
using namespace tavik::vlm;
using tavik::test::relativeError;
using tavik::test::SafetensorsWriter;

namespace {

// kDense is the dense qwen3_5 checkpoint, and kMoe is the quantised qwen3_5_moe mixture.
const QString kDense = QStringLiteral(TAVIK_FIXTURES_DIR "/qwen35-tiny/dense");
const QString kMoe = QStringLiteral(TAVIK_FIXTURES_DIR "/qwen35moe-tiny/q4");
// This is the image pad id in the fixtures' tiny vocabulary, the same 292 the chat test below
// gives <|image_pad|>.
constexpr int32_t kImagePad = 292;

// Picks the per-layer feed-forward builder. qwen3_5_moe gets the mixture blocks, and every other
// model type gets the dense MLP.
Qwen35FeedForwardFactory factoryFor(const ModelConfig& config)
{
    if (config.modelType() == QLatin1String("qwen3_5_moe"))
        return moeQwen35FeedForward;
    return denseQwen35FeedForward;
}

std::unique_ptr<Qwen35Model> loadModel(const QString& directory)
{
    ModelConfig config = ModelConfig::load(directory);
    return Qwen35Model::create(config, Weights::openDirectory(directory, config), factoryFor(config));
}

// A file that cannot be opened records a test failure but does not stop the test.
QJsonObject readJson(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A 64 x 96 picture (4 x 6 patches, 6 image tokens) with a smooth pattern, then text.
LMInput smallInput(const std::vector<int32_t>& textAfter = { 40, 41, 42, 282, 11, 281, 30, 11 })
{
    // In the tiny ids the prompt reads im_start (281), user (20), \n (11), vision_start (289), the
    // image, vision_end (290), then the text. The default text is x y z, im_end, \n, im_start,
    // assistant, \n.
    std::vector<int32_t> after { 290 };
    after.insert(after.end(), textAfter.begin(), textAfter.end());
    return test::patternImageInput({ 281, 20, 11, 289 }, kImagePad, after);
}

// A fixed seed gives the same vector on every call, so separate calls with one seed build equal
// weights.
std::vector<float> randomValues(size_t n, uint32_t seed, float scale = 0.2f)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

} // namespace

TEST(Qwen35Invariants, CachedDecodingEqualsRecomputingTheSequence)
{
    const test::FloatPath floatPath;
    // The recurrent states and the key-value cache carry the prompt: feeding two tokens one
    // at a time gives the scores the whole sequence gives at once.
    for (const QString& dir : { kDense, kMoe }) {
        auto model = loadModel(dir);
        const int64_t vocab = model->text().vocab();
        // The prompt's scores are discarded (false). Only the caches it leaves behind matter for
        // the next two calls.
        model->runPrompt(smallInput(), {}, nullptr, false);
        const std::vector<float> first = model->next(100);
        const std::vector<float> second = model->next(200);

        // A fresh model is used so the whole-sequence run starts from empty caches.
        auto whole = loadModel(dir);
        const std::vector<float> all
            = whole->runPrompt(smallInput({ 40, 41, 42, 282, 11, 281, 30, 11, 100, 200 }), {}, nullptr, true);
        // The last two score rows of the whole run are those after 100 and after 200. They must
        // match the two cached decoding steps.
        EXPECT_LT(relativeError(first, std::vector<float>(all.end() - 2 * vocab, all.end() - vocab)), 1e-4)
            << dir.toStdString();
        EXPECT_LT(relativeError(second, std::vector<float>(all.end() - vocab, all.end())), 1e-4) << dir.toStdString();
        // The cached path must also end at the same length with the same recurrent state in every
        // cache entry.
        EXPECT_EQ(model->sequenceLength(), whole->sequenceLength());
        for (size_t i = 0; i < model->cache().states.size(); ++i)
            EXPECT_LT(relativeError(model->cache().states[i].recurrent, whole->cache().states[i].recurrent), 1e-4);
    }
}

TEST(Qwen35Invariants, ExpertsThatAllEqualOneMlpGiveThatMlp)
{
    // One expert (top 1), or three identical experts of which two are chosen (weights
    // renormalised to 1), must give exactly the dense SwiGLU with the same weights.
    const int64_t hidden = 64, inner = 32;
    // The dense MLP and every expert share these three matrices (seeds 1 to 3). x holds five input
    // rows with unit scale.
    const std::vector<float> gate = randomValues(size_t(inner * hidden), 1);
    const std::vector<float> up = randomValues(size_t(inner * hidden), 2);
    const std::vector<float> down = randomValues(size_t(hidden * inner), 3);
    const std::vector<float> x = randomValues(size_t(5 * hidden), 4, 1.0f);
    // (1, 1) is a single expert always chosen. (3, 2) picks two of three equal experts, whose
    // renormalised weights sum to 1.
    for (const auto& [experts, topK] : { std::pair { 1, 1 }, std::pair { 3, 2 } }) {
        SafetensorsWriter w;
        // The same matrix is repeated once per expert along a leading axis, giving the [experts,
        // inner, hidden] stacked layout.
        auto stacked = [&](const std::vector<float>& v) {
            std::vector<float> s;
            for (int e = 0; e < experts; ++e)
                s.insert(s.end(), v.begin(), v.end());
            return s;
        };
        // The router weights are random. With identical experts and weights that sum to 1, any
        // routing gives the same output.
        w.addF32("m.gate.weight", { experts, hidden }, randomValues(size_t(experts * hidden), 5));
        w.addF32("m.switch_mlp.gate_proj.weight", { experts, inner, hidden }, stacked(gate));
        w.addF32("m.switch_mlp.up_proj.weight", { experts, inner, hidden }, stacked(up));
        w.addF32("m.switch_mlp.down_proj.weight", { experts, hidden, inner }, stacked(down));
        w.addF32("d.gate_proj.weight", { inner, hidden }, gate);
        w.addF32("d.up_proj.weight", { inner, hidden }, up);
        w.addF32("d.down_proj.weight", { hidden, inner }, down);
        test::TempDir dir;
        w.write(dir.file("model.safetensors"));
        // The reader needs only tensors here, so the config carries nothing but a model_type.
        const Qwen3VLWeightReader reader(
            Weights::openFiles({ dir.file("model.safetensors") }, ModelConfig::fromJson({ { "model_type", "x" } })));
        Qwen35Config::Text c;
        c.hidden = int(hidden);
        c.experts = experts;
        c.expertsPerToken = topK;
        c.expertIntermediate = int(inner);
        const Qwen35MoeBlock moe(c, reader, "m");
        const DenseMlp dense(reader, "d", hidden, inner);
        // One row and five rows are both compared, so a difference between the single-row and
        // batched paths would show.
        for (int64_t rows : { 1, 5 }) {
            std::vector<float> a(size_t(rows * hidden)), b(a.size());
            moe.forward(x.data(), rows, a.data(), nullptr, "0");
            dense.forward(x.data(), rows, b.data(), nullptr, "0");
            EXPECT_LT(relativeError(a, b), 1e-5) << experts << " experts, " << rows << " rows";
        }
    }
}

TEST(Qwen35Invariants, ADecodedTokenReadsOnlyTheExpertsItWasRoutedTo)
{
    // The tiny mixture has 8 experts and routes each token to 3 of them: a decoding step
    // reads 3 experts' stacked slices in every layer, never the other 5.
    ModelConfig config = ModelConfig::load(kMoe);
    auto weights = Weights::openDirectory(kMoe, config);
    std::vector<const Qwen35MoeBlock*> blocks;
    // Wraps the mixture builder and keeps a pointer to each block that really is a Qwen35MoeBlock,
    // so the byte counters can be read after loading.
    const Qwen35FeedForwardFactory collect = [&blocks](const Qwen35Config::Text& text,
                                                 const Qwen3VLWeightReader& reader, const QString& prefix, int layer) {
        auto block = moeQwen35FeedForward(text, reader, prefix, layer);
        if (const auto* moe = dynamic_cast<const Qwen35MoeBlock*>(block.get()))
            blocks.push_back(moe);
        return block;
    };
    auto model = Qwen35Model::create(config, weights, collect);
    const Qwen35Config::Text& text = model->config().text;
    // Every decoder layer must have produced a mixture block, or the byte totals below would miss
    // layers.
    ASSERT_EQ(int(blocks.size()), text.layers);
    ASSERT_EQ(text.experts, 8);
    ASSERT_EQ(text.expertsPerToken, 3);
    // Every layer is taken to store the same sizes as layer 0. Each stacked tensor's size divided
    // by 8 gives one expert's share, and the nine shares are summed.
    size_t expertBytes = 0; // one expert of one layer, as stored
    for (const char* proj : { "gate_proj", "up_proj", "down_proj" })
        for (const char* part : { "weight", "scales", "biases" })
            expertBytes += weights
                               ->require(QStringLiteral("language_model.model.layers.0.mlp.switch_mlp.%1.%2")
                                             .arg(QLatin1String(proj), QLatin1String(part)))
                               .byteSize
                / size_t(text.experts);
    auto bytesRead = [&blocks] {
        uint64_t total = 0;
        for (const Qwen35MoeBlock* b : blocks)
            total += b->expertBytesRead();
        return total;
    };

    // The prompt runs first, so each next() below is a single decoding step.
    model->runPrompt(smallInput(), {}, nullptr, false);
    for (int32_t token : { 100, 200, 7 }) {
        const uint64_t before = bytesRead();
        model->next(token);
        // Each step must read exactly three experts' bytes in every layer. With L layers that is L
        // × 3 × expertBytes.
        EXPECT_EQ(bytesRead() - before, uint64_t(blocks.size()) * 3 * expertBytes) << "token " << token;
    }
    // No block's decodeBytes reaches all eight experts' size.
    for (const Qwen35MoeBlock* b : blocks)
        EXPECT_LT(b->decodeBytes(), size_t(text.experts) * expertBytes);
}

TEST(Qwen35Invariants, HuggingFaceNamesAndZeroCentredNormsLoadTheSameModel)
{
    // The same weights as a Hugging Face checkpoint: its names, the convolution kernel as
    // [C, 1, K] and the decoder's RMSNorm weights zero-centred (used as 1 + w).
    auto source = SafetensorsFile::open(kDense + "/model.safetensors");
    SafetensorsWriter renamed;
    // These are the decoder norms whose stored weights get zero-centred. The final language-model
    // norm is matched by its full name below.
    const QStringList centred { "input_layernorm.weight", "post_attention_layernorm.weight", "q_norm.weight",
        "k_norm.weight" };
    int shifted = 0;
    for (auto it = source->tensors().begin(); it != source->tensors().end(); ++it) {
        const TensorView& t = it.value();
        QString name = it.key();
        name.replace(QLatin1String("vision_tower."), QLatin1String("model.visual."));
        name.replace(QLatin1String("language_model.model."), QLatin1String("model.language_model."));
        // The test uses the original key, since the renamed one no longer has the
        // language_model.model. prefix.
        const bool norm = it.key() == QLatin1String("language_model.model.norm.weight")
            || std::any_of(centred.begin(), centred.end(), [&](const QString& s) { return it.key().endsWith(s); });
        if (norm) {
            // One is subtracted so that the loader's 1 + w gives back the stored value exactly.
            std::vector<float> w = t.toFloat();
            for (float& v : w)
                v -= 1.0f;
            renamed.addF32(name, t.shape, w);
            ++shifted;
            continue;
        }
        std::vector<int64_t> shape = t.shape;
        // Only the shape changes, from [C, K] to [C, 1, K]. The bytes are copied unchanged below.
        if (it.key().endsWith(QLatin1String("conv1d.weight")))
            shape = { t.shape[0], 1, t.shape[1] };
        renamed.addRaw(
            name, dtypeName(t.dtype), shape, QByteArray(reinterpret_cast<const char*>(t.data), qsizetype(t.byteSize)));
    }
    // The count is 16 + 4 + 1 = 21. That is two norms in each of eight layers, a q and k norm in
    // two layers, and the final norm.
    EXPECT_EQ(shifted, 8 * 2 + 2 * 2 + 1);
    test::TempDir dir;
    test::writeJson(dir.file("config.json"), readJson(kDense + "/config.json"));
    renamed.write(dir.file("model.safetensors"));

    // The renamed checkpoint uses the fixture's own config.json, so any difference in the logits
    // comes from the names, the kernel shape or the norm shift.
    const std::vector<float> want = loadModel(kDense)->runPrompt(smallInput(), {}, nullptr, true);
    const std::vector<float> got = loadModel(dir.path())->runPrompt(smallInput(), {}, nullptr, true);
    EXPECT_LT(relativeError(got, want), 1e-4);
}

TEST(Qwen35Invariants, FusedExpertsGiveTheLogitsOfTheSameExpertsStoredApart)
{
    // A Hugging Face checkpoint of the mixture may hold the experts fused
    // (experts.gate_up_proj [E, 2I, H] with gate first, experts.down_proj [E, H, I]) or one
    // set of tensors per expert; the same values in either layout are the same model.
    // The quantised layers keep their per-module settings under the new names.
    QJsonObject config = readJson(kMoe + "/config.json");
    // Per-module quantisation keys use the old prefix, so they are renamed in both config blocks.
    // Otherwise the renamed modules would lose their settings.
    for (const char* block : { "quantization", "quantization_config" }) {
        QJsonObject renamed;
        const QJsonObject q = config.value(block).toObject();
        for (auto it = q.begin(); it != q.end(); ++it)
            renamed.insert(QString(it.key()).replace("language_model.model.", "model.language_model."), it.value());
        config.insert(block, renamed);
    }
    const QJsonObject text = config.value("text_config").toObject();
    const int64_t experts = text.value("num_experts").toInt(), hidden = text.value("hidden_size").toInt(),
                  inner = text.value("moe_intermediate_size").toInt(), layers = text.value("num_hidden_layers").toInt();
    auto source = SafetensorsFile::open(kMoe + "/model.safetensors");
    SafetensorsWriter fused, apart;
    for (auto it = source->tensors().begin(); it != source->tensors().end(); ++it) {
        // The fixture's stacked experts are dropped and replaced below by random float experts
        // written in the two layouts.
        if (it.key().contains(QLatin1String(".switch_mlp.")))
            continue;
        QString name = it.key();
        name.replace(QLatin1String("vision_tower."), QLatin1String("model.visual."));
        name.replace(QLatin1String("language_model.model."), QLatin1String("model.language_model."));
        // All other tensors go byte for byte into both checkpoints, so the expert layout is the
        // only difference.
        const QByteArray bytes(reinterpret_cast<const char*>(it->data), qsizetype(it->byteSize));
        fused.addRaw(name, dtypeName(it->dtype), it->shape, bytes);
        apart.addRaw(name, dtypeName(it->dtype), it->shape, bytes);
    }
    for (int64_t layer = 0; layer < layers; ++layer) {
        const QString prefix = QStringLiteral("model.language_model.layers.%1.mlp.experts").arg(layer);
        std::vector<float> gateUp, down;
        for (int64_t e = 0; e < experts; ++e) {
            // With the fixture's 8 experts, layer L uses seeds 100L to 100L + 23. No seed repeats
            // across layers or projections.
            const uint32_t seed = uint32_t(100 * layer + 3 * e);
            const std::vector<float> g = randomValues(size_t(inner * hidden), seed);
            const std::vector<float> u = randomValues(size_t(inner * hidden), seed + 1);
            const std::vector<float> d = randomValues(size_t(hidden * inner), seed + 2);
            const QString p = prefix + QStringLiteral(".%1.").arg(e);
            apart.addF32(p + "gate_proj.weight", { inner, hidden }, g);
            apart.addF32(p + "up_proj.weight", { inner, hidden }, u);
            apart.addF32(p + "down_proj.weight", { hidden, inner }, d);
            // Each expert's gate rows are followed by its up rows, giving the [E, 2I, H] layout
            // with gate first. down is simply stacked to [E, H, I].
            gateUp.insert(gateUp.end(), g.begin(), g.end());
            gateUp.insert(gateUp.end(), u.begin(), u.end());
            down.insert(down.end(), d.begin(), d.end());
        }
        fused.addF32(prefix + ".gate_up_proj", { experts, 2 * inner, hidden }, gateUp);
        fused.addF32(prefix + ".down_proj", { experts, hidden, inner }, down);
    }
    test::TempDir fusedDir, apartDir;
    // Both checkpoints get the same renamed config, including the renamed quantisation entries.
    for (const test::TempDir* dir : { &fusedDir, &apartDir })
        test::writeJson(dir->file("config.json"), config);
    fused.write(fusedDir.file("model.safetensors"));
    apart.write(apartDir.file("model.safetensors"));

    auto model = loadModel(fusedDir.path());
    const std::vector<float> want = loadModel(apartDir.path())->runPrompt(smallInput(), {}, nullptr, true);
    const std::vector<float> got = model->runPrompt(smallInput(), {}, nullptr, true);
    ASSERT_EQ(got.size(), want.size());
    // The bound is tight because both layouts hold the same float values.
    EXPECT_LT(relativeError(got, want), 1e-6);
    // The mixture with these experts differs from the fixture's own experts, so the
    // comparison above does see the expert weights.
    EXPECT_GT(relativeError(got, loadModel(kMoe)->runPrompt(smallInput(), {}, nullptr, true)), 1e-2);
}

TEST(Qwen35Invariants, WhatTheCodeCannotRunFailsTheLoadNamingIt)
{
    const QJsonObject base = readJson(kDense + "/config.json");
    // Returns a copy of the base config with one text_config key replaced. The base itself stays
    // untouched.
    auto withText = [&](const char* key, const QJsonValue& value) {
        QJsonObject root = base;
        QJsonObject text = root.value("text_config").toObject();
        text.insert(key, value);
        root.insert("text_config", text);
        return root;
    };
    QJsonObject deepstack = base;
    QJsonObject vision = deepstack.value("vision_config").toObject();
    vision.insert("deepstack_visual_indexes", QJsonArray { 1 });
    deepstack.insert("vision_config", vision);
    QJsonObject mxfp4 = base;
    mxfp4.insert("quantization", QJsonObject { { "bits", 4 }, { "group_size", 32 }, { "mode", "mxfp4" } });
    QJsonArray types = base.value("text_config").toObject().value("layer_types").toArray();
    // The second decoder layer is given a type the code cannot run.
    types[1] = "sliding_attention";
    // Each case pairs a config with text the error message must contain, so the test checks that
    // the load names what it rejects.
    const std::pair<QJsonObject, const char*> cases[] = {
        { withText("layer_types", types), "unsupported layer type \"sliding_attention\"" },
        { withText("layer_types", QJsonArray { "full_attention" }), "layer_types lists 1 layers" },
        { withText("hidden_act", "gelu"), "unsupported hidden_act \"gelu\"" },
        { deepstack, "deepstack_visual_indexes" },
        { mxfp4, "unsupported quantisation mode \"mxfp4\"" },
    };
    for (const auto& [config, message] : cases) {
        // Parsing and creation share one try, so a rejection at either stage passes. Loading
        // without an error records a failure.
        try {
            const ModelConfig c = ModelConfig::fromJson(config);
            Qwen35Model::create(c, Weights::openDirectory(kDense, c), denseQwen35FeedForward);
            ADD_FAILURE() << "loaded despite " << message;
        } catch (const AppError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(message))) << e.message().toStdString();
        }
    }

    // A tensor left out of the checkpoint.
    auto source = SafetensorsFile::open(kDense + "/model.safetensors");
    // Every tensor but one in_proj_a weight is copied, so the load must stop at that tensor.
    SafetensorsWriter partial;
    for (auto it = source->tensors().begin(); it != source->tensors().end(); ++it)
        if (it.key() != QLatin1String("language_model.model.layers.1.linear_attn.in_proj_a.weight"))
            partial.addRaw(it.key(), dtypeName(it->dtype), it->shape,
                QByteArray(reinterpret_cast<const char*>(it->data), qsizetype(it->byteSize)));
    test::TempDir dir;
    partial.write(dir.file("model.safetensors"));
    const ModelConfig c = ModelConfig::fromJson(base);
    try {
        Qwen35Model::create(c, Weights::openDirectory(dir.path(), c), denseQwen35FeedForward);
        ADD_FAILURE() << "loaded without in_proj_a";
    } catch (const AppError& e) {
        // The whole message is compared, so it must name the missing tensor in full.
        EXPECT_EQ(e.message(), "missing tensor language_model.model.layers.1.linear_attn.in_proj_a.weight");
    }
}

TEST(Qwen35Invariants, TheChatFormIsThePublishedTemplateWithThinkingOff)
{
    const QString text = QStringLiteral("xyz");
    // There is no system turn, and the assistant's opening carries an empty think block, which is
    // the thinking-off form.
    const QString rendered
        = QStringLiteral("<|im_start|>user\n<|vision_start|><|image_pad|><|vision_end|>xyz<|im_end|>\n"
                         "<|im_start|>assistant\n<think>\n\n</think>\n\n");
    for (const char* type : { "qwen3_5", "qwen3_5_moe" }) {
        EXPECT_EQ(ChatTemplate::renderUserWithImage(type, text), rendered);
        // The template trims the message.
        EXPECT_EQ(ChatTemplate::renderUserWithImage(type, "  xyz\n"), rendered);
    }

    // In the fixture's tiny ids (its README): user 20, \n 11, assistant 30, \n\n 12, x y z
    // 40 41 42, and the special tokens 247764 below their real ids.
    QJsonObject vocab;
    QJsonArray merges;
    auto add = [&](const QString& symbol, int id) { vocab.insert(symbol, id); };
    add("x", 40);
    add("y", 41);
    add("z", 42);
    add(QString(QChar(0x10A)), 11); // the byte-level symbol of \n
    add(QString(QChar(0x10A)) + QChar(0x10A), 12);
    // This merge lets "\n\n" become the single id 12 rather than two 11s.
    merges.append(QString(QChar(0x10A)) + " " + QChar(0x10A));
    // Letters and partial words get ids from 100 upward, away from the ids the test expects.
    int next = 100;
    // Each word is built one letter at a time with a merge per step. For user: u = 100, s = 101,
    // us = 102, e = 103, use = 104, r = 105, and the full word takes 20. Letters already present
    // are reused.
    for (const auto& [word, id] :
        { std::pair { QStringLiteral("user"), 20 }, std::pair { QStringLiteral("assistant"), 30 } }) {
        QString prefix = word.left(1);
        add(prefix, next++);
        for (int i = 1; i < word.size(); ++i) {
            if (!vocab.contains(word.mid(i, 1)))
                add(word.mid(i, 1), next++);
            merges.append(prefix + " " + word.mid(i, 1));
            prefix += word.mid(i, 1);
            // A prefix already in the vocabulary keeps its id. Only the finished word takes the id
            // given for it.
            if (!vocab.contains(prefix))
                add(prefix, prefix == word ? id : next++);
        }
    }
    QJsonArray added;
    // These are the special tokens at their tiny ids. <think> and </think> (304 and 305) are
    // needed for the assistant's opening.
    const std::pair<int, const char*> specials[]
        = { { 280, "<|endoftext|>" }, { 281, "<|im_start|>" }, { 282, "<|im_end|>" }, { 289, "<|vision_start|>" },
              { 290, "<|vision_end|>" }, { 292, "<|image_pad|>" }, { 304, "<think>" }, { 305, "</think>" } };
    for (const auto& [id, content] : specials)
        added.append(QJsonObject { { "id", id }, { "content", content }, { "special", true } });
    // A minimal BPE tokenizer with a byte-level pre-tokenizer, just enough to encode the rendered
    // prompt.
    const QJsonObject json { { "model", QJsonObject { { "type", "BPE" }, { "vocab", vocab }, { "merges", merges } } },
        { "added_tokens", added },
        { "pre_tokenizer", QJsonObject { { "type", "ByteLevel" }, { "use_regex", true } } } };
    const auto tokenizer = Tokenizer::fromJson(QJsonDocument(json).toJson(QJsonDocument::Compact));
    // The expected ids are im_start, user, \n, vision_start, image_pad, vision_end, x y z, im_end,
    // \n, im_start, assistant, \n, <think>, \n\n, </think>, \n\n.
    const std::vector<int32_t> want { 281, 20, 11, 289, 292, 290, 40, 41, 42, 282, 11, 281, 30, 11, 304, 12, 305, 12 };
    EXPECT_EQ(ChatTemplate::encodeUserWithImage(*tokenizer, "qwen3_5", text), want);
}
