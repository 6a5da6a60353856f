#pragma once

// A borrowed view of one tensor (a memory-mapped checkpoint entry or a buffer of ours).
// The model code reads weights only through this, so any loader's tensors can be wrapped.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tavik::vlm::kernels {

enum class DType { F32, F16, BF16, U32, I64, I32, U8 };

size_t dtypeSize(DType type);
const char* dtypeName(DType type);

struct TensorView {
    DType dtype = DType::F32;
    std::vector<int64_t> shape;
    const void* data = nullptr;

    int64_t numel() const;
    int rank() const { return int(shape.size()); }
    int64_t dim(int i) const { return shape[i < 0 ? shape.size() + i : i]; }
    size_t bytes() const { return size_t(numel()) * dtypeSize(dtype); }
    std::string shapeText() const;
    bool isFloat() const { return dtype == DType::F32 || dtype == DType::F16 || dtype == DType::BF16; }
};

inline float bf16ToFloat(uint16_t v)
{
    uint32_t bits = uint32_t(v) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float f16ToFloat(uint16_t v);

// Element i of a float tensor (any of the three float types) as float.
float floatAt(const TensorView& t, int64_t i);
// Elements [begin, begin + count) of a float tensor widened to float32.
void widen(const TensorView& t, int64_t begin, int64_t count, float* out);
std::vector<float> toFloats(const TensorView& t);

} // namespace tavik::vlm::kernels
