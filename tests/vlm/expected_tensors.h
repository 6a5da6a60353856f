#pragma once

// What the reference computed for a tiny checkpoint: `<name>-expected.safetensors` (F32,
// F64 and I64 tensors) with its JSON notes, and the comparisons the fixture tests make.

#include "vlm/checkpoint/safetensors.h"
#include "vlm/runtime/user_input.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavik::test {

class ExpectedTensors {
public:
    // `folder`/<name>-expected.safetensors and .json.
    ExpectedTensors(const QString& folder, const QString& name);

    bool has(const std::string& name) const;
    const vlm::TensorView& tensor(const std::string& name) const; // throws when absent
    std::vector<float> floats(const std::string& name) const; // F32 or F64 as float
    std::vector<int64_t> ints(const std::string& name) const;
    const QJsonObject& json() const { return m_json; }

private:
    std::shared_ptr<vlm::SafetensorsFile> m_file;
    QJsonObject m_json;
};

// Largest difference relative to the largest expected magnitude.
double relativeError(const float* got, const std::vector<float>& want);

// The fixture's image (the PNG beside the checkpoints) as RGB.
vlm::RgbImage loadRgbImage(const QString& path);

} // namespace tavik::test
