#include "vlm/checkpoint/safetensors.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/widened_tower.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavik::test {

namespace {

// w [rows, columns] read as blocks of `block` columns; each block is doubled to [b, b] / 2,
// so the doubled input [x, x] of every block gives the same sum.
std::vector<float> doubledColumns(const std::vector<float>& w, int64_t rows, int64_t columns, int64_t block)
{
    std::vector<float> out(size_t(rows * columns * 2));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < 2 * columns; ++c) {
            const int64_t j = c / (2 * block), d = c % (2 * block) % block;
            out[size_t(r * 2 * columns + c)] = w[size_t(r * columns + j * block + d)] / 2;
        }
    return out;
}

// Every row twice, one after the other: the output [y, y].
std::vector<float> doubledRows(const std::vector<float>& w)
{
    std::vector<float> out = w;
    out.insert(out.end(), w.begin(), w.end());
    return out;
}

} // namespace

void writeWidenedSiglipTower(
    const QString& source, const QString& target, const QString& towerPrefix, const QStringList& readers)
{
    QFile configFile(source + "/config.json");
    if (!configFile.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(configFile.fileName()));
    QJsonObject config = QJsonDocument::fromJson(configFile.readAll()).object();
    QJsonObject vision = config.value("vision_config").toObject();
    const int64_t hidden = vision.value("hidden_size").toInt();
    for (const char* key : { "hidden_size", "intermediate_size", "num_attention_heads" })
        vision.insert(key, vision.value(key).toInt() * 2);
    config.insert("vision_config", vision);

    auto file = vlm::SafetensorsFile::open(source + "/model.safetensors");
    SafetensorsWriter out;
    for (auto it = file->tensors().begin(); it != file->tensors().end(); ++it) {
        const vlm::TensorView& t = it.value();
        const QString& name = it.key();
        const bool tower = name.startsWith(towerPrefix), reader = readers.contains(name);
        if (!tower && !reader) {
            out.addRaw(name, vlm::dtypeName(t.dtype), t.shape,
                QByteArray(reinterpret_cast<const char*>(t.data), qsizetype(t.byteSize)));
            continue;
        }
        if (t.dtype == vlm::DType::U32 || t.dtype == vlm::DType::Other)
            qFatal("%s is not a dense tensor", qPrintable(name));
        const std::vector<float> w = t.toFloat();
        std::vector<int64_t> shape = t.shape;
        std::vector<float> widened;
        if (reader) {
            // Output rows stay (the text width); each tower row it reads doubles.
            widened = doubledColumns(w, shape[0], shape[1], hidden);
            shape[1] *= 2;
        } else if (shape.size() == 1 || name.endsWith("patch_embedding.weight")) {
            // Biases, norms and the patch kernel [out, kh, kw, C] make the output [y, y].
            widened = doubledRows(w);
            shape[0] *= 2;
        } else if (name.endsWith("position_embedding.weight")) {
            // [positions, hidden]: each position's row doubled, as added to [x, x].
            widened = doubledColumns(w, shape[0], shape[1], shape[1]);
            for (float& v : widened)
                v *= 2;
            shape[1] *= 2;
        } else {
            // A product [out, in] on [x, x]: both halves of the input, halved, into [y, y].
            widened = doubledRows(doubledColumns(w, shape[0], shape[1], shape[1]));
            shape[0] *= 2;
            shape[1] *= 2;
        }
        if (t.dtype == vlm::DType::BF16)
            out.addBF16(name, shape, widened); // halves of bf16 values stay exact
        else
            out.addF32(name, shape, widened);
    }
    writeJson(target + "/config.json", config);
    out.write(target + "/model.safetensors");
}

} // namespace tavik::test
