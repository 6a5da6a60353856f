/*
 * Converts between the element types a TensorView may hold and float32: sizes and names per type,
 * element counts and shape text, and reads of one element or a run of elements from F32, BF16 or
 * F16 data, where any other type throws.
 */
#include "vlm/kernels/tensor_view.h"

#include <stdexcept>

namespace tavik::vlm::kernels {

size_t dtypeSize(DType type)
{
    switch (type) {
    case DType::F32:
    case DType::U32:
    case DType::I32:
        return 4;
    case DType::F16:
    case DType::BF16:
        return 2;
    case DType::I64:
        return 8;
    case DType::U8:
        return 1;
    }
    return 1;
}

const char* dtypeName(DType type)
{
    switch (type) {
    case DType::F32:
        return "F32";
    case DType::F16:
        return "F16";
    case DType::BF16:
        return "BF16";
    case DType::U32:
        return "U32";
    case DType::I64:
        return "I64";
    case DType::I32:
        return "I32";
    case DType::U8:
        return "U8";
    }
    return "?";
}

int64_t TensorView::numel() const
{
    // A rank-0 shape yields 1, a scalar.
    int64_t n = 1;
    for (int64_t d : shape)
        n *= d;
    return n;
}

std::string TensorView::shapeText() const
{
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

float f16ToFloat(uint16_t h)
{
    // Half precision holds 1 sign bit, 5 exponent bits biased by 15 and 10 mantissa bits; each is
    // moved to float's positions, with the exponent rebased to bias 127.
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1f;
    uint32_t mant = h & 0x3ff;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise the mantissa.
            exp = 127 - 15 + 1;
            // Shifts until the implicit bit 0x400 appears: mantissa 1 shifts ten times, leaving
            // exponent 103 and a zero fraction, which is 2^-24.
            while (!(mant & 0x400)) {
                mant <<= 1;
                --exp;
            }
            mant &= 0x3ff;
            bits = sign | (exp << 23) | (mant << 13);
        }
    } else if (exp == 31) {
        // Exponent 31 is infinity or NaN; the mantissa carries over, so a NaN stays a NaN.
        bits = sign | 0x7f800000 | (mant << 13);
    } else {
        // For 0x3C00 the exponent 15 becomes 127 with mantissa 0, which is 1.0f.
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float floatAt(const TensorView& t, int64_t i)
{
    switch (t.dtype) {
    case DType::F32:
        return static_cast<const float*>(t.data)[i];
    case DType::BF16:
        return bf16ToFloat(static_cast<const uint16_t*>(t.data)[i]);
    case DType::F16:
        return f16ToFloat(static_cast<const uint16_t*>(t.data)[i]);
    default:
        throw std::runtime_error(std::string("expected a float tensor, got ") + dtypeName(t.dtype));
    }
}

void widen(const TensorView& t, int64_t begin, int64_t count, float* out)
{
    switch (t.dtype) {
    case DType::F32:
        // begin and count are in elements; F32 needs no conversion, only a copy.
        std::memcpy(out, static_cast<const float*>(t.data) + begin, size_t(count) * 4);
        return;
    case DType::BF16: {
        const uint16_t* src = static_cast<const uint16_t*>(t.data) + begin;
        for (int64_t i = 0; i < count; ++i)
            out[i] = bf16ToFloat(src[i]);
        return;
    }
    case DType::F16: {
        const uint16_t* src = static_cast<const uint16_t*>(t.data) + begin;
        for (int64_t i = 0; i < count; ++i)
            out[i] = f16ToFloat(src[i]);
        return;
    }
    default:
        throw std::runtime_error(std::string("expected a float tensor, got ") + dtypeName(t.dtype));
    }
}

std::vector<float> toFloats(const TensorView& t)
{
    std::vector<float> out(static_cast<size_t>(t.numel()));
    widen(t, 0, t.numel(), out.data());
    return out;
}

} // namespace tavik::vlm::kernels
