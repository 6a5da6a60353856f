/*
 * Reads a tfjs weight manifest and its single binary shard into named float tensors, and finds the
 * folder that holds them. The manifest's entries lie back to back in the shard in listed order.
 * load walks them with a running offset, dequantises uint8 data, drops tensors that are not
 * float32, and requires the shard to be used up exactly. tensor() looks a tensor up by name. All
 * failures throw AppError "FaceModels": code 1 for a file that cannot be read, and code 2 for
 * damaged or missing content.
 */
#include "engine/faces/weights.h"

#include "model/errors.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

namespace tavik::faces {

namespace {

[[noreturn]] void fail(int code, const QString& message)
{
    throw AppError(QStringLiteral("FaceModels"), code, message);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(1, QStringLiteral("face model file %1 cannot be read: %2").arg(path, file.errorString()));
    return file.readAll();
}

} // namespace

QString modelsDir()
{
    // A non-empty environment variable overrides both other choices.
    const QByteArray env = qgetenv("TAVIK_FACE_MODELS");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    // An installed tavik keeps them beside its data; a build tree in the build folder.
    if (QCoreApplication::instance()) {
        const QString installed
            = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tavik/face-models");
        if (QFileInfo::exists(installed))
            return QDir::cleanPath(installed);
    }
    return QStringLiteral(TAVIK_FACE_MODELS_DEFAULT);
}

WeightFile WeightFile::load(const QString& dir, const QString& model)
{
    // For model "face_recognition_model", the manifest sought is
    // "face_recognition_model-weights_manifest.json" in dir.
    const QString manifestPath = QDir(dir).filePath(model + QStringLiteral("-weights_manifest.json"));
    const QByteArray manifestBytes = readAll(manifestPath);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(manifestBytes, &parseError);
    // On a failed parse these calls yield empty values instead of throwing, so the single check
    // below catches bad JSON and a bad structure alike.
    const QJsonObject group = doc.array().at(0).toObject();
    const QJsonArray paths = group.value(QStringLiteral("paths")).toArray();
    const QJsonArray weights = group.value(QStringLiteral("weights")).toArray();
    if (parseError.error != QJsonParseError::NoError || paths.size() != 1 || weights.isEmpty())
        fail(2, QStringLiteral("face model manifest %1 is damaged").arg(manifestPath));

    // The one shard path is taken relative to dir.
    const QString binPath = QDir(dir).filePath(paths.at(0).toString());
    const QByteArray bin = readAll(binPath);

    WeightFile file;
    file.m_model = model;
    qsizetype offset = 0;
    for (const QJsonValue& entry : weights) {
        const QJsonObject w = entry.toObject();
        WeightTensor t;
        size_t count = 1;
        for (const QJsonValue& d : w.value(QStringLiteral("shape")).toArray()) {
            // toInt(-1) turns a non-integer dimension into −1, which is rejected like a negative
            // one. Each dimension is capped at 2^24.
            const int dim = d.toInt(-1);
            if (dim < 0 || dim > (1 << 24))
                fail(2, QStringLiteral("face model manifest %1 is damaged").arg(manifestPath));
            t.shape.push_back(dim);
            // An empty shape leaves count at 1, a scalar.
            count *= size_t(dim);
        }
        const QJsonObject quant = w.value(QStringLiteral("quantization")).toObject();
        const QString dtype = w.value(QStringLiteral("dtype")).toString();
        const bool quantised = quant.value(QStringLiteral("dtype")).toString() == QLatin1String("uint8");
        if (!quantised && !quant.isEmpty())
            fail(2, QStringLiteral("face model %1 uses an unknown quantisation").arg(model));
        // uint8 data takes one byte per value, and anything else four. A float shape [3, 3, 32,
        // 64] holds 18432 values, so it takes 73728 bytes, or 18432 when quantised.
        const qsizetype bytes = qsizetype(count) * (quantised ? 1 : 4);
        if (offset + bytes > bin.size())
            fail(2, QStringLiteral("face model file %1 is damaged (too short)").arg(binPath));
        const char* data = bin.constData() + offset;
        // The offset moves on before the dtype check, so a skipped tensor still consumes its
        // bytes.
        offset += bytes;
        // Integer tensors are graph constants of the original export; the networks here
        // are built in code and need only the float ones.
        if (dtype != QLatin1String("float32"))
            continue;
        t.values.resize(count);
        if (quantised) {
            const float scale = float(quant.value(QStringLiteral("scale")).toDouble());
            const float min = float(quant.value(QStringLiteral("min")).toDouble());
            for (size_t i = 0; i < count; ++i)
                t.values[i] = float(static_cast<unsigned char>(data[i])) * scale + min;
        } else {
            // The raw bytes are copied, so floats are taken in the machine's byte order.
            std::memcpy(t.values.data(), data, count * 4);
        }
        file.m_tensors.emplace(w.value(QStringLiteral("name")).toString().toStdString(), std::move(t));
    }
    // Bytes left over after the last tensor are rejected as well.
    if (offset != bin.size())
        fail(2, QStringLiteral("face model file %1 is damaged (wrong size)").arg(binPath));
    return file;
}

const WeightTensor& WeightFile::tensor(const std::string& name, size_t expectedCount) const
{
    const auto it = m_tensors.find(name);
    // An expectedCount of 0 skips the size check. Integer tensors are never stored, so asking for
    // one fails here.
    if (it == m_tensors.end() || (expectedCount && it->second.values.size() != expectedCount))
        fail(2, QStringLiteral("face model %1 lacks the tensor %2").arg(m_model, QString::fromStdString(name)));
    return it->second;
}

} // namespace tavik::faces
