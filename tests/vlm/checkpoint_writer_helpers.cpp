/*
 * Builds small test checkpoints in memory and on disk. SafetensorsWriter collects named byte
 * blobs: each typed add method converts its values and hands them to addRaw, and bytes() lays them
 * out in the order added, behind a JSON header. packBits, QuantizedLayer and makeQuantizedLayer
 * build synthetic affine-quantised layers whose dequantised weights are known exactly.
 * writeQuantisedTwins quantises chosen weights of an existing checkpoint and can also write a
 * dense twin of the dequantised values. writeHuggingFaceLayout renames tensors and permutes the
 * patch convolution, and editedCheckpointCopy and editText rewrite a copy's config.json.
 */
#include "vlm/checkpoint/safetensors.h"
#include "vlm/checkpoint_writer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavik::test {

namespace {

template <class T> QByteArray rawBytes(const std::vector<T>& v)
{
    // Copies the elements' bytes as they lie in memory, so the output has the host's byte order
    // and the vector's contiguous layout.
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size() * sizeof(T)));
}

// Scales and biases that bf16 stores exactly, so the expected values need no rounding.
float exactBf16(float f)
{
    // Round-tripping through the bf16 conversion yields exactly the value a BF16 tensor will hold,
    // so expected() computes with the same number a reader decodes.
    return vlm::bf16ToFloat(vlm::floatToBf16(f));
}

} // namespace

void SafetensorsWriter::addRaw(const QString& name, const QString& dtype, std::vector<int64_t> shape, QByteArray bytes)
{
    // Entries keep the order they were added in, and bytes() appends their data in that order.
    m_entries.push_back({ name, dtype, std::move(shape), std::move(bytes) });
}

void SafetensorsWriter::addF32(const QString& name, std::vector<int64_t> shape, const std::vector<float>& values)
{
    addRaw(name, QStringLiteral("F32"), std::move(shape), rawBytes(values));
}

void SafetensorsWriter::addBF16(const QString& name, std::vector<int64_t> shape, const std::vector<float>& values)
{
    std::vector<uint16_t> h;
    // Each float is converted on its own to a 16-bit pattern, and the vector's bytes become the
    // tensor data.
    for (float f : values)
        h.push_back(vlm::floatToBf16(f));
    addRaw(name, QStringLiteral("BF16"), std::move(shape), rawBytes(h));
}

void SafetensorsWriter::addF16(const QString& name, std::vector<int64_t> shape, const std::vector<float>& values)
{
    std::vector<uint16_t> h;
    for (float f : values)
        h.push_back(vlm::floatToF16(f));
    addRaw(name, QStringLiteral("F16"), std::move(shape), rawBytes(h));
}

void SafetensorsWriter::addU32(const QString& name, std::vector<int64_t> shape, const std::vector<uint32_t>& values)
{
    addRaw(name, QStringLiteral("U32"), std::move(shape), rawBytes(values));
}

QByteArray SafetensorsWriter::bytes() const
{
    QJsonObject header;
    QByteArray data;
    for (const Entry& e : m_entries) {
        QJsonArray shape;
        for (int64_t d : e.shape)
            shape.append(qint64(d));
        // Offsets are relative to the start of the data section: a first 16-byte entry gets [0,
        // 16], and a following 8-byte entry gets [16, 24].
        header.insert(e.name,
            QJsonObject { { QStringLiteral("dtype"), e.dtype }, { QStringLiteral("shape"), shape },
                { QStringLiteral("data_offsets"),
                    QJsonArray { qint64(data.size()), qint64(data.size() + e.data.size()) } } });
        data += e.data;
    }
    header.insert(QStringLiteral("__metadata__"), QJsonObject { { QStringLiteral("format"), QStringLiteral("mlx") } });
    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // The header is padded with spaces to a multiple of 8, so the data starts 8-byte aligned after
    // the length prefix; for example, 61 bytes of JSON become 64.
    while (json.size() % 8)
        json.append(' ');
    QByteArray out(8, '\0');
    const auto len = uint64_t(json.size());
    // The 8-byte header length is written least significant byte first, whatever the host's byte
    // order.
    for (int i = 0; i < 8; ++i)
        out[i] = char((len >> (8 * i)) & 0xff);
    return out + json + data;
}

void SafetensorsWriter::write(const QString& path) const
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes());
}

std::vector<uint32_t> packBits(const std::vector<uint32_t>& q, int bits)
{
    // With 4 bits a word holds 8 values. With 3 bits it holds 10, and the top 2 bits stay zero.
    // The word count rounds up, so 20 values at 4 bits take 3 words.
    const int perWord = 32 / bits;
    std::vector<uint32_t> words((q.size() + size_t(perWord) - 1) / size_t(perWord), 0);
    for (size_t i = 0; i < q.size(); ++i)
        words[i / size_t(perWord)] |= q[i] << (bits * int(i % size_t(perWord)));
    return words;
}

