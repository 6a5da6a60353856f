/*
 * Implements the JSON round trip of face boxes, hashing of boxes and people, the little-endian
 * float blob that stores an embedding, and the cosine distance between two embeddings.
 */
#include "model/faces.h"

#include "model/json_kinds.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace tavik {

QJsonObject FaceBBox::toJson() const
{
    return QJsonObject{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}, {QStringLiteral("w"), w},
                       {QStringLiteral("h"), h}};
}

FaceBBox FaceBBox::fromJson(const QJsonObject& object)
{
    // Accepts only JSON numbers; a string such as "0.5" throws like a missing key.
    auto number = [&](const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isDouble())
            throw DataError(std::string("FaceBBox: missing or non-numeric key \"") + key + "\"");
        return v.toDouble();
    };
    // A braced list evaluates left to right, so the first missing key in x, y, w, h order is the
    // one reported.
    return FaceBBox{number("x"), number("y"), number("w"), number("h")};
}

size_t qHash(const FaceBBox& b, size_t seed) { return qHashMulti(seed, b.x, b.y, b.w, b.h); }

size_t qHash(const Person& p, size_t seed) { return qHashMulti(seed, p.id, p.name, p.createdAt, p.faceCount); }

namespace FaceEmbeddingCodec {

QByteArray encode(const QList<float>& embedding)
{
    QByteArray blob(embedding.size() * 4, Qt::Uninitialized);
    char* out = blob.data();
    for (float f : embedding) {
        quint32 bits;
        // Copies the float's bits unchanged, so NaN and negative zero survive the round trip.
        std::memcpy(&bits, &f, 4);
        qToLittleEndian(bits, out);
        out += 4;
    }
    return blob;
}

QList<float> decode(const QByteArray& blob, qint64 count)
{
    // With count 3 a blob needs at least 12 bytes; bytes past count × 4 are ignored.
    if (count <= 0 || blob.size() < count * 4)
        return {};
    QList<float> out;
    out.reserve(count);
    const char* in = blob.constData();
    for (qint64 i = 0; i < count; ++i) {
        const quint32 bits = qFromLittleEndian<quint32>(in + i * 4);
        float f;
        std::memcpy(&f, &bits, 4);
        out.append(f);
    }
    return out;
}

} // namespace FaceEmbeddingCodec

namespace FaceSimilarity {

double cosineDistance(const QList<float>& a, const QList<float>& b)
{
    // Extra elements of the longer vector are ignored.
    const qsizetype n = std::min(a.size(), b.size());
    if (n == 0)
        return 2.0;
    double dot = 0, na = 0, nb = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double x = a[i];
        const double y = b[i];
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    const double d = std::sqrt(na) * std::sqrt(nb);
    // Identical directions give 0, orthogonal 1, opposite 2; a zero vector also gives 2.
    return d > 1e-9 ? 1.0 - dot / d : 2.0;
}

} // namespace FaceSimilarity
} // namespace tavik
