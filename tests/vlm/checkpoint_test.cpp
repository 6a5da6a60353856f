/*
 * Tests loading a model checkpoint: reading config.json settings into ModelConfig, reading and
 * refusing safetensors files, and building kernels::Linear layers through Weights from dense or
 * quantised tensors. Each test writes its files into a TempDir with SafetensorsWriter or by hand,
 * then opens them as the program would. Layer outputs are checked against `reference`, a plain
 * double-precision product, while dequantised weights are compared exactly with what the test
 * fixture says they should be. Errors are compared by their text through errorOf, so a change of
 * wording in a message breaks these tests.
 */
#include "support/temp_dir.h"
#include "vlm/error_text.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/reference_fixture.h"

#include "model/errors.h"
#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"

#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>

using namespace tavik;
using namespace tavik::vlm;
using tavik::test::errorOf;
using tavik::test::SafetensorsWriter;

namespace {

// Builds a quantisation block with bits and group_size, used both as the whole "quantization"
// setting and as a per-module override inside it.
QJsonObject quantBlock(int bits, int group)
{
    return QJsonObject{{QStringLiteral("bits"), bits}, {QStringLiteral("group_size"), group}};
}

// Computes y[r][o] = b[o] + sum over k of x[r][k] * w[o][k], summed in double. w holds one row of
// `in` weights per output, and an empty b means no bias. For example rows 1, out 1, in 2, x {1,
// 2}, w {3, 4}, b {0.5} gives 0.5 + 3 + 8 = 11.5.
std::vector<float> reference(const std::vector<float>& x, const std::vector<float>& w, const std::vector<float>& b,
                             int64_t rows, int64_t out, int64_t in)
{
    std::vector<float> y(size_t(rows * out));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t o = 0; o < out; ++o) {
            double s = b.empty() ? 0.0 : b[size_t(o)];
            for (int64_t k = 0; k < in; ++k)
                s += double(x[size_t(r * in + k)]) * double(w[size_t(o * in + k)]);
            y[size_t(r * out + o)] = float(s);
        }
    return y;
}

// Fetches every weight row, rows 0 up to outFeatures, into one out × in buffer, dequantised when
// the layer is quantised.
std::vector<float> allRows(const kernels::Linear& l)
{
    std::vector<float> w(size_t(l.outFeatures() * l.inFeatures()));
    l.weightRows(0, l.outFeatures(), w.data());
    return w;
}

std::vector<float> apply(const kernels::Linear& l, const std::vector<float>& x, int64_t rows)
{
    std::vector<float> y(size_t(rows * l.outFeatures()));
    l.forward(x.data(), rows, y.data());
    return y;
}

// Values repeat every 97 indices and are centred on start, as start + step * (i % 97 - 48). With
// step 0.5, i = 0 gives -24, i = 48 gives 0, i = 96 gives 24 and i = 97 goes back to -24, so the
// data holds both signs and stays bounded whatever n is.
std::vector<float> ramp(size_t n, float step, float start = 0)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = start + step * float(i % 97) - step * 48;
    return v;
}

} // namespace

