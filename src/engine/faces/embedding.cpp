/*
 * Keeps the fixed mean descriptor and turns a raw 128-value descriptor into the stored 129-value
 * embedding. The mean is subtracted, then one extra component is appended. That component brings
 * the vector's squared length up to kRadius whenever the centred part is shorter.
 */
#include "engine/faces/embedding.h"

#include <cmath>

namespace tavik::faces {

namespace {

// The mean raw descriptor of the 22 faces in face-api's six demo photos, computed with this
// pipeline (decode, detection, crop, landmarks, chip, recognition) by bench_faces --calibrate.
constexpr std::array<float, 128> kMean = {
    -0.078940f,
    0.093107f,
    0.071064f,
    -0.093468f,
    -0.111878f,
    -0.031254f,
    -0.073114f,
    -0.108776f,
    0.187686f,
    -0.108865f,
    0.167473f,
    -0.068020f,
    -0.256586f,
    0.012755f,
    -0.072162f,
    0.188644f,
    -0.183561f,
    -0.155054f,
    -0.068311f,
    -0.032714f,
    0.044815f,
    0.026920f,
    0.029764f,
    0.113466f,
    -0.130065f,
    -0.336526f,
    -0.064927f,
    -0.072142f,
    -0.049407f,
    -0.096765f,
    0.020414f,
    0.078767f,
    -0.182014f,
    0.005748f,
    0.012224f,
    0.096610f,
    -0.029326f,
    -0.124909f,
    0.146640f,
    0.020493f,
    -0.259487f,
    -0.042346f,
    0.051722f,
    0.264399f,
    0.198830f,
    0.006029f,
    0.029860f,
    -0.086884f,
    0.107240f,
    -0.287096f,
    0.011447f,
    0.167601f,
    0.021980f,
    0.048619f,
    0.055930f,
    -0.163352f,
    0.049552f,
    0.112477f,
    -0.169992f,
    0.020885f,
    0.090524f,
    -0.073652f,
    -0.011904f,
    -0.089980f,
    0.234215f,
    0.116318f,
    -0.155502f,
    -0.137113f,
    0.152540f,
    -0.170951f,
    -0.055039f,
    0.077951f,
    -0.137355f,
    -0.199966f,
    -0.284824f,
    -0.025866f,
    0.384811f,
    0.135257f,
    -0.144757f,
    0.046824f,
    -0.073179f,
    0.021702f,
    0.013864f,
    0.163428f,
    -0.018884f,
    0.041573f,
    -0.093153f,
    0.035373f,
    0.199173f,
    -0.033417f,
    0.000568f,
    0.276469f,
    -0.014686f,
    -0.030262f,
    0.001571f,
    0.064379f,
    -0.125065f,
    0.013878f,
    -0.126611f,
    -0.005042f,
    0.008444f,
    -0.010709f,
    -0.009956f,
    0.109608f,
    -0.179519f,
    0.152358f,
    -0.027498f,
    -0.007338f,
    -0.005221f,
    -0.016487f,
    -0.078705f,
    -0.063538f,
    0.158828f,
    -0.239811f,
    0.131130f,
    0.166760f,
    0.070056f,
    0.128388f,
    0.052563f,
    0.088915f,
    0.001531f,
    -0.047732f,
    -0.165716f,
    -0.038085f,
    0.037803f,
    -0.059101f,
    0.007315f,
    0.016663f,
};

// The target squared length of an embedding; a centred descriptor already longer gets a last
// component of 0 and keeps its own larger length.
constexpr double kRadius = 0.6;

} // namespace

// Returned by reference to the constant table, which lives for the whole program.
const std::array<float, 128>& meanDescriptor()
{
    return kMean;
}

QList<float> calibratedEmbedding(const std::array<float, 128>& descriptor)
{
    QList<float> e;
    // kEmbeddingSize is 129: the 128 centred values plus the appended one.
    e.reserve(kEmbeddingSize);
    double squared = 0;
    for (size_t i = 0; i < 128; ++i) {
        const float v = descriptor[i] - kMean[i];
        // The squares are summed in double so that 128 small terms keep their precision against
        // the radius.
        squared += double(v) * v;
        e.append(v);
    }
    // A squared length of 0.35 appends sqrt(0.25) = 0.5, for a total of 0.6; a squared length of
    // 0.8 is clamped to 0 rather than taking the root of a negative.
    e.append(float(std::sqrt(std::max(0.0, kRadius - squared))));
    return e;
}

} // namespace tavik::faces
