#pragma once

// One .safetensors file, memory-mapped: the JSON header is parsed at open, tensor data
// stays in the mapping and is read in place.

#include "vlm/kernels/tensor_view.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace tavik::vlm {

enum class DType { BF16, F16, F32, U32, Other };

QString dtypeName(DType t);
int dtypeSize(DType t); // bytes per element, 0 for Other

// A tensor as stored: its element type, shape and bytes (inside a mapping that outlives it
// as long as the file it came from is alive).
struct TensorView {
    QString name;
    DType dtype = DType::Other;
    std::vector<int64_t> shape;
    const uint8_t* data = nullptr;
    size_t byteSize = 0;

    int64_t elementCount() const;
    QString shapeText() const; // "[3, 4]"
    // The elements as 32-bit floats (BF16, F16, F32); throws AppError for other types.
    std::vector<float> toFloat() const;
    void toFloat(float* out) const;
    const uint32_t* u32() const; // throws unless U32
};

class SafetensorsFile {
public:
    // Maps the file and validates the header: every tensor's data range lies inside the
    // file and has the size its type and shape need. Throws AppError("Checkpoint").
    static std::shared_ptr<SafetensorsFile> open(const QString& path);
    ~SafetensorsFile();

    QString path() const { return m_path; }
    const QHash<QString, TensorView>& tensors() const { return m_tensors; }
    const TensorView* find(const QString& name) const;

    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;

private:
    SafetensorsFile() = default;

    QString m_path;
    void* m_map = nullptr;
    size_t m_size = 0;
    QHash<QString, TensorView> m_tensors;
};

// The same bytes as the model kernels read them (throws AppError for other types).
kernels::TensorView kernelView(const TensorView& tensor);

using kernels::bf16ToFloat;
using kernels::f16ToFloat;
// The other way, for writing checkpoints (the tests do).
uint16_t floatToBf16(float f); // round to nearest even
uint16_t floatToF16(float f);  // round to nearest even

} // namespace tavik::vlm