// Settings may sit at the top level or under text_config and vision_config. eos_token_id may be a
// single number or an array.
TEST(ModelConfigTest, ReadsFlatAndNestedSettings)
{
    const ModelConfig flat = ModelConfig::fromJson(
        {{"model_type", "qwen2_vl"}, {"hidden_size", 64}, {"rms_norm_eps", 1e-6}, {"eos_token_id", 7}});
    EXPECT_EQ(flat.modelType(), "qwen2_vl");
    EXPECT_EQ(flat.textInt("hidden_size"), 64);
    EXPECT_DOUBLE_EQ(flat.textDouble("rms_norm_eps", 0), 1e-6);
    EXPECT_EQ(flat.eosTokenIds(), QList<int>{7});
    EXPECT_TRUE(flat.visionConfig().isEmpty());
    EXPECT_FALSE(flat.quantization());

    const ModelConfig nested = ModelConfig::fromJson(
        {{"model_type", "qwen3_vl"},
         {"tie_word_embeddings", true},
         {"text_config", QJsonObject{{"hidden_size", 32}, {"eos_token_id", QJsonArray{1, 2}}}},
         {"vision_config", QJsonObject{{"depth", 2}}}});
    EXPECT_EQ(nested.textInt("hidden_size"), 32);
    EXPECT_TRUE(nested.textConfig().value("tie_word_embeddings").toBool()); // top level fills in
    EXPECT_EQ(nested.visionInt("depth"), 2);
    // A vision setting that is absent gives the default that was passed in.
    EXPECT_EQ(nested.visionInt("hidden_size", 9), 9);
    EXPECT_EQ(nested.eosTokenIds(), (QList<int>{1, 2}));
    // Without a default, a missing text setting throws and names the setting.
    EXPECT_EQ(errorOf([&] { nested.textInt("num_layers"); }),
              "config.json: text setting \"num_layers\" is missing or not a number");
    EXPECT_EQ(errorOf([] { ModelConfig::fromJson({{"hidden_size", 1}}); }), "config.json has no \"model_type\"");
}

// Inside the quantisation block, a key that is a module path overrides the default for that
// module, and false turns quantisation off for it.
TEST(ModelConfigTest, QuantisationWithPerModuleOverrides)
{
    QJsonObject q = quantBlock(4, 64);
    q.insert("language_model.model.layers.0.mlp.down_proj", quantBlock(8, 32));
    q.insert("vision_tower.patch_embed.proj", false);
    const ModelConfig c = ModelConfig::fromJson({{"model_type", "qwen3_vl"}, {"quantization", q}});
    // Layer 1 has no override of its own, so it gets the default of 4 bits in groups of 64.
    EXPECT_EQ(c.quantizationFor("language_model.model.layers.1.mlp.down_proj"), (QuantizationSpec{4, 64}));
    EXPECT_EQ(c.quantizationFor("language_model.model.layers.0.mlp.down_proj"), (QuantizationSpec{8, 32}));
    EXPECT_FALSE(c.quantizationFor("vision_tower.patch_embed.proj"));

    // The transformers-style key is read as well.
    const ModelConfig hf = ModelConfig::fromJson({{"model_type", "qwen3_vl"}, {"quantization_config", quantBlock(8, 128)}});
    EXPECT_EQ(hf.quantization(), (QuantizationSpec{8, 128}));

    // Only 4 or 8 bits and the affine mode are accepted; anything else is refused when the config
    // is read.
    EXPECT_EQ(errorOf([] { ModelConfig::fromJson({{"model_type", "x"}, {"quantization", quantBlock(3, 64)}}); }),
              "quantization: unsupported quantisation bits 3 (4 or 8)");
    QJsonObject mx = quantBlock(4, 32);
    mx.insert("mode", "mxfp4");
    EXPECT_EQ(errorOf([&] { ModelConfig::fromJson({{"model_type", "x"}, {"quantization", mx}}); }),
              "quantization: unsupported quantisation mode \"mxfp4\" (affine only)");
}

