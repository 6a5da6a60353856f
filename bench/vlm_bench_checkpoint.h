#pragma once

// A writer of checkpoints of random values with a real model's tensor names and shapes,
// and the tensor layouts more than one benchmark writes.

#include "vlm_bench_machine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace vlmbench {

// One tensor of the checkpoint. `live` < 1 keeps only that leading share of the tensor's
// bytes as data and leaves the rest a hole of the sparse file (reading it gives zeros):
// the stacked experts of a mixture beyond those a benchmark routes to.
struct Entry {
    std::string name;
    std::string dtype;
    std::vector<int64_t> shape;
    enum Fill { Packed, Scale, Bias, Dense, One, Zero } fill;
    float scale = 0; // Scale, Bias and Dense
    int bits = 4; // Bias: the midpoint of the quantised range
    double live = 1.0;
    int64_t bytes() const
    {
        int64_t n = 1;
        for (int64_t d : shape)
            n *= d;
        return n * (dtype == "U32" || dtype == "F32" ? 4 : 2);
    }
};

// Tensors of a checkpoint in file order.
class Checkpoint {
public:
    // An MLX affine-quantised layer: weight U32 [rows, cols * bits / 32], scales and biases
    // [rows, cols / group]; with `stack` > 0, `stack` such layers stacked on a first axis.
    void quantised(const std::string& prefix, int64_t rows, int64_t cols, int bits = 4, int group = 64,
        int64_t stack = 0, double live = 1.0)
    {
        // Uniform q in [0, 2^bits - 1] has a deviation of about 2^bits / sqrt(12); aim the
        // products at 1 / sqrt(cols).
        const float scale = float(std::sqrt(12.0) / (double(1 << bits) * std::sqrt(double(cols))));
        auto shape = [&](int64_t last) {
            return stack > 0 ? std::vector<int64_t> { stack, rows, last } : std::vector<int64_t> { rows, last };
        };
        m_entries.push_back({ prefix + ".weight", "U32", shape(cols * bits / 32), Entry::Packed, 0, bits, live });
        m_entries.push_back({ prefix + ".scales", "BF16", shape(cols / group), Entry::Scale, scale, bits, live });
        m_entries.push_back({ prefix + ".biases", "BF16", shape(cols / group), Entry::Bias, scale, bits, live });
    }
    void dense(const std::string& prefix, int64_t rows, int64_t cols, bool bias)
    {
        m_entries.push_back(
            { prefix + ".weight", "BF16", { rows, cols }, Entry::Dense, float(1.0 / std::sqrt(double(cols))) });
        if (bias)
            zeros(prefix + ".bias", { rows });
    }
    void tensor(const std::string& name, std::vector<int64_t> shape, float scale)
    {
        m_entries.push_back({ name, "BF16", std::move(shape), Entry::Dense, scale });
    }
    void norm(const std::string& prefix, int64_t dim, bool bias)
    {
        m_entries.push_back({ prefix + ".weight", "BF16", { dim }, Entry::One });
        if (bias)
            zeros(prefix + ".bias", { dim });
    }
    void zeros(const std::string& name, std::vector<int64_t> shape, const std::string& dtype = "BF16")
    {
        m_entries.push_back({ name, dtype, std::move(shape), Entry::Zero });
    }
    void ones(const std::string& name, std::vector<int64_t> shape)
    {
        m_entries.push_back({ name, "BF16", std::move(shape), Entry::One });
    }
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// Tensor layouts more than one benchmark writes.

// The Qwen3-VL vision tower: patch 16, a learned 48 x 48 position table, the merger, and
// `deepstack` more mergers over grouped features (none in the qwen3_5 families).
inline void qwen3VisionTower(
    Checkpoint& c, int64_t hidden, int depth, int64_t mlp, int64_t outHidden, int deepstack = 0)
{
    c.tensor("vision_tower.patch_embed.proj.weight", { hidden, 2, 16, 16, 3 }, 0.02f);
    c.zeros("vision_tower.patch_embed.proj.bias", { hidden });
    c.tensor("vision_tower.pos_embed.weight", { 2304, hidden }, 0.02f);
    for (int i = 0; i < depth; ++i) {
        const std::string p = "vision_tower.blocks." + std::to_string(i) + ".";
        c.norm(p + "norm1", hidden, true);
        c.norm(p + "norm2", hidden, true);
        c.dense(p + "attn.qkv", 3 * hidden, hidden, true);
        c.dense(p + "attn.proj", hidden, hidden, true);
        c.dense(p + "mlp.linear_fc1", mlp, hidden, true);
        c.dense(p + "mlp.linear_fc2", hidden, mlp, true);
    }
    const int64_t grouped = 4 * hidden;
    auto merger = [&](const std::string& p, int64_t normDim) {
        c.norm(p + ".norm", normDim, true);
        c.dense(p + ".linear_fc1", grouped, grouped, true);
        c.dense(p + ".linear_fc2", outHidden, grouped, true);
    };
    merger("vision_tower.merger", hidden);
    for (int j = 0; j < deepstack; ++j)
        merger("vision_tower.deepstack_merger_list." + std::to_string(j), grouped);
}

// The vision_config of that tower; `deepstack` lists the blocks whose output feeds a
// deepstack merger.
inline QJsonObject qwen3VisionConfig(const QString& modelType, int64_t hidden, int depth, int64_t mlp,
    int64_t outHidden, const QJsonArray& deepstack = {})
{
    return QJsonObject { { "model_type", modelType }, { "deepstack_visual_indexes", deepstack }, { "depth", depth },
        { "hidden_act", "gelu_pytorch_tanh" }, { "hidden_size", qint64(hidden) }, { "in_channels", 3 },
        { "intermediate_size", qint64(mlp) }, { "num_heads", 16 }, { "num_position_embeddings", 2304 },
        { "out_hidden_size", qint64(outHidden) }, { "patch_size", 16 }, { "spatial_merge_size", 2 },
        { "temporal_patch_size", 2 } };
}

// The preprocessor_config.json of the Qwen3 towers (patch 16, factor 32, mean and std 0.5).
inline QJsonObject qwen3PreprocessorConfig()
{
    return QJsonObject { { "size", QJsonObject { { "shortest_edge", 65536 }, { "longest_edge", 16777216 } } },
        { "patch_size", 16 }, { "temporal_patch_size", 2 }, { "merge_size", 2 },
        { "image_mean", QJsonArray { 0.5, 0.5, 0.5 } }, { "image_std", QJsonArray { 0.5, 0.5, 0.5 } } };
}

// The SigLIP tower of the gemma3 and paligemma checkpoints under `prefix`: the patch
// convolution stored channels-last, a learned position table of `positions` rows, layers
// with (zero, so unit) LayerNorms, biased projections and a two-matrix MLP, and the
// post-layernorm.
inline void siglipTower(
    Checkpoint& c, const std::string& prefix, int64_t hidden, int layers, int64_t mlp, int patch, int64_t positions)
{
    c.tensor(prefix + "embeddings.patch_embedding.weight", { hidden, patch, patch, 3 }, 0.02f);
    c.zeros(prefix + "embeddings.patch_embedding.bias", { hidden });
    c.tensor(prefix + "embeddings.position_embedding.weight", { positions, hidden }, 0.02f);
    for (int i = 0; i < layers; ++i) {
        const std::string p = prefix + "encoder.layers." + std::to_string(i) + ".";
        for (const char* norm : { "layer_norm1", "layer_norm2" }) {
            c.zeros(p + norm + ".weight", { hidden });
            c.zeros(p + norm + ".bias", { hidden });
        }
        for (const char* proj : { "q_proj", "k_proj", "v_proj", "out_proj" })
            c.dense(p + "self_attn." + proj, hidden, hidden, true);
        c.dense(p + "mlp.fc1", mlp, hidden, true);
        c.dense(p + "mlp.fc2", hidden, mlp, true);
    }
    c.zeros(prefix + "post_layernorm.weight", { hidden });
    c.zeros(prefix + "post_layernorm.bias", { hidden });
}

// The matrix-product work of that tower over `patches` patches (full attention).
inline double siglipFlops(double patches, double hidden, double layers, double mlp, double patch)
{
    return 2.0 * patches * layers * (4.0 * hidden * hidden + 2.0 * hidden * mlp)
        + layers * 4.0 * patches * patches * hidden + 2.0 * patches * hidden * patch * patch * 3;
}

// The four (1 + w) RMS norms of a Gemma 2 or 3 layer under `prefix` (zeros: unit norms).
inline void gemmaLayerNorms(Checkpoint& c, const std::string& prefix, int64_t hidden)
{
    for (const char* norm :
        { "input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm", "post_feedforward_layernorm" })
        c.zeros(prefix + norm + ".weight", { hidden });
}

inline uint16_t bf16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return uint16_t((bits + 0x7fff + ((bits >> 16) & 1)) >> 16);
}

