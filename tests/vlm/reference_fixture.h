#pragma once

// The expected tensors an independent reference computed on a tiny checkpoint
// (<folder>/<name>-expected.safetensors and .json), and the comparisons the family tests
// make against them.

#include "vlm/checkpoint/safetensors.h"
#include "vlm/runtime/user_input.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavik::test {

class ReferenceTensors {
public:
    ReferenceTensors(const QString& folder, const QString& name);

    const vlm::TensorView& tensor(const std::string& name) const;
    bool has(const std::string& name) const;
    std::vector<float> floats(const std::string& name) const;
    std::vector<int64_t> ints(const std::string& name) const;
    const QJsonObject& json() const { return m_json; }
    std::vector<int32_t> promptIds() const;
    std::vector<double> stepGaps() const;

private:
    std::shared_ptr<vlm::SafetensorsFile> m_file;
    QJsonObject m_json;
};

// Largest difference relative to the largest expected magnitude.
double relativeError(const float* got, const std::vector<float>& want);
// The same over two tensors, which must be the same size (a test failure otherwise).
double relativeError(const std::vector<float>& got, const std::vector<float>& want);

// The index of the largest of v[0 .. n).
int32_t argmax(const float* v, int64_t n);

// The input of a Qwen fixture: its patch rows and grid, and `promptIds` with the image
// placeholder `imageToken` expanded to the image's merged tokens.
vlm::LMInput qwenFixtureInput(
    const ReferenceTensors& expected, const std::vector<int32_t>& promptIds, int32_t imageToken = 292);

// The fixture's image.png as RGB.
vlm::RgbImage loadRgbImage(const QString& path);

} // namespace tavik::test