// F32 must come back exactly. bf16 is allowed an error of |v|/128, and f16 an error of |v|/1024
// plus 1e-7. The extra 1e-7 covers 3.0e-5, which lies below the smallest normal half-precision
// value (about 6.1e-5) and so keeps less relative precision.
TEST(SafetensorsTest, ReadsEveryElementType)
{
    test::TempDir dir;
    const std::vector<float> values{1.0f, -2.5f, 0.15625f, 65504.0f, -0.0f, 3.0e-5f};
    SafetensorsWriter w;
    w.addF32("f32", {2, 3}, values);
    w.addBF16("bf16", {6}, values);
    w.addF16("f16", {3, 2}, values);
    w.addU32("u32", {2}, {0xdeadbeefu, 7u});
    w.write(dir.file("a.safetensors"));

    auto file = SafetensorsFile::open(dir.file("a.safetensors"));
    ASSERT_EQ(file->tensors().size(), 4);
    EXPECT_EQ(file->find("f32")->toFloat(), values);
    EXPECT_EQ(file->find("f16")->shapeText(), "[3, 2]");
    const std::vector<float> bf = file->find("bf16")->toFloat();
    const std::vector<float> h = file->find("f16")->toFloat();
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(bf[i], values[i], std::abs(values[i]) / 128) << i;
        EXPECT_NEAR(h[i], values[i], std::abs(values[i]) / 1024 + 1e-7) << i;
    }
    EXPECT_EQ(file->find("u32")->u32()[0], 0xdeadbeefu);
    // A U32 tensor cannot be read as floats.
    EXPECT_EQ(errorOf([&] { file->find("u32")->toFloat(); }), "tensor u32 has type U32, expected a float type");
}

TEST(SafetensorsTest, RefusesDamagedFiles)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    };
    SafetensorsWriter shortData;
    // Two by two F32 needs 16 bytes, but only 12 are given.
    shortData.addRaw("w", "F32", {2, 2}, QByteArray(12, '\0'));
    QByteArray truncated = [] {
        SafetensorsWriter w;
        w.addF32("w", {4}, {1, 2, 3, 4});
        return w.bytes();
    }();
    // Dropping the last 4 bytes cuts off the last float, so the tensor's data range runs past the
    // end of the file.
    truncated.chop(4);
    // The leading eight bytes, read as the little-endian header length as in the hand-written
    // headers below, name a header far longer than this 16-byte file.
    QByteArray hugeHeader(16, '\0');
    hugeHeader[0] = char(0xff);
    hugeHeader[5] = char(0x01);
    const std::vector<Case> cases{
        {"short", shortData.bytes(), "tensor w holds 12 bytes, its shape [2, 2] needs 16"},
        {"truncated", truncated, "tensor w lies outside the file"},
        {"header", hugeHeader, "exceeds the file"},
        {"tiny", QByteArray(3, '\0'), "too short for a safetensors header"},
    };
    for (const Case& c : cases) {
        const QString path = dir.file(QString::fromLatin1(c.name) + ".safetensors");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        // Only a part of each message is required, so the test checks with contains.
        EXPECT_TRUE(errorOf([&] { SafetensorsFile::open(path); }).contains(QLatin1String(c.error))) << c.name;
    }
}

TEST(SafetensorsTest, RefusesShapesWhoseCountsDoNotMatchTheirBytes)
{
    // Headers written by hand, as a hostile file would hold them: counts that wrap around
    // 64 bits to the size of the data range, and numbers that are not whole.
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* tensor; // the entry of tensor "w"
        int dataBytes;
        const char* error;
    };
    const std::vector<Case> cases {
        // 2^62 + 1 elements of 4 bytes wrap to 4 bytes
        { "bytes wrap", R"({"dtype":"F32","shape":[5,5581,8681,49477,384773],"data_offsets":[0,4]})", 4,
            "tensor w has a shape too large for any file" },
        // 2^64 elements wrap to none
        { "elements wrap", R"({"dtype":"BF16","shape":[4294967296,4294967296],"data_offsets":[0,0]})", 0,
            "tensor w has a bad shape" },
        // 2^63 elements of 2 bytes wrap to none
        { "signed wrap", R"({"dtype":"F16","shape":[4294967296,2147483648],"data_offsets":[0,0]})", 0,
            "tensor w has a shape too large for any file" },
        { "fractional dimension", R"({"dtype":"F32","shape":[1.5],"data_offsets":[0,4]})", 4,
            "tensor w has a bad shape" },
        { "dimension as text", R"({"dtype":"F32","shape":["1"],"data_offsets":[0,4]})", 4, "tensor w has a bad shape" },
        { "fractional offset", R"({"dtype":"F32","shape":[1],"data_offsets":[0,4.5]})", 8,
            "tensor w lies outside the file" },
        { "range larger than the shape", R"({"dtype":"F32","shape":[1],"data_offsets":[0,8]})", 8,
            "tensor w holds 8 bytes, its shape [1] needs 4" },
    };
    for (const Case& c : cases) {
        // Each file holds one tensor, "w", with its entry exactly as given.
        const QByteArray header = QByteArray("{\"w\":") + c.tensor + "}";
        QByteArray bytes(8, '\0');
        // Writes the header length as a little-endian 64-bit number in the first eight bytes.
        for (int i = 0; i < 8; ++i)
            bytes[i] = char((uint64_t(header.size()) >> (8 * i)) & 0xff);
        // dataBytes matches the end of data_offsets, so each case fails only on what it tests. For
        // example, "range larger than the shape" has 8 bytes present and is refused for the size
        // mismatch, not for lying outside the file.
        bytes += header + QByteArray(c.dataBytes, '\0');
        const QString path = dir.file(QString::fromLatin1(c.name) + ".safetensors");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // The second call only builds the failure message.
        EXPECT_TRUE(errorOf([&] { SafetensorsFile::open(path); }).contains(QLatin1String(c.error)))
            << c.name << ": " << errorOf([&] { SafetensorsFile::open(path); }).toStdString();
    }
}

