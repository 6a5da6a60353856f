#pragma once

// The weight files of the face networks: one tfjs manifest (JSON) per network naming its
// tensors, shapes and quantisation, and one .bin holding their bytes in manifest order.

#include <QString>
#include <map>
#include <string>
#include <vector>

namespace tavik::faces {

struct WeightTensor {
    std::vector<int> shape;
    std::vector<float> values; // dequantised
};

class WeightFile {
public:
    // Reads "<dir>/<model>-weights_manifest.json" and the .bin it names. Throws AppError
    // (domain "FaceModels": 1 a file is missing or unreadable, 2 a file is damaged).
    static WeightFile load(const QString& dir, const QString& model);

    // Throws AppError "FaceModels" 2 when the tensor is absent or its element count is not
    // `expectedCount` (when given), so a wrong file never reaches a network.
    const WeightTensor& tensor(const std::string& name, size_t expectedCount = 0) const;

    const QString& model() const { return m_model; }

private:
    QString m_model;
    std::map<std::string, WeightTensor> m_tensors;
};

// The folder holding the six model files: $TAVIK_FACE_MODELS when set, else
// share/tavik/face-models beside an installed executable, else the build's copy.
QString modelsDir();

} // namespace tavik::faces
