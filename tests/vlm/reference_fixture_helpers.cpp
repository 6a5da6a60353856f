/*
 * Loads the outputs that a reference produced for a tiny checkpoint, stored as a safetensors file
 * plus a JSON side file. It turns them into the vectors, model inputs and comparisons the family
 * tests use. ReferenceTensors owns the file handle and the parsed JSON, and the input builders
 * read the grid and pixel tensors from it. StageErrors installs an observer that checks each
 * tensor a forward pass reports against the expected tensor of the same name. Relative errors
 * divide the largest absolute difference by the largest expected magnitude, so one bound serves
 * tensors of any scale.
 */
#include "vlm/kernels/cpu_features.h"
#include "vlm/qwen3vl/mrope_positions.h"
#include "vlm/qwen3vl/qwen_processor.h"
#include "vlm/reference_fixture.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>

namespace tavik::test {

// Both files share the prefix <folder>/<name>-expected. A missing JSON file throws, while
// unparseable JSON leaves m_json as an empty object, because Qt then returns a null document.
ReferenceTensors::ReferenceTensors(const QString& folder, const QString& name)
    : m_file(vlm::SafetensorsFile::open(folder + "/" + name + "-expected.safetensors"))
{
    QFile json(folder + "/" + name + "-expected.json");
    if (!json.open(QIODevice::ReadOnly))
        throw std::runtime_error("no " + json.fileName().toStdString());
    m_json = QJsonDocument::fromJson(json.readAll()).object();
}

const vlm::TensorView& ReferenceTensors::tensor(const std::string& name) const
{
    // find returns null for an absent name, and that becomes an exception here so callers can hold
    // a reference; has() asks the same question without throwing.
    const vlm::TensorView* t = m_file->find(QString::fromStdString(name));
    if (!t)
        throw std::runtime_error("no expected tensor " + name);
    return *t;
}

bool ReferenceTensors::has(const std::string& name) const
{
    return m_file->find(QString::fromStdString(name)) != nullptr;
}

std::vector<float> ReferenceTensors::floats(const std::string& name) const
{
    const vlm::TensorView& t = tensor(name);
    // Any dtype the loader recognises is converted by toFloat; only Other falls through to the
    // float64 reading below.
    if (t.dtype != vlm::DType::Other)
        return t.toFloat();
    // Float64, which the reference writes for a few routing tensors.
    std::vector<double> d(size_t(t.elementCount()));
    // An Other tensor is accepted only at exactly 8 bytes per element, so 10 elements need 80
    // bytes; any other size throws.
    if (t.byteSize != d.size() * 8)
        throw std::runtime_error("expected tensor " + name + " is neither a float32 nor a float64 one");
    std::memcpy(d.data(), t.data, t.byteSize);
    return std::vector<float>(d.begin(), d.end());
}

std::vector<int64_t> ReferenceTensors::ints(const std::string& name) const
{
    const vlm::TensorView& t = tensor(name);
    std::vector<int64_t> v(size_t(t.elementCount()));
    // Copies 8 bytes per element with no dtype check, so the tensor must be stored as int64.
    std::memcpy(v.data(), t.data, v.size() * 8);
    return v;
}

std::vector<int32_t> ReferenceTensors::promptIds() const
{
    std::vector<int32_t> ids;
    // A missing "prompt_ids" key gives an empty array and so an empty vector; stepGaps behaves the
    // same way.
    for (const QJsonValue& v : m_json.value("prompt_ids").toArray())
        ids.push_back(v.toInt());
    return ids;
}

std::vector<double> ReferenceTensors::stepGaps() const
{
    std::vector<double> gaps;
    for (const QJsonValue& v : m_json.value("step_top1_minus_top2").toArray())
        gaps.push_back(v.toDouble());
    return gaps;
}

FloatPath::FloatPath()
{
    vlm::kernels::setInt8Activations(false);
    vlm::kernels::setBf16Activations(false);
}

FloatPath::~FloatPath()
{
    // Passing nullopt clears both settings rather than putting back values saved by the
    // constructor.
    vlm::kernels::setInt8Activations(std::nullopt);
    vlm::kernels::setBf16Activations(std::nullopt);
}

double relativeError(const float* got, const std::vector<float>& want)
{
    // scale starts at 1e-12 so an all-zero expected tensor does not divide by zero. For example,
    // want {2, -4} and got {2.1, -4} give 0.1 / 4 = 0.025. got must hold at least want.size()
    // elements.
    double diff = 0, scale = 1e-12;
    for (size_t i = 0; i < want.size(); ++i) {
        diff = std::max(diff, double(std::fabs(got[i] - want[i])));
        scale = std::max(scale, double(std::fabs(want[i])));
    }
    return diff / scale;
}

double relativeError(const std::vector<float>& got, const std::vector<float>& want)
{
    // A size mismatch is recorded as a test failure, and the loop then compares only the common
    // prefix instead of reading past the shorter vector.
    EXPECT_EQ(got.size(), want.size());
    double diff = 0, scale = 1e-12;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        diff = std::max(diff, double(std::fabs(got[i] - want[i])));
        scale = std::max(scale, double(std::fabs(want[i])));
    }
    return diff / scale;
}

