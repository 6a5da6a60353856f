#include "engine/faces/embedding.h"

#include <cmath>

namespace tavik::faces {

namespace {

// The mean raw descriptor of the 22 faces in face-api's six demo photos, computed with this
// pipeline (decode, detection, crop, landmarks, chip, recognition) by bench_faces --calibrate.
constexpr std::array<float, 128> kMean = {
    -0.079104f,
    0.093277f,
    0.071668f,
    -0.094073f,
    -0.112126f,
    -0.030411f,
    -0.073643f,
    -0.108465f,
    0.187372f,
    -0.108946f,
    0.168075f,
    -0.068155f,
    -0.254722f,
    0.012365f,
    -0.071688f,
    0.188100f,
    -0.183264f,
    -0.155167f,
    -0.067998f,
    -0.032571f,
    0.043940f,
    0.027193f,
    0.029587f,
    0.113754f,
    -0.130596f,
    -0.335888f,
    -0.065215f,
    -0.072148f,
    -0.048414f,
    -0.097683f,
    0.019931f,
    0.078288f,
    -0.182739f,
    0.005564f,
    0.012075f,
    0.096781f,
    -0.029186f,
    -0.124944f,
    0.146085f,
    0.019899f,
    -0.260390f,
    -0.042331f,
    0.051900f,
    0.264590f,
    0.199382f,
    0.005617f,
    0.028696f,
    -0.086941f,
    0.107214f,
    -0.286106f,
    0.012397f,
    0.167472f,
    0.021677f,
    0.048301f,
    0.055705f,
    -0.162180f,
    0.049110f,
    0.112978f,
    -0.169413f,
    0.020285f,
    0.090868f,
    -0.072980f,
    -0.011737f,
    -0.091407f,
    0.233659f,
    0.116269f,
    -0.155273f,
    -0.138226f,
    0.152514f,
    -0.170847f,
    -0.055466f,
    0.078995f,
    -0.137015f,
    -0.199758f,
    -0.285361f,
    -0.025198f,
    0.385212f,
    0.136192f,
    -0.144797f,
    0.047218f,
    -0.072885f,
    0.021153f,
    0.013556f,
    0.164069f,
    -0.018996f,
    0.042599f,
    -0.092030f,
    0.035584f,
    0.198944f,
    -0.032450f,
    0.000735f,
    0.276049f,
    -0.015100f,
    -0.030366f,
    0.001771f,
    0.064285f,
    -0.124808f,
    0.014227f,
    -0.127206f,
    -0.005125f,
    0.008026f,
    -0.010102f,
    -0.009752f,
    0.111061f,
    -0.179735f,
    0.153420f,
    -0.027029f,
    -0.007325f,
    -0.004589f,
    -0.015674f,
    -0.077878f,
    -0.063962f,
    0.158852f,
    -0.240329f,
    0.129895f,
    0.166043f,
    0.070922f,
    0.128135f,
    0.053421f,
    0.089618f,
    0.001569f,
    -0.047529f,
    -0.166410f,
    -0.037479f,
    0.038165f,
    -0.060169f,
    0.007928f,
    0.017025f,
};

constexpr double kRadius = 0.6;

} // namespace

const std::array<float, 128>& meanDescriptor()
{
    return kMean;
}

QList<float> calibratedEmbedding(const std::array<float, 128>& descriptor)
{
    QList<float> e;
    e.reserve(kEmbeddingSize);
    double squared = 0;
    for (size_t i = 0; i < 128; ++i) {
        const float v = descriptor[i] - kMean[i];
        squared += double(v) * v;
        e.append(v);
    }
    e.append(float(std::sqrt(std::max(0.0, kRadius - squared))));
    return e;
}

} // namespace tavik::faces
