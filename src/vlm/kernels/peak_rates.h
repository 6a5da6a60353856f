#pragma once

// The arithmetic peaks of this machine on the active kernel level: plain loops of
// independent vector operations (no memory traffic) run on every thread of the shared
// pool. The benchmarks print every product's rate as a share of these, measured in the same
// run, so that a figure says how close a kernel comes to the processor whatever its clock
// and whatever else runs beside it.

#include <cstdint>

namespace tavik::vlm::kernels {

struct PeakRates {
    double fmaGflops = 0; // float32 multiply-adds, 2 operations each
    double int8Gops = 0; // 8-bit products accumulated into 32-bit sums, 2 operations each
    double int16Gops = 0; // the same for 16-bit products (vpmaddwd, or vpdpwssd with VNNI)
    // bf16 pairs multiplied into float sums (vdpbf16ps, 2 operations a pair); 0 without AVX512-BF16.
    double bf16Gflops = 0;
    const char* fmaLoop = ""; // the instructions the loops ran
    const char* int8Loop = "";
    const char* int16Loop = "";
    const char* bf16Loop = "";
};

// Best of `passes` timed passes of about `seconds` each on all threads of the pool.
PeakRates measurePeakRates(int passes = 5, double seconds = 0.05);

// Whether one core multiplies bf16 pairs (vdpbf16ps) clearly faster than it multiplies
// and adds floats, measured once (about 20 ms on the calling thread): on AMD's Zen 4 it does
// twice the work of an FMA, on Intel's Sapphire Rapids about half as much, where rounding
// the inputs to bf16 only makes a product slower. False without AVX512-BF16.
bool bf16OutrunsFloat();

namespace peak {
// One thread's loop of `iterations` rounds; each returns the operations it ran and leaves
// a value in `sink` so that the loop cannot be dropped.
int64_t fmaLoopAvx2(int64_t iterations, float* sink);
int64_t int8LoopAvx2(int64_t iterations, int32_t* sink);
int64_t int16LoopAvx2(int64_t iterations, int32_t* sink);
int64_t fmaLoopAvx512(int64_t iterations, float* sink);
int64_t int8LoopAvx512(int64_t iterations, int32_t* sink);
int64_t int8LoopAvx512Vnni(int64_t iterations, int32_t* sink);
int64_t int16LoopAvx512(int64_t iterations, int32_t* sink);
int64_t int16LoopAvx512Vnni(int64_t iterations, int32_t* sink);
int64_t bf16LoopAvx512(int64_t iterations, float* sink);
} // namespace peak

} // namespace tavik::vlm::kernels
