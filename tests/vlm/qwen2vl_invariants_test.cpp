// Properties of the qwen2_vl and qwen2_5_vl model code that the reference fixtures
// cannot show: the attention windows, other checkpoint layouts, and what the loader refuses.

#include "model/errors.h"
#include "support/temp_dir.h"
#include "vlm/checkpoint/safetensors.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/error_text.h"
#include "vlm/qwen25vl/window_order.h"
#include "vlm/qwen2vl/qwen2vl_model.h"
#include "vlm/reference_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>

using namespace tavik;
using namespace tavik::vlm;
using tavik::test::relativeError;
using tavik::test::SafetensorsWriter;

namespace {

// Dense checkpoints of both model types, and a 4-bit qwen2_5_vl one that the quantisation-mode
// case edits.
const QString kQwen2Dense = QStringLiteral(TAVIK_FIXTURES_DIR "/qwen2vl-tiny/dense");
const QString kQwen25Dense = QStringLiteral(TAVIK_FIXTURES_DIR "/qwen25vl-tiny/dense");
const QString kQwen25Q4 = QStringLiteral(TAVIK_FIXTURES_DIR "/qwen25vl-tiny/q4");

// On a read failure the test records it and goes on with an empty object.
QJsonObject readJson(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Both model types go through Qwen2VLModel here with the qwen2_5_vl window plan passed in,
// whichever checkpoint the directory holds.
std::unique_ptr<Qwen2VLModel> loadModel(const QString& directory)
{
    ModelConfig config = ModelConfig::load(directory);
    return Qwen2VLModel::create(config, Weights::openDirectory(directory, config), qwen25WindowPlan);
}

// Patch rows of an image of gridH x gridW patches with a smooth pattern.
std::vector<float> patchRows(int gridH, int gridW)
{
    // Each patch has 3 * 2 * 14 * 14 = 1176 values, the row width of the {24, 1176} shape used
    // below; sin of a scaled index gives varied values in [-1, 1].
    std::vector<float> rows(size_t(gridH) * gridW * 3 * 2 * 14 * 14);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = float(std::sin(double(i) * 0.37));
    return rows;
}

// The tiny checkpoint's tensors, renamed or left out, written with a changed config.
QString rewrittenCheckpoint(const test::TempDir& dir, const QString& from,
    const std::function<QString(const QString&)>& rename, const std::function<void(QJsonObject&)>& editConfig = {})
{
    // Copies each tensor's raw bytes with its dtype and shape under the name `rename` returns;
    // only model.safetensors and config.json are written to `dir`, and its path is returned.
    auto source = SafetensorsFile::open(from + "/model.safetensors");
    SafetensorsWriter writer;
    for (auto it = source->tensors().begin(); it != source->tensors().end(); ++it) {
        const QString name = rename(it.key());
        // An empty name leaves the tensor out, which is how `drop` removes one.
        if (name.isEmpty())
            continue;
        const TensorView& t = it.value();
        writer.addRaw(name, dtypeName(t.dtype), t.shape,
            QByteArray(reinterpret_cast<const char*>(t.data), qsizetype(t.byteSize)));
    }
    writer.write(dir.file("model.safetensors"));
    QJsonObject config = readJson(from + "/config.json");
    // Without an edit the config is copied unchanged.
    if (editConfig)
        editConfig(config);
    test::writeJson(dir.file("config.json"), config);
    return dir.path();
}

} // namespace

TEST(Qwen2Invariants, WindowOrderThenItsInverseIsTheIdentity)
{
    struct Case {
        int t, h, w, window;
    };
    // Grids that split evenly, that leave short windows, a single token, two frames, and
    // the real model's 37 x 37 tokens in windows of 4.
    for (const Case& c : { Case { 1, 4, 5, 2 }, Case { 1, 8, 8, 4 }, Case { 1, 1, 1, 4 }, Case { 2, 3, 5, 2 },
             Case { 1, 37, 37, 4 }, Case { 1, 6, 3, 8 } }) {
        SCOPED_TRACE(testing::Message() << c.t << " x " << c.h << " x " << c.w << " / " << c.window);
        // The checks below treat `bounds` as row offsets with 4 rows per unit: they end at units *
        // 4, and dividing by 4 gives positions in unitOrder.
        const VisionWindows windows = windowOrder(c.t, c.h, c.w, c.window, 4);
        const int64_t units = int64_t(c.t) * c.h * c.w;
        // One entry per unit; the inverse check below then proves it a permutation.
        ASSERT_EQ(int64_t(windows.unitOrder.size()), units);
        const std::vector<int64_t> inverse = inverseOrder(windows.unitOrder);
        // inverse[unitOrder[j]] == j for every j, so the inverse undoes the order.
        for (int64_t j = 0; j < units; ++j)
            EXPECT_EQ(inverse[size_t(windows.unitOrder[size_t(j)])], j);
        // Windows hold at most window^2 tokens, all in one square of one frame.
        ASSERT_EQ(windows.bounds.front(), 0);
        // The windows together cover every row with no gap at either end.
        ASSERT_EQ(windows.bounds.back(), units * 4);
        for (size_t k = 0; k + 1 < windows.bounds.size(); ++k) {
            // a and b are the first and one-past-last positions of window k in unitOrder; each
            // window must be non-empty and at most window x window units.
            const int64_t a = windows.bounds[k] / 4, b = windows.bounds[k + 1] / 4;
            ASSERT_GT(b, a);
            ASSERT_LE(b - a, int64_t(c.window) * c.window);
            const int64_t first = windows.unitOrder[size_t(a)];
            for (int64_t j = a; j < b; ++j) {
                const int64_t u = windows.unitOrder[size_t(j)];
                // Same frame; the next two lines check the same band of rows and of columns, e.g.
                // in 1 x 4 x 5 with windows of 2, unit 7 is row 1 column 2, so window row 0 and
                // window column 1.
                EXPECT_EQ(u / (c.h * c.w), first / (c.h * c.w));
                EXPECT_EQ((u % (c.h * c.w)) / c.w / c.window, (first % (c.h * c.w)) / c.w / c.window);
                EXPECT_EQ(u % c.w / c.window, first % c.w / c.window);
            }
        }
        // Rows gathered into window order and scattered back come out as they went in.
        std::vector<float> rows(size_t(units * 4 * 3));
        // Distinct values in every float make any row scattered to the wrong place show in the
        // comparison.
        std::iota(rows.begin(), rows.end(), 0.0f);
        std::vector<float> ordered(rows.size()), back(rows.size());
        // Each unit spans 4 * 3 floats: 4 rows of 3.
        gatherUnits(rows.data(), windows.unitOrder, 4 * 3, ordered.data());
        scatterUnits(ordered.data(), windows.unitOrder, 4 * 3, back.data());
        EXPECT_EQ(back, rows);
    }
    // A repeated index is not a permutation and is refused.
    EXPECT_THROW(inverseOrder({ 0, 0, 1 }), AppError);
}

TEST(Qwen2Invariants, OneWindowOverTheWholeImageEqualsFullAttention)
{
    ModelConfig config = ModelConfig::load(kQwen25Dense);
    Qwen2VLConfig settings = Qwen2VLConfig::from(config);
    auto weights = std::make_shared<Qwen3VLWeightReader>(Weights::openDirectory(kQwen25Dense, config));
    // 8 x 12 patches: 4 x 6 merged tokens, windows of 2 x 2 tokens in the fixture's tower.
    const int gridH = 8, gridW = 12;
    const std::vector<float> pixels = patchRows(gridH, gridW);
    // A new tower per call with the given vision settings; null windows is attention over the
    // whole image.
    auto run = [&](const Qwen2VLConfig::Vision& vision, const VisionWindows* windows) {
        const Qwen2VLVisionTower tower(vision, *weights);
        return tower.forward(pixels.data(), 1, gridH, gridW, windows, {}).embeddings;
    };
    // The reference every windowed run is compared with.
    const std::vector<float> full = run(settings.vision, nullptr);

    // One window holding every token, in windowed blocks: the same as attending the whole image.
    const VisionWindows whole = windowOrder(1, 4, 6, 6, 4);
    // A window of 6 over the 4 x 6 token grid holds every token, so `bounds` is just the start and
    // the end.
    ASSERT_EQ(whole.bounds.size(), 2u);
    EXPECT_LT(relativeError(run(settings.vision, &whole), full), 1e-5);

    // Small windows, but every block told to attend the whole image: the reordering of the
    // rows and their rotary angles and its undoing after the merger leave nothing behind.
    Qwen2VLConfig::Vision allFull = settings.vision;
    // Lists blocks 0 to 3 as full-attention blocks while the windows and their reordering stay in
    // place.
    allFull.fullAttentionBlocks = { 0, 1, 2, 3 };
    const VisionWindows small = qwen25WindowPlan(settings.vision, 1, 4, 6);
    // 4 x 6 tokens in 2 x 2 windows make 2 x 3 = 6 windows, hence 7 bounds.
    ASSERT_EQ(small.bounds.size(), 7u);
    EXPECT_LT(relativeError(run(allFull, &small), full), 1e-5);

    // And the windows do matter where they apply.
    EXPECT_GT(relativeError(run(settings.vision, &small), full), 1e-3);
}

TEST(Qwen2Invariants, HuggingFaceNamesAndLayoutLoadTheSameModel)
{
    // Qwen2-VL's Hugging Face names ("model.layers.", "visual.") and the patch convolution
    // stored channels-first [out, C, T, kh, kw].
    test::TempDir dir;
    // Renames the tensor prefixes and writes the patch convolution in the channels-first layout
    // described above.
    test::writeHuggingFaceLayout(kQwen2Dense + "/model.safetensors", dir.file("model.safetensors"),
        { { QStringLiteral("vision_tower."), QStringLiteral("visual.") },
            { QStringLiteral("language_model.model."), QStringLiteral("model.") } });
    test::writeJson(dir.file("config.json"), readJson(kQwen2Dense + "/config.json"));

    // One text-and-image prompt fed to both loads, so any difference in the logits comes from how
    // the weights were named and laid out.
    LMInput input;
    input.tokens = { 281, 10, 289 };
    input.tokens.insert(input.tokens.end(), 6, 292);
    input.tokens.insert(input.tokens.end(), { 290, 30, 282, 281, 14 });
    ProcessedImage image;
    image.gridH = 4;
    image.gridW = 6;
    image.pixels = patchRows(4, 6);
    image.shape = { 24, 1176 };
    input.images.push_back(image);
    // `want` comes from the fixture as stored, `got` from the rewritten copy.
    const std::vector<float> want = loadModel(kQwen2Dense)->runPrompt(input, {}, nullptr, true);
    const std::vector<float> got = loadModel(dir.path())->runPrompt(input, {}, nullptr, true);
    EXPECT_LT(relativeError(got, want), 1e-5);
}

TEST(Qwen2Invariants, WhatTheCodeCannotRunFailsTheLoadNamingIt)
{
    struct Case {
        const char* what;
        QString from;
        std::function<QString(const QString&)> rename;
        std::function<void(QJsonObject&)> edit;
        const char* message;
    };
    // `keep` passes every tensor through, for the cases that change only the config.
    const auto keep = [](const QString& name) { return name; };
    // Returns a renaming that empties exactly one name, leaving that tensor out of the copy.
    const auto drop = [](const char* gone) {
        return [gone](const QString& name) { return name == QLatin1String(gone) ? QString() : name; };
    };
    const std::vector<Case> cases {
        { "a missing bias", kQwen2Dense, drop("language_model.model.layers.1.self_attn.k_proj.bias"), {},
            "missing tensor language_model.model.layers.1.self_attn.k_proj.bias" },
        { "a missing merger layer", kQwen25Dense, drop("vision_tower.merger.mlp.2.weight"), {},
            "missing tensor vision_tower.merger.mlp.2.weight" },
        { "an untied model without its head", kQwen2Dense, keep,
            [](QJsonObject& c) { c.insert("tie_word_embeddings", false); },
            "missing tensor language_model.lm_head.weight" },
        { "a quantisation mode other than affine", kQwen25Q4, keep,
            [](QJsonObject& c) {
                // The 4-bit checkpoint is used because its tensors already carry quantisation;
                // only the mode changes.
                c.insert("quantization", QJsonObject { { "group_size", 64 }, { "bits", 4 }, { "mode", "mxfp4" } });
            },
            "unsupported quantisation mode \"mxfp4\"" },
        { "an unknown vision activation", kQwen2Dense, keep,
            [](QJsonObject& c) {
                QJsonObject v = c.value("vision_config").toObject();
                v.insert("hidden_act", "relu2");
                c.insert("vision_config", v);
            },
            "unsupported vision activation \"relu2\"" },
        { "sliding-window attention", kQwen2Dense, keep, [](QJsonObject& c) { c.insert("use_sliding_window", true); },
            "use_sliding_window is not supported" },
        { "rotary sections that do not fit the heads", kQwen25Dense, keep,
            [](QJsonObject& c) {
                // The sections add up to 7, which the expected error says is not half the head
                // dimension.
                c.insert(
                    "rope_scaling", QJsonObject { { "type", "mrope" }, { "mrope_section", QJsonArray { 2, 3, 2 } } });
            },
            "mrope_section does not add up to half the head dimension" },
        { "a window that is not whole merged patches", kQwen25Dense, keep,
            [](QJsonObject& c) {
                QJsonObject v = c.value("vision_config").toObject();
                // 50 is not a whole number of merged patches, as the expected error states.
                v.insert("window_size", 50);
                c.insert("vision_config", v);
            },
            "window_size 50 is not a whole number of merged patches" },
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const QString path = rewrittenCheckpoint(dir, c.from, c.rename, c.edit);
        // errorOf gives the message of whatever the load throws.
        const QString error = test::errorOf([&] { loadModel(path); });
        // A fragment of the message is enough, and `what` names the case when one fails.
        EXPECT_TRUE(error.contains(QLatin1String(c.message))) << c.what << ": " << error.toStdString();
    }
}
