/*
 * Holds the process-wide choice of vector kernels and arithmetic shortcuts. Most switches combine
 * up to three sources: a processor probe done once, an environment variable read once on the first
 * query, and an atomic override set at run time, where -1 means "defer to the environment". The
 * overrides use relaxed atomics, so they are independent flags with no ordering between them. A
 * count of live ExactArithmeticScope objects forces the int8 and bf16 paths off whatever the
 * overrides say.
 */
#include "vlm/kernels/cpu_features.h"

#include "vlm/kernels/peak_rates.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tavik::vlm::kernels {

namespace {

// -1: not set, else the value of the enum.
std::atomic<int> g_limit { -1 };
// -1 defers to the environment; 0 or 1 is the forced answer.
std::atomic<int> g_int8 { -1 };
std::atomic<int> g_bf16 { -1 };
std::atomic<int> g_avxVnni { -1 };
// Live ExactArithmeticScope objects.
std::atomic<int> g_exactScopes { 0 };
// This switch has no environment fallback: any stored value other than 1 means 16-bit codes.
std::atomic<int> g_narrow { -1 };

// Only the exact string "1" turns a switch on; other spellings such as "true" leave it off.
bool environmentSwitch(const char* name)
{
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

// A fast path is on unless the environment names the exact path or turns it off by name
// (`name`=0, to measure one path beside the other).
bool fastPathFromEnvironment(const char* name)
{
    // Exact arithmetic overrides the variable, and any value other than "0" leaves the path on.
    const char* value = std::getenv(name);
    return !exactArithmetic() && !(value && std::strcmp(value, "0") == 0);
}

// The levels are tested in order. A processor lacking any one of the four AVX-512 subsets stays at
// Avx2, and builds for other than x86-64 are always Portable.
Isa probe()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")))
        return Isa::Portable;
    if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
            && __builtin_cpu_supports("avx512dq")))
        return Isa::Avx2;
    if (!__builtin_cpu_supports("avx512vnni"))
        return Isa::Avx512;
    return Isa::Avx512Vnni;
#else
    return Isa::Portable;
#endif
}

std::optional<Isa> environmentLimit()
{
    const char* value = std::getenv("TAVIK_VLM_ISA");
    if (!value || !*value)
        return std::nullopt;
    // A name that is not recognised is ignored, which leaves the detected level in use.
    for (Isa isa : { Isa::Portable, Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni })
        if (std::strcmp(value, isaName(isa)) == 0)
            return isa;
    return std::nullopt;
}

} // namespace

const char* isaName(Isa isa)
{
    switch (isa) {
    case Isa::Portable:
        return "portable";
    case Isa::Avx2:
        return "avx2";
    case Isa::Avx512:
        return "avx512";
    case Isa::Avx512Vnni:
        return "vnni";
    }
    return "portable";
}

Isa detectedIsa()
{
    // The probe runs once, on the first call; the static is initialised in a thread-safe way.
    static const Isa isa = probe();
    return isa;
}

Isa activeIsa()
{
    // The environment is read once, so a later change to the variable has no effect. A value
    // stored by setIsaLimit takes precedence over it.
    static const std::optional<Isa> fromEnvironment = environmentLimit();
    const int set = g_limit.load(std::memory_order_relaxed);
    const std::optional<Isa> limit = set >= 0 ? std::optional<Isa>(Isa(set)) : fromEnvironment;
    const Isa have = detectedIsa();
    // A limit can only lower the level: TAVIK_VLM_ISA=vnni on an AVX2 machine still gives Avx2.
    return limit && int(*limit) < int(have) ? *limit : have;
}

void setIsaLimit(std::optional<Isa> limit)
{
    g_limit.store(limit ? int(*limit) : -1, std::memory_order_relaxed);
}

bool bf16Available()
{
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx512bf16");
#else
    static const bool has = false;
#endif
    // The active level is also checked, so limiting the level to avx2 turns bf16 off even on
    // hardware that has it.
    return has && int(activeIsa()) >= int(Isa::Avx512);
}

bool avxVnniAvailable()
{
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avxvnni");
#else
    static const bool has = false;
#endif
    static const bool fromEnvironment = [] {
        const char* value = std::getenv("TAVIK_VLM_AVXVNNI");
        return !(value && std::strcmp(value, "0") == 0);
    }();
    const int set = g_avxVnni.load(std::memory_order_relaxed);
    // A stored setting wins over the environment. Either way, the hardware flag and an active
    // level of at least Avx2 are both required.
    return has && (set >= 0 ? set == 1 : fromEnvironment) && int(activeIsa()) >= int(Isa::Avx2);
}

void setAvxVnni(std::optional<bool> on)
{
    g_avxVnni.store(on ? int(*on) : -1, std::memory_order_relaxed);
}

bool exactArithmetic()
{
    // This is read once per process and has no setter.
    static const bool fromEnvironment = environmentSwitch("TAVIK_VLM_EXACT");
    return fromEnvironment;
}

bool int8Activations()
{
    static const bool fromEnvironment = fastPathFromEnvironment("TAVIK_VLM_INT8");
    // Live scopes take precedence over both the setter and the environment.
    if (g_exactScopes.load(std::memory_order_relaxed) > 0)
        return false;
    const int set = g_int8.load(std::memory_order_relaxed);
    return set >= 0 ? set == 1 : fromEnvironment;
}

void setInt8Activations(std::optional<bool> on)
{
    g_int8.store(on ? int(*on) : -1, std::memory_order_relaxed);
}

bool narrowInt8Codes()
{
    return g_narrow.load(std::memory_order_relaxed) == 1;
}

void setNarrowInt8Codes(std::optional<bool> on)
{
    g_narrow.store(on ? int(*on) : -1, std::memory_order_relaxed);
}

bool bf16Activations()
{
    static const bool fromEnvironment = fastPathFromEnvironment("TAVIK_VLM_BF16");
    if (g_exactScopes.load(std::memory_order_relaxed) > 0)
        return false;
    const int set = g_bf16.load(std::memory_order_relaxed);
    if (set >= 0)
        return set == 1;
    // Measured only where the environment leaves the choice open.
    return fromEnvironment && bf16OutrunsFloat();
}

void setBf16Activations(std::optional<bool> on)
{
    g_bf16.store(on ? int(*on) : -1, std::memory_order_relaxed);
}

// Because this is a counter, nested or overlapping scopes keep the fast paths off until the last
// one is destroyed.
ExactArithmeticScope::ExactArithmeticScope()
{
    g_exactScopes.fetch_add(1, std::memory_order_relaxed);
}

ExactArithmeticScope::~ExactArithmeticScope()
{
    g_exactScopes.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace tavik::vlm::kernels