int32_t argmax(const float* v, int64_t n)
{
    // max_element returns the first of equal maxima, so ties go to the lowest index; an n of 0
    // yields 0.
    return int32_t(std::max_element(v, v + n) - v);
}

vlm::LMInput qwenFixtureInput(
    const ReferenceTensors& expected, const std::vector<int32_t>& promptIds, int32_t imageToken)
{
    const std::vector<int64_t> grid = expected.ints("grid_thw");
    vlm::ProcessedImage image;
    image.pixels = expected.floats("pixel_rows");
    image.shape = expected.tensor("pixel_rows").shape;
    image.gridT = int(grid[0]);
    image.gridH = int(grid[1]);
    image.gridW = int(grid[2]);
    vlm::LMInput input;
    // Each 2 x 2 block of patches becomes one merged token, so the placeholder expands to T*H*W/4
    // tokens; a 1 x 4 x 6 grid gives 6.
    input.tokens = vlm::expandImageToken(promptIds, imageToken, image.gridT * image.gridH * image.gridW / 4);
    input.images.push_back(std::move(image));
    return input;
}

vlm::LMInput patternImageInput(const std::vector<int32_t>& before, int32_t imagePad, const std::vector<int32_t>& after)
{
    vlm::ProcessedImage image;
    image.gridH = 4;
    image.gridW = 6;
    // 24 patch rows, one per cell of the 4 x 6 grid, each 3 * 2 * 16 * 16 = 1536 values wide.
    image.shape = { 24, 3 * 2 * 16 * 16 };
    image.pixels.resize(size_t(24 * 1536));
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = float(std::sin(double(i) * 0.37));
    vlm::LMInput input;
    input.tokens = before;
    // Six pad tokens, one for each merged token of the 4 x 6 grid after 2 x 2 merging.
    input.tokens.insert(input.tokens.end(), 6, imagePad);
    input.tokens.insert(input.tokens.end(), after.begin(), after.end());
    input.images.push_back(std::move(image));
    return input;
}

vlm::MRopePositions checkedPositions(const ReferenceTensors& expected, const vlm::LMInput& input, int32_t imageToken)
{
    const vlm::ProcessedImage& image = input.images.at(0);
    // forPrompt takes the grid in merged units, with height and width halved, so a 4 x 6 patch
    // grid becomes 2 x 3.
    const std::vector<std::array<int, 3>> grids { { image.gridT, image.gridH / 2, image.gridW / 2 } };
    const vlm::MRopePositions positions = vlm::MRopePositions::forPrompt(input.tokens, imageToken, grids);
    std::vector<int64_t> flat;
    for (const auto& axis : positions.axes)
        flat.insert(flat.end(), axis.begin(), axis.end());
    EXPECT_EQ(flat, expected.ints("position_ids"));
    EXPECT_EQ(positions.delta, expected.ints("rope_delta")[0]);
    return positions;
}

StageErrors::StageErrors(const ReferenceTensors& expected)
    : m_expected(expected)
{
    // The lambda captures this, so the object must stay in place while observer() is in use.
    // Tensors the reference lacks are skipped and so never count as seen.
    m_observer = [this](const std::string& tensor, const float* data, int64_t rows, int64_t cols) {
        if (!m_expected.has(tensor))
            return;
        // Index tensors arrive as floats and are truncated to int64 for an exact match; they are
        // never stored in m_errors.
        if (tensor.find("_idx_") != std::string::npos) {
            const std::vector<int64_t> want = m_expected.ints(tensor);
            // An ASSERT inside this void lambda leaves only the lambda, so the pass goes on and
            // later tensors are still checked.
            ASSERT_EQ(size_t(rows * cols), want.size()) << tensor;
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(int64_t(data[i]), want[i]) << tensor << " at " << i;
            return;
        }
        const std::vector<float> want = m_expected.floats(tensor);
        ASSERT_EQ(size_t(rows * cols), want.size()) << tensor;
        m_errors[tensor] = relativeError(data, want);
    };
}

void StageErrors::expectSeenAndBelow(std::initializer_list<const char*> names, double bound) const
{
    for (const char* tensor : names)
        EXPECT_TRUE(m_errors.count(tensor)) << tensor << " was not seen";
    // Every recorded error is bounded, including tensors that are not among `names`.
    for (const auto& [tensor, error] : m_errors)
        EXPECT_LT(error, bound) << tensor;
}

vlm::RgbImage loadRgbImage(const QString& path)
{
    QImage png(path);
    // RGB888 gives 3 bytes per pixel. Rows are copied one scan line at a time because QImage pads
    // scan lines to 4-byte boundaries. A file that fails to load gives a 0 x 0 image.
    png = png.convertToFormat(QImage::Format_RGB888);
    vlm::RgbImage image { png.width(), png.height(), {} };
    for (int y = 0; y < png.height(); ++y) {
        const uchar* line = png.constScanLine(y);
        image.rgb.insert(image.rgb.end(), line, line + png.width() * 3);
    }
    return image;
}

} // namespace tavik::test
