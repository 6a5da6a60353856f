/*
 * Reads a reference run's tensors from "<name>-expected.safetensors" in a folder, plus an optional
 * "<name>-expected.json", and turns them into float or int64 vectors for the tests. It also gives
 * a relative error measure and loads a PNG as packed RGB bytes. The safetensors file is opened in
 * the constructor. floats() and ints() both look names up through tensor(), which throws when a
 * name is absent.
 */
#include "vlm/expected_tensors.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tavik::test {

ExpectedTensors::ExpectedTensors(const QString& folder, const QString& name)
    : m_file(vlm::SafetensorsFile::open(folder + "/" + name + "-expected.safetensors"))
{
    QFile json(folder + "/" + name + "-expected.json");
    // A missing or unreadable JSON file is not an error: m_json just stays an empty object.
    if (json.open(QIODevice::ReadOnly))
        m_json = QJsonDocument::fromJson(json.readAll()).object();
}

bool ExpectedTensors::has(const std::string& name) const
{
    return m_file->find(QString::fromStdString(name));
}

const vlm::TensorView& ExpectedTensors::tensor(const std::string& name) const
{
    const vlm::TensorView* t = m_file->find(QString::fromStdString(name));
    if (!t)
        throw std::runtime_error("no expected tensor " + name);
    return *t;
}

std::vector<float> ExpectedTensors::floats(const std::string& name) const
{
    const vlm::TensorView& t = tensor(name);
    // Any dtype other than Other goes through toFloat(); Other is taken as float64 only if its
    // byte size is exactly 8 per element.
    if (t.dtype != vlm::DType::Other)
        return t.toFloat();
    // Float64 (the only other kind the reference writes besides I64).
    std::vector<double> d(size_t(t.elementCount()));
    // For example, 10 elements must take 80 bytes; any other size throws instead of reading past
    // the data.
    if (t.byteSize != d.size() * 8)
        throw std::runtime_error("expected tensor " + name + " is neither float32 nor float64");
    std::memcpy(d.data(), t.data, t.byteSize);
    // Each double is narrowed to float, so values beyond float precision are rounded.
    return std::vector<float>(d.begin(), d.end());
}

std::vector<int64_t> ExpectedTensors::ints(const std::string& name) const
{
    const vlm::TensorView& t = tensor(name);
    std::vector<int64_t> v(size_t(t.elementCount()));
    // The 8-bytes-per-element size is the only check made; the raw bytes are then copied in host
    // byte order.
    if (t.byteSize != v.size() * 8)
        throw std::runtime_error("expected tensor " + name + " is not int64");
    std::memcpy(v.data(), t.data, t.byteSize);
    return v;
}

double relativeError(const float* got, const std::vector<float>& want)
{
    // scale starts at 1e-12 so an all-zero `want` never divides by zero. The result is
    // max|got-want| / max|want|: got {1.1, 2} against want {1, 2} gives 0.1 / 2 = 0.05. `got` must
    // hold at least want.size() values, and an empty `want` gives 0.
    double diff = 0, scale = 1e-12;
    for (size_t i = 0; i < want.size(); ++i) {
        diff = std::max(diff, double(std::fabs(got[i] - want[i])));
        scale = std::max(scale, double(std::fabs(want[i])));
    }
    return diff / scale;
}

vlm::RgbImage loadRgbImage(const QString& path)
{
    // RGB888 is 3 bytes per pixel, but scanlines may be padded, so only width*3 bytes of each row
    // are copied. An image that fails to load is null, with width 0, and gives empty pixels.
    const QImage png = QImage(path).convertToFormat(QImage::Format_RGB888);
    vlm::RgbImage image { png.width(), png.height(), {} };
    for (int y = 0; y < png.height(); ++y) {
        const uchar* line = png.constScanLine(y);
        image.rgb.insert(image.rgb.end(), line, line + png.width() * 3);
    }
    return image;
}

} // namespace tavik::test