std::vector<float> QuantizedLayer::expected() const
{
    std::vector<float> w(size_t(out * in));
    for (int64_t r = 0; r < out; ++r)
        for (int64_t c = 0; c < in; ++c) {
            // Row r's groups start at r * (in / group). With in = 128 and group = 64, element (1,
            // 70) uses group 2 + 1 = 3.
            const size_t g = size_t(r * (in / group) + c / group);
            w[size_t(r * in + c)] = scales[g] * float(q[size_t(r * in + c)]) + biases[g];
        }
    return w;
}

void QuantizedLayer::addTo(SafetensorsWriter& w, const QString& prefix) const
{
    // The rows are packed as one stream. The [out, in * bits / 32] shape matches that stream when
    // each row fills whole words, for example 64 inputs at 4 bits give 8 words per row.
    w.addU32(prefix + QStringLiteral(".weight"), { out, in * bits / 32 }, packBits(q, bits));
    w.addBF16(prefix + QStringLiteral(".scales"), { out, in / group }, scales);
    w.addBF16(prefix + QStringLiteral(".biases"), { out, in / group }, biases);
}

QuantizedLayer makeQuantizedLayer(int64_t out, int64_t in, int bits, int group, uint32_t seed)
{
    QuantizedLayer l;
    l.out = out;
    l.in = in;
    l.bits = bits;
    l.group = group;
    // A fixed linear congruential sequence makes the layer depend only on the arguments and seed;
    // each step returns the state's top 24 bits.
    uint32_t s = seed * 2654435761u + 1;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (int64_t i = 0; i < out * in; ++i)
        l.q.push_back(next() % (1u << bits));
    for (int64_t i = 0; i < out * (in / group); ++i) {
        // Scales run from 1/256 to 64/256 and biases from -0.5 to 31/64. These are small binary
        // fractions, so the round trip leaves them as they are.
        l.scales.push_back(exactBf16(float(int(next() % 64) + 1) / 256.0f));
        l.biases.push_back(exactBf16(float(int(next() % 64) - 32) / 64.0f));
    }
    return l;
}

void writeJson(const QString& path, const QJsonObject& object)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(QJsonDocument(object).toJson());
}

int writeQuantisedTwins(const QString& source, const std::function<bool(const QString&)>& pick,
    const QString& quantisedDir, const QString& twinDir, int bits, int group)
{
    auto file = vlm::SafetensorsFile::open(source + "/model.safetensors");
    QFile configFile(source + "/config.json");
    configFile.open(QIODevice::ReadOnly);
    QJsonObject config = QJsonDocument::fromJson(configFile.readAll()).object();
    // A checkpoint that is quantised already keeps its own rule; the layers quantised here
    // get entries of their own, as a converter writes for layers it treated differently.
    const bool hadQuantisation = config.contains("quantization");
    // Without an existing rule, the single top-level bits and group_size cover every layer
    // quantised here.
    QJsonObject quantisation = hadQuantisation ? config.value("quantization").toObject()
                                               : QJsonObject { { "bits", bits }, { "group_size", group } };
    SafetensorsWriter quantised, twin;
    int count = 0;
    for (auto it = file->tensors().begin(); it != file->tensors().end(); ++it) {
        const vlm::TensorView& t = it.value();
        const QString& name = it.key();
        // Converters leave a layer dense when the group does not divide its input. A stack
        // of experts [experts, out, in] is quantised as its rows.
        const bool matrix = t.shape.size() == 2 || (t.shape.size() == 3 && name.contains(QLatin1String("switch_mlp")));
        // U32 tensors are already packed, so in = 0 sends them down the copy path unchanged.
        const int64_t in = matrix && t.dtype != vlm::DType::U32 ? t.shape.back() : 0;
        // Anything not quantised goes byte for byte into both outputs with its dtype. An input of
        // 100 with group 32 leaves a remainder of 4, so that weight stays dense.
        if (!(pick(name) && name.endsWith(".weight") && in > 0 && in % group == 0)) {
            const QByteArray bytes(reinterpret_cast<const char*>(t.data), qsizetype(t.byteSize));
            quantised.addRaw(name, vlm::dtypeName(t.dtype), t.shape, bytes);
            twin.addRaw(name, vlm::dtypeName(t.dtype), t.shape, bytes);
            continue;
        }
        ++count;
        // The leading dimensions fold into out, so [8, 64, 128] gives out = 512.
        const int64_t out = t.elementCount() / in;
        const std::vector<float> w = t.toFloat();
        std::vector<uint32_t> q(w.size());
        const int64_t groups = out * in / group;
        std::vector<float> scales(static_cast<size_t>(groups)), biases(scales.size()), dequantised(w.size());
        for (int64_t g = 0; g < groups; ++g) {
            // Groups are consecutive runs of `group` values in flattened order. Because in % group
            // == 0, each run lies within one row.
            const auto [lo, hi] = std::minmax_element(w.begin() + g * group, w.begin() + (g + 1) * group);
            // The scale maps the group's range onto 0 to 2^bits - 1, and the 1e-8 floor avoids
            // division by zero for a constant group. With 4 bits, lo = -1 and hi = 2, the scale is
            // 0.2; w = 0.5 gives 7.5, which rounds to 8 and dequantises to 0.6.
            const float scale = std::max((*hi - *lo) / float((1 << bits) - 1), 1e-8f);
            scales[size_t(g)] = scale;
            // The bias is the group minimum, so q = 0 reproduces the smallest weight.
            biases[size_t(g)] = *lo;
            for (int64_t k = g * group; k < (g + 1) * group; ++k) {
                q[size_t(k)]
                    = uint32_t(std::clamp(std::lround((w[size_t(k)] - *lo) / scale), 0L, long((1 << bits) - 1)));
                // The twin holds the same float arithmetic of the F32 scale and bias written
                // below, so a reader of the quantised file should reconstruct these values.
                dequantised[size_t(k)] = scale * float(q[size_t(k)]) + *lo;
            }
        }
        // Drops ".weight", leaving the prefix shared by the .scales and .biases names.
        const QString prefix = name.chopped(7);
        std::vector<int64_t> packedShape = t.shape, groupShape = t.shape;
        // Leading dimensions are kept, so expert stacks stay 3-D in packed and group form.
        packedShape.back() = in * bits / 32;
        groupShape.back() = in / group;
        quantised.addU32(name, packedShape, packBits(q, bits));
        quantised.addF32(prefix + ".scales", groupShape, scales);
        quantised.addF32(prefix + ".biases", groupShape, biases);
        twin.addF32(name, t.shape, dequantised);
        if (hadQuantisation)
            quantisation.insert(prefix, QJsonObject { { "bits", bits }, { "group_size", group } });
    }
    // The twin's config is written before the quantization entry is set, so it is the source
    // config unchanged.
    if (!twinDir.isEmpty()) {
        writeJson(twinDir + "/config.json", config);
        twin.write(twinDir + "/model.safetensors");
    }
    config.insert("quantization", quantisation);
    writeJson(quantisedDir + "/config.json", config);
    quantised.write(quantisedDir + "/model.safetensors");
    return count;
}

