// Compiled with -mavx2 -mfma -mavxvnni; only called where avxVnniAvailable() said yes.
#include "vlm/kernels/quant_gemm.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__AVXVNNI__)
#include <immintrin.h>
// Set to 1 here and to 0 in the plain AVX2 file, so the shared body included below is built as its
// AVX-VNNI variant.
#define TAVIK_AVX_VNNI_BODY 1
#endif

#include <algorithm>
#include <cstring>

namespace tavik::vlm::kernels::int8gemm {

#ifdef TAVIK_AVX_VNNI_BODY

#include "vlm/kernels/quant_gemm_avx2_body.inc"

// Has the same signature as taskAvx2, so quantGemmInt8 can pick either one through a single
// function variable.
void taskAvxVnni(const QuantMatrix& m, const Int8Inputs& x, int64_t c0, int64_t n, int64_t b0, int64_t b1,
    const float* bias, float* y, int64_t ldy)
{
    runTask(m, x, c0, n, b0, b1, bias, y, ldy);
}

#else

// In a build without AVX-VNNI this body is empty; quantGemmInt8 selects it only when
// avxVnniAvailable() is true.
void taskAvxVnni(
    const QuantMatrix&, const Int8Inputs&, int64_t, int64_t, int64_t, int64_t, const float*, float*, int64_t)
{
}

#endif

} // namespace tavik::vlm::kernels::int8gemm