TEST(WeightsTest, QuantisedLayersDequantiseAndMultiply)
{
    const test::FloatPath floatPath; // products of several rows, checked to float32 rounding
    struct Case {
        int bits, group;
    };
    // Runs every supported bit width (4 and 8) with each group size (32, 64 and 128) on a layer of
    // 24 outputs by 256 inputs.
    for (const Case& c : {Case{4, 32}, Case{4, 64}, Case{4, 128}, Case{8, 32}, Case{8, 64}, Case{8, 128}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, group " << c.group);
        test::TempDir dir;
        const int64_t out = 24, in = 256;
        const test::QuantizedLayer layer = test::makeQuantizedLayer(out, in, c.bits, c.group, uint32_t(c.bits * c.group));
        SafetensorsWriter w;
        layer.addTo(w, "model.proj");
        const std::vector<float> bias = ramp(size_t(out), 0.25f);
        w.addF32("model.proj.bias", {out}, bias);
        w.write(dir.file("model.safetensors"));

        auto weights = Weights::openDirectory(
            dir.path(), ModelConfig::fromJson({{"model_type", "qwen3_vl"}, {"quantization", quantBlock(c.bits, c.group)}}));
        // With bias set to true, the layer needs model.proj.bias, which the test writes above.
        const kernels::Linear lin = weights->linear("model.proj", out, in, true);
        ASSERT_TRUE(lin.isQuantised());
        const std::vector<float> expected = layer.expected();
        // Dequantised weights must equal the fixture's values exactly, not just nearly.
        EXPECT_EQ(allRows(lin), expected);

        std::vector<float> row(static_cast<size_t>(in));
        // weightRows(5, 6) yields row 5 alone, which starts at 5 * 256 in the full buffer.
        lin.weightRows(5, 6, row.data());
        EXPECT_EQ(row, std::vector<float>(expected.begin() + 5 * in, expected.begin() + 6 * in));

        // One row takes the fused path, many rows the block-and-BLAS path.
        for (int64_t rows : {int64_t(1), int64_t(9)}) {
            const std::vector<float> x = ramp(size_t(rows * in), 0.01f);
            const std::vector<float> y = apply(lin, x, rows);
            const std::vector<float> ref = reference(x, expected, bias, rows, out, in);
            for (size_t i = 0; i < y.size(); ++i)
                ASSERT_NEAR(y[i], ref[i], 1e-3 * (1 + std::abs(ref[i]))) << "rows " << rows << " at " << i;
        }
    }
}

TEST(WeightsTest, DenseLayersAndPerModuleBits)
{
    const test::FloatPath floatPath; // products of several rows, checked to float32 rounding
    test::TempDir dir;
    const std::vector<float> dense = ramp(6 * 8, 0.5f);
    const test::QuantizedLayer eight = test::makeQuantizedLayer(4, 64, 8, 32, 3);
    SafetensorsWriter w;
    w.addBF16("a.weight", {6, 8}, dense);
    eight.addTo(w, "b");
    w.write(dir.file("model-00001-of-00001.safetensors"));

    QJsonObject q = quantBlock(4, 64);
    q.insert("b", quantBlock(8, 32));
    auto weights = Weights::openDirectory(dir.path(), ModelConfig::fromJson({{"model_type", "qwen3_vl"}, {"quantization", q}}));
    // The file holds no a.bias, so this layer has none, and the reference is given an empty bias
    // to match.
    const kernels::Linear a = weights->linearOptionalBias("a", 6, 8);
    EXPECT_FALSE(a.isQuantised());
    EXPECT_EQ(allRows(a), dense); // multiples of 0.5 are exact in bf16
    const std::vector<float> x = ramp(2 * 8, 0.1f);
    const std::vector<float> y = apply(a, x, 2);
    const std::vector<float> ref = reference(x, dense, {}, 2, 6, 8);
    for (size_t i = 0; i < y.size(); ++i)
        EXPECT_NEAR(y[i], ref[i], 1e-4);

    // The per-module override gives 8 bits in groups of 32; the default would not fit.
    const kernels::Linear b = weights->embedding("b", 4, 64);
    EXPECT_EQ(allRows(b), eight.expected());
}

TEST(WeightsTest, NamesTheMissingOrWrongTensor)
{
    test::TempDir dir;
    const test::QuantizedLayer four = test::makeQuantizedLayer(4, 64, 4, 64, 1);
    SafetensorsWriter w;
    w.addF32("n.weight", {3, 2}, std::vector<float>(6, 1));
    four.addTo(w, "q");
    w.write(dir.file("model.safetensors"));

    auto eightBit = Weights::openDirectory(
        dir.path(), ModelConfig::fromJson({{"model_type", "qwen3_vl"}, {"quantization", quantBlock(8, 64)}}));
    // The same folder opened with no quantisation setting, for the dense error cases.
    auto dense = Weights::openDirectory(dir.path(), ModelConfig::fromJson({{"model_type", "qwen3_vl"}}));
    EXPECT_EQ(errorOf([&] { dense->require("n.bias"); }), "missing tensor n.bias");
    EXPECT_EQ(errorOf([&] { dense->linear("n", 3, 2, true); }), "missing tensor n.bias");
    EXPECT_EQ(errorOf([&] { dense->floats("n.weight", {2, 3}); }), "tensor n.weight has shape [3, 2], expected [2, 3]");
    // -1 in an expected shape accepts any size in that dimension, so [3, 2] matches {-1, 2}.
    EXPECT_EQ(dense->require("n.weight", {-1, 2}).elementCount(), 6);
    // 4-bit words read as 8-bit: the packed width is wrong, and says so.
    EXPECT_EQ(errorOf([&] { eightBit->linear("q", 4, 64, false); }), "tensor q.weight has shape [4, 8], expected [4, 16]");
    // Quantised tensors under a config that gives no quantisation are refused rather than read as
    // dense.
    EXPECT_EQ(errorOf([&] { dense->linear("q", 4, 64, false); }),
              "q is quantised but config.json gives no quantisation for it");

    SafetensorsWriter again;
    again.addF32("n.weight", {1}, {1});
    // A second file in the same folder repeats n.weight, so opening the folder fails for the
    // duplicate.
    again.write(dir.file("model-2.safetensors"));
    EXPECT_EQ(errorOf([&] { Weights::openDirectory(dir.path(), ModelConfig::fromJson({{"model_type", "qwen3_vl"}})); }),
              "tensor n.weight appears in more than one file");
}
