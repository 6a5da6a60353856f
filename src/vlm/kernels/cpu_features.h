#pragma once

// Which vector kernels this process runs. Each level includes the ones below it; the
// level in use is the highest the processor has, lowered by TAVIK_VLM_ISA (portable, avx2,
// avx512, vnni) or by setIsaLimit() so that every path can be measured and tested on one
// machine.

#include <optional>

namespace tavik::vlm::kernels {

// The version of the arithmetic below, recorded beside each prediction: it goes up with
// every change that moves a checkpoint's logits on some processor by more than its rounding
// (the first version, never recorded, let the text models' products round to bf16 and
// Qwen3-VL's to 8-bit codes).
inline constexpr const char* kArithmeticVersion = "2";

enum class Isa {
    Portable,
    Avx2, // AVX2 and FMA
    Avx512, // AVX-512 F, BW, VL and DQ
    Avx512Vnni, // and AVX512-VNNI (vpdpbusd on 512 bits)
};

const char* isaName(Isa isa);
// The highest level the processor (and the compiler that built us) supports.
Isa detectedIsa();
// The level kernels use: detectedIsa() lowered by the limit.
Isa activeIsa();
// Lowers the level for this process (std::nullopt restores the environment's choice).
void setIsaLimit(std::optional<Isa> limit);
// AVX512-BF16 (vdpbf16ps) is there and the active level is AVX-512 or higher.
bool bf16Available();
// AVX-VNNI (vpdpbusd and vpdpwssd on 256 bits) is there, the active level is AVX2 or
// higher, and neither TAVIK_VLM_AVXVNNI=0 nor setAvxVnni(false) turned it off: most AVX2
// processors lack it, so the kernels without it must stay measurable and testable here
// (std::nullopt restores the environment's choice).
bool avxVnniAvailable();
void setAvxVnni(std::optional<bool> on);

// TAVIK_VLM_EXACT=1 keeps every product and attention in float32: the path the
// stage-by-stage reference checks run on. Without it the fast paths whose results stay
// within the rounding of the checkpoints' own bf16 arithmetic are the default.
bool exactArithmetic();

// Whether quantised products of many rows (the prompt pass) round their input rows to
// integer codes per group (the integer product of quant_gemm.h, on the VNNI and AVX2
// levels). On by default; off with
// TAVIK_VLM_EXACT=1 or TAVIK_VLM_INT8=0, and settable for tests (std::nullopt restores the
// environment's choice).
bool int8Activations();
void setInt8Activations(std::optional<bool> on);
// Whether those integer products use 8-bit input codes (vpdpbusd: a rounding of 1/254 of
// each group's largest input) rather than 16-bit ones (vpdpwssd: a rounding below bf16's,
// at half to two thirds of the rate). Never by default, whatever the environment says: in a
// trained model's activations a few channels are 20 to 100 times the rest, and a group
// holding one rounds every other input of the group to a few levels, which moved the logits
// of every family by 30% to 200% of the largest. Only setNarrowInt8Codes(true) gives every
// product 8-bit codes, so that the kernel can be measured and tested (std::nullopt and
// false give the 16-bit ones back).
bool narrowInt8Codes();
void setNarrowInt8Codes(std::optional<bool> on);

// Whether the products of many rows that allow it (a vision tower's, see
// Linear::setBf16Inputs) round their input rows to bf16 (vdpbf16ps, with AVX512-BF16): about
// 1.7 times the float rate where a core multiplies bf16 pairs twice as fast as it
// multiplies and adds floats (AMD's Zen 4), each input keeping the three significant digits
// the towers were trained with. On by default where AVX512-BF16 is there and a short
// measurement finds it faster than float (see bf16OutrunsFloat()); off with
// TAVIK_VLM_EXACT=1 or TAVIK_VLM_BF16=0; setBf16Activations(true) turns it on wherever the
// processor has AVX512-BF16.
bool bf16Activations();
void setBf16Activations(std::optional<bool> on);

// While one of these lives, int8Activations() and bf16Activations() answer false whatever
// was set: a model whose products must stay in float32 (its layers carry the fast paths'
// rounding past the logits' bound) runs its prompt pass and decoding steps inside one. It holds
// for the whole process, workers included, which is right while one model runs at a time.
class ExactArithmeticScope {
public:
    ExactArithmeticScope();
    ~ExactArithmeticScope();
    ExactArithmeticScope(const ExactArithmeticScope&) = delete;
    ExactArithmeticScope& operator=(const ExactArithmeticScope&) = delete;
};

} // namespace tavik::vlm::kernels
