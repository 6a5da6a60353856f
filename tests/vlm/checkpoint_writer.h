#pragma once

// Writes small checkpoints for the tests: safetensors files, config.json, and MLX affine
// packing done with the tests' own arithmetic.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tavik::test {

class SafetensorsWriter {
public:
    void addF32(const QString& name, std::vector<int64_t> shape, const std::vector<float>& values);
    void addBF16(const QString& name, std::vector<int64_t> shape, const std::vector<float>& values);
    void addF16(const QString& name, std::vector<int64_t> shape, const std::vector<float>& values);
    void addU32(const QString& name, std::vector<int64_t> shape, const std::vector<uint32_t>& values);
    void addRaw(const QString& name, const QString& dtype, std::vector<int64_t> shape, QByteArray bytes);
    // The whole file: header length, JSON header, data.
    QByteArray bytes() const;
    void write(const QString& path) const;

private:
    struct Entry {
        QString name;
        QString dtype;
        std::vector<int64_t> shape;
        QByteArray data;
    };
    std::vector<Entry> m_entries;
};

// q values (each < 2^bits) packed into little-endian words, least significant bits first.
std::vector<uint32_t> packBits(const std::vector<uint32_t>& q, int bits);

// A quantised [out, in] layer with chosen q, scales and biases, and its expected weights.
struct QuantizedLayer {
    int64_t out = 0, in = 0;
    int bits = 4, group = 64;
    std::vector<uint32_t> q; // [out, in]
    std::vector<float> scales; // [out, in / group]
    std::vector<float> biases; // [out, in / group]
    std::vector<float> expected() const; // scale * q + bias
    void addTo(SafetensorsWriter& w, const QString& prefix) const; // scales/biases as BF16
};
QuantizedLayer makeQuantizedLayer(int64_t out, int64_t in, int bits, int group, uint32_t seed);

void writeJson(const QString& path, const QJsonObject& object);

// Copies the checkpoint folder `source` to `target` with its config.json changed by
// `edit`; returns `target`.
QString editedCheckpointCopy(
    const QString& source, const QString& target, const std::function<void(QJsonObject&)>& edit);
// Sets `key` of the config's text_config.
void editText(QJsonObject& config, const QString& key, const QJsonValue& value);

// Writes the checkpoint folder `source` (config.json, model.safetensors) into the folder
// `quantised` with the 2-D weights (and stacks of experts) that `pick` names quantised to
// `bits` bits in groups of `group` (float32 scales; a weight whose input the group does not divide stays dense, as
// converters leave it), and, when `twin` is not empty, into `twin` a dense copy holding exactly the dequantised values;
// returns how many tensors were quantised. A source that is quantised already keeps its config's rule, and the new
// layers get entries of their own in it.
int writeQuantisedTwins(const QString& source, const std::function<bool(const QString&)>& pick,
    const QString& quantised, const QString& twin = {}, int bits = 4, int group = 32);

// Writes the tensors of `source` (a model.safetensors) to `target` as a Hugging Face file
// holds them: each name's first matching prefix of `renames` replaced, and the patch
// convolution [out, T, kh, kw, C] (MLX, channels last) stored [out, C, T, kh, kw].
void writeHuggingFaceLayout(
    const QString& source, const QString& target, const std::vector<std::pair<QString, QString>>& renames);

} // namespace tavik::test
