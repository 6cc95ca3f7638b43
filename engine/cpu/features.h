#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the processor offers the converter's vector kernels, found once, and
// the instruction-set level every kernel runs at. All processor-specific
// choices go through here, so that a level is added in one place.
namespace zererod::engine {

// The levels form one chain per processor family above the portable one:
// portable < sse2 < avx2 < avx512 on x86-64, portable < neon on AArch64. A
// level includes the ones below it in its own chain only, so levels of two
// families are never compared with < or >; LevelIncludes says which runs
// where. (NEON sits before the x86 levels so that a test such as
// `level >= kAvx2` holds for x86 levels only.)
enum class ScanLevel {
    kPortable, // plain C++
    kNeon,     // AArch64 (Advanced SIMD): bulk copy of ordinary bytes, Thai letters 16 at a time
    kSse2,     // x86-64 baseline: bulk copy of ordinary bytes, Thai letters 16 at a time
    kAvx2,     // ordinary bytes and Thai letters mixed, 32 bytes a step (with BMI1, BMI2, POPCNT)
    kAvx512,   // every converted sequence too, 64 bytes a step (AVX512F, BW, VBMI, VBMI2)
};

// Every level: the portable one, then each family's, lowest first.
inline constexpr ScanLevel kAllLevels[] = {ScanLevel::kPortable, ScanLevel::kNeon, ScanLevel::kSse2,
                                          ScanLevel::kAvx2, ScanLevel::kAvx512};

// The level `level` builds on: the next lower one of its family, or the
// portable level (which is its own).
constexpr ScanLevel LevelBelow(ScanLevel level)
{
    switch (level) {
    case ScanLevel::kAvx512: return ScanLevel::kAvx2;
    case ScanLevel::kAvx2: return ScanLevel::kSse2;
    case ScanLevel::kSse2:
    case ScanLevel::kNeon:
    case ScanLevel::kPortable: return ScanLevel::kPortable;
    }
    return ScanLevel::kPortable;
}

// Whether a processor that runs `high` also runs `level`: `level` is `high`
// or lies below it in the same family (the portable level lies below all).
constexpr bool LevelIncludes(ScanLevel high, ScanLevel level)
{
    while (high != level && high != ScanLevel::kPortable) {
        high = LevelBelow(high);
    }
    return high == level;
}

// The features the kernels use, as the processor and the operating system
// (which must save the wide registers) report them.
struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false; // with BMI1, BMI2 and POPCNT, which the AVX2 kernels also use
    bool avx512 = false; // F, BW, VBMI and VBMI2
    bool neon = false; // Advanced SIMD, part of every AArch64 processor
};

CpuFeatures DetectCpuFeatures();

// The highest level `features` can run.
ScanLevel HighestLevel(const CpuFeatures& features);

// The highest level this processor runs, found once.
ScanLevel ProcessorLevel();

// The level the converters use: the processor's, unless the environment
// variable ZRD_CPU_LEVEL names one below it; the program then behaves as on
// a processor that stops at that level (for tests, benchmarks and bug
// reports). Chosen once; a name that is unknown, beyond the processor or of
// another processor family is reported on stderr.
ScanLevel BestScanLevel();

// Whether `level` may run here: the processor runs it and ZRD_CPU_LEVEL does
// not rule it out.
inline bool LevelRuns(ScanLevel level)
{
    return LevelIncludes(BestScanLevel(), level);
}

// The level the functions that take a level run for `level`: itself when it
// runs here, the best level otherwise.
inline ScanLevel RunnableLevel(ScanLevel level)
{
    return LevelRuns(level) ? level : BestScanLevel();
}

// The name ZRD_CPU_LEVEL uses for `level`: portable, neon, sse2, avx2, avx512.
std::string_view LevelName(ScanLevel level);
std::optional<ScanLevel> LevelNamed(std::string_view name);

// The level the converters run when ZRD_CPU_LEVEL holds `requested` (null
// when unset) on a processor whose highest level is `highest`; `warning`
// receives what to tell the user, if anything.
ScanLevel ChooseLevel(const char* requested, ScanLevel highest, std::string& warning);

} // namespace zererod::engine
