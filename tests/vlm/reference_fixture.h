#pragma once

// The expected tensors an independent reference computed on a tiny checkpoint
// (<folder>/<name>-expected.safetensors and .json), and the comparisons the family tests
// make against them.

#include "vlm/checkpoint/safetensors.h"
#include "vlm/qwen3vl/mrope_positions.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/runtime/user_input.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <map>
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

// Keeps the products of its scope in float32 (the int8 and bf16 paths off), for tests that
// compare two computations float32 makes equal; the process's default comes back after.
class FloatPath {
public:
    FloatPath();
    ~FloatPath();
    FloatPath(const FloatPath&) = delete;
    FloatPath& operator=(const FloatPath&) = delete;
};

// The index of the largest of v[0 .. n).
int32_t argmax(const float* v, int64_t n);

// The input of a Qwen fixture: its patch rows and grid, and `promptIds` with the image
// placeholder `imageToken` expanded to the image's merged tokens.
vlm::LMInput qwenFixtureInput(
    const ReferenceTensors& expected, const std::vector<int32_t>& promptIds, int32_t imageToken = 292);

// A 64 x 96 picture for a patch-16 Qwen tower (4 x 6 patches, 6 merged tokens) with a
// smooth pattern, between `before` (ending with the vision start) and `after` (starting
// with the vision end).
vlm::LMInput patternImageInput(const std::vector<int32_t>& before, int32_t imagePad, const std::vector<int32_t>& after);

// The M-RoPE positions of `input` (one image, merge 2), checked with their delta against
// the reference's "position_ids" and "rope_delta".
vlm::MRopePositions checkedPositions(
    const ReferenceTensors& expected, const vlm::LMInput& input, int32_t imageToken = 292);

// The relative error of every tensor of a pass the reference also has, as an observer
// shows them; index tensors ("_idx_" in the name) must match exactly.
class StageErrors {
public:
    explicit StageErrors(const ReferenceTensors& expected);

    const vlm::TensorObserver* observer() const { return &m_observer; }
    void add(const std::string& name, const float* got)
    {
        m_errors[name] = relativeError(got, m_expected.floats(name));
    }
    // Every one of `names` was seen, and every error seen is below `bound`.
    void expectSeenAndBelow(std::initializer_list<const char*> names, double bound) const;
    const std::map<std::string, double>& errors() const { return m_errors; }

private:
    const ReferenceTensors& m_expected;
    std::map<std::string, double> m_errors;
    vlm::TensorObserver m_observer;
};

// The fixture's image.png as RGB.
vlm::RgbImage loadRgbImage(const QString& path);

} // namespace tavik::test
