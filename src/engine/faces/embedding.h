#pragma once

// The stored face embedding. Raw descriptors of the recognition network share a large common
// direction, so the cosine distance between different people is small (0.04 to 0.20) and
// the face threshold 0.3 would match everyone. Stored instead are 129 floats
// [d - mu, sqrt(max(0, 0.6 - |d - mu|^2))] with mu a fixed mean descriptor: their norm is
// sqrt(0.6) for typical faces, and the cosine distance is about |d_a - d_b|^2 / 1.2, so 0.3
// stands for the network's usual Euclidean threshold 0.6.

#include <QList>
#include <array>

namespace tavik::faces {

constexpr int kEmbeddingSize = 129;

QList<float> calibratedEmbedding(const std::array<float, 128>& descriptor);

// The mean descriptor mu.
const std::array<float, 128>& meanDescriptor();

} // namespace tavik::faces