void writeHuggingFaceLayout(
    const QString& source, const QString& target, const std::vector<std::pair<QString, QString>>& renames)
{
    auto file = vlm::SafetensorsFile::open(source);
    SafetensorsWriter renamed;
    for (auto it = file->tensors().begin(); it != file->tensors().end(); ++it) {
        const vlm::TensorView& t = it.value();
        QString name = it.key();
        // Each pair is applied in order and replaces every occurrence of its text, so later pairs
        // see the earlier results.
        for (const auto& [mlx, hf] : renames)
            name.replace(mlx, hf);
        // The check uses the original MLX name, so renames do not affect which tensor gets
        // permuted.
        if (it.key() == QLatin1String("vision_tower.patch_embed.proj.weight")) {
            const std::vector<float> w = t.toFloat();
            // Both kernel sides are taken from shape[2], and the result is written as F32 whatever
            // the source dtype.
            const int64_t out = t.shape[0], frames = t.shape[1], k = t.shape[2], channels = t.shape[4];
            std::vector<float> permuted(w.size());
            for (int64_t o = 0; o < out; ++o)
                for (int64_t f = 0; f < frames; ++f)
                    for (int64_t y = 0; y < k; ++y)
                        for (int64_t x = 0; x < k; ++x)
                            for (int64_t c = 0; c < channels; ++c)
                                permuted[size_t((((o * channels + c) * frames + f) * k + y) * k + x)]
                                    = w[size_t((((o * frames + f) * k + y) * k + x) * channels + c)];
            renamed.addF32(name, { out, channels, frames, k, k }, permuted);
            continue;
        }
        renamed.addRaw(name, vlm::dtypeName(t.dtype), t.shape,
            QByteArray(reinterpret_cast<const char*>(t.data), qsizetype(t.byteSize)));
    }
    renamed.write(target);
}

QString editedCheckpointCopy(
    const QString& source, const QString& target, const std::function<void(QJsonObject&)>& edit)
{
    QDir().mkpath(target);
    // Only files directly in `source` are copied; config.json is skipped because it is rewritten
    // after `edit`.
    for (const QString& name : QDir(source).entryList(QDir::Files))
        if (name != QLatin1String("config.json"))
            QFile::copy(source + "/" + name, target + "/" + name);
    QFile file(source + "/config.json");
    file.open(QIODevice::ReadOnly);
    QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    edit(config);
    writeJson(target + "/config.json", config);
    return target;
}

void editText(QJsonObject& config, const QString& key, const QJsonValue& value)
{
    // value() returns a copy, so the edited object must be inserted back; a missing text_config
    // becomes a new object holding only `key`.
    QJsonObject text = config.value("text_config").toObject();
    text.insert(key, value);
    config.insert("text_config", text);
}

} // namespace tavik::test
