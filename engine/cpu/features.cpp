/*
 * Works out which instruction level to use on this processor. DetectCpuFeatures reads the feature
 * bits, HighestLevel turns them into a level and ProcessorLevel keeps it. BestScanLevel then lets
 * the ZRD_CPU_LEVEL environment variable pick another through ChooseLevel, which falls back to the
 * processor's own level for a name it cannot accept. Both kept results are function-local statics,
 * computed at first use, so changing the variable later has no effect.
 */
#include "engine/cpu/features.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#if defined(__x86_64__) || defined(_M_X64)
#define ZRD_X86_64 1
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace zererod::engine {

namespace {

#ifdef ZRD_X86_64
struct CpuidRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf)
{
    CpuidRegisters r;
#if defined(_MSC_VER)
    int values[4] = {};
    __cpuidex(values, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1]),
         static_cast<std::uint32_t>(values[2]), static_cast<std::uint32_t>(values[3])};
#else
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
    return r;
}

// The register state the operating system saves on a task switch (XCR0).
std::uint64_t SavedState()
{
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
#endif
}

bool Bit(std::uint32_t value, int bit)
{
    return ((value >> bit) & 1U) != 0;
}
#endif

} // namespace

CpuFeatures DetectCpuFeatures()
{
    CpuFeatures features;
#ifdef ZRD_X86_64
    features.sse2 = true; // part of x86-64 itself
    // Leaf 0 gives the highest leaf the processor answers. Below 7 the leaf 7 bits read further
    // down would mean nothing, so only SSE2 is reported.
    const std::uint32_t highest_leaf = Cpuid(0, 0).eax;
    if (highest_leaf < 7) {
        return features;
    }
    const CpuidRegisters leaf1 = Cpuid(1, 0);
    const CpuidRegisters leaf7 = Cpuid(7, 0);
    // The wide registers are usable only if the system saves them.
    const bool osxsave = Bit(leaf1.ecx, 27);
    // XGETBV raises an invalid-opcode fault unless the system has enabled it, which OSXSAVE tells.
    // With 0 here both wide levels stay off.
    const std::uint64_t saved = osxsave ? SavedState() : 0;
    const bool ymm_saved = (saved & 0x6) == 0x6;     // SSE and AVX state
    // 0xE6 is 0x06 plus bits 5 to 7. A saved state of 0x07 passes the YMM test but not this one,
    // since 0x07 & 0xE6 is 0x06.
    const bool zmm_saved = (saved & 0xE6) == 0xE6;   // and the mask and upper ZMM state
    const bool popcnt = Bit(leaf1.ecx, 23);
    const bool avx = Bit(leaf1.ecx, 28);
    const bool bmi1 = Bit(leaf7.ebx, 3);
    const bool avx2 = Bit(leaf7.ebx, 5);
    const bool bmi2 = Bit(leaf7.ebx, 8);
    // One flag stands for the whole set, so a processor that lacks any of these falls back to
    // SSE2.
    features.avx2 = ymm_saved && avx && avx2 && bmi1 && bmi2 && popcnt;
    const bool avx512f = Bit(leaf7.ebx, 16);
    const bool avx512bw = Bit(leaf7.ebx, 30);
    const bool avx512vbmi = Bit(leaf7.ecx, 1);
    const bool avx512vbmi2 = Bit(leaf7.ecx, 6);
    features.avx512 = features.avx2 && zmm_saved && avx512f && avx512bw && avx512vbmi && avx512vbmi2;
#elif (defined(__aarch64__) && defined(__ARM_NEON)) || defined(_M_ARM64)
    features.neon = true; // part of the architecture (unless the build turns it off)
#endif
    return features;
}

// Tests the strongest first: a processor with AVX-512 has the `avx2` and `sse2` flags set as well.
ScanLevel HighestLevel(const CpuFeatures& features)
{
    if (features.avx512) {
        return ScanLevel::kAvx512;
    }
    if (features.avx2) {
        return ScanLevel::kAvx2;
    }
    if (features.sse2) {
        return ScanLevel::kSse2;
    }
    return features.neon ? ScanLevel::kNeon : ScanLevel::kPortable;
}

ScanLevel ProcessorLevel()
{
    static const ScanLevel level = HighestLevel(DetectCpuFeatures());
    return level;
}

std::string_view LevelName(ScanLevel level)
{
    switch (level) {
    case ScanLevel::kPortable: return "portable";
    case ScanLevel::kNeon: return "neon";
    case ScanLevel::kSse2: return "sse2";
    case ScanLevel::kAvx2: return "avx2";
    case ScanLevel::kAvx512: return "avx512";
    }
    return "?";
}

// The match is exact, so "AVX2" in capitals is not found.
std::optional<ScanLevel> LevelNamed(std::string_view name)
{
    for (const ScanLevel level : kAllLevels) {
        if (LevelName(level) == name) {
            return level;
        }
    }
    return std::nullopt;
}

ScanLevel ChooseLevel(const char* requested, ScanLevel highest, std::string& warning)
{
    warning.clear();
    // An unset and an empty variable mean the same: no wish and no warning.
    if (requested == nullptr || *requested == '\0') {
        return highest;
    }
    const std::optional<ScanLevel> named = LevelNamed(requested);
    if (!named) {
        std::string names;
        for (const ScanLevel level : kAllLevels) {
            // Joins the names as in "a, b or c": nothing before the first, " or " before the last,
            // a comma before the others.
            names += (names.empty() ? "" : level == kAllLevels[std::size(kAllLevels) - 1] ? " or " : ", ");
            names += LevelName(level);
        }
        warning = "ZRD_CPU_LEVEL: unknown level \"" + std::string(requested) + "\" (" + names + "); using " +
                  std::string(LevelName(highest));
        return highest;
    }
    if (!LevelIncludes(highest, *named)) {
        warning = "ZRD_CPU_LEVEL: this processor does not run " + std::string(requested) + "; using " +
                  std::string(LevelName(highest));
        return highest;
    }
    return *named;
}

ScanLevel BestScanLevel()
{
    // Running inside the static's initializer, the warning is printed at most once per process.
    static const ScanLevel level = [] {
        std::string warning;
        const ScanLevel chosen = ChooseLevel(std::getenv("ZRD_CPU_LEVEL"), ProcessorLevel(), warning);
        if (!warning.empty()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        return chosen;
    }();
    return level;
}

} // namespace zererod::engine