inline void writeJson(const QString& path, const QJsonObject& object)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(QJsonDocument(object).toJson());
}

inline QJsonObject readJson(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The checkpoint folder $TMPDIR/<name> (model.safetensors, config.json and
// preprocessor_config.json), written when it is not complete yet and reused after.
inline QString ensureCheckpoint(
    const QString& name, const Checkpoint& checkpoint, const QJsonObject& config, const QJsonObject& preprocessor)
{
    const QString dir = QDir::temp().filePath(name);
    if (QFile::exists(dir + "/complete"))
        return dir;
    QDir().mkpath(dir);
    std::printf("writing a random checkpoint to %s ...\n", qPrintable(dir));
    std::fflush(stdout);
    const auto start = Clock::now();
    const std::vector<Entry>& entries = checkpoint.entries();
    QJsonObject header { { "__metadata__", QJsonObject { { "format", "mlx" } } } };
    int64_t offset = 0, stored = 0;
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
    std::ofstream out((dir + "/model.safetensors").toStdString(), std::ios::binary | std::ios::trunc);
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
        const int64_t kept
            = e.live >= 1.0 ? e.bytes() : std::min(e.bytes(), int64_t(double(e.bytes()) * e.live) & ~int64_t(7));
        buffer.resize(size_t(kept));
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
            std::fill(half, half + halves, bf16(-0.5f * float((1 << e.bits) - 1) * e.scale));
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
        if (kept < e.bytes())
            out.seekp(e.bytes() - kept, std::ios::cur);
        stored += kept;
    }
    out.close();
    // The file ends at its full length even when its last tensor ends in a hole.
    if (::truncate((dir + "/model.safetensors").toLocal8Bit().constData(), off_t(8 + json.size() + offset)) != 0)
        throw std::runtime_error("cannot size the checkpoint");
    writeJson(dir + "/config.json", config);
    writeJson(dir + "/preprocessor_config.json", preprocessor);
    QFile(dir + "/complete").open(QIODevice::WriteOnly);
    std::printf(
        "  %.1f GB (%.1f GB of data) in %.0f s\n", double(offset) / 1e9, double(stored) / 1e9, secondsSince(start));
    return dir;
}

} // namespace vlmbench
