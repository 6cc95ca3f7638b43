#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the processor offers the converter's vector kernels, found once, and
// the instruction-set level every kernel runs at. All processor-specific
// choices go through here, so that a level is added in one place.
namespace zererod::engine {

enum class ScanLevel {
    kPortable, // plain C++
    kSse2,     // x86-64 baseline: bulk copy of ordinary bytes, Thai letters 16 at a time
    kAvx2,     // ordinary bytes and Thai letters mixed, 32 bytes a step (with BMI1, BMI2, POPCNT)
    kAvx512,   // every converted sequence too, 64 bytes a step (AVX512F, BW, VBMI, VBMI2)
};

// Every level, lowest first.
inline constexpr ScanLevel kAllLevels[] = {ScanLevel::kPortable, ScanLevel::kSse2, ScanLevel::kAvx2,
                                          ScanLevel::kAvx512};

// The features the kernels use, as the processor and the operating system
// (which must save the wide registers) report them.
struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false; // with BMI1, BMI2 and POPCNT, which the AVX2 kernels also use
    bool avx512 = false; // F, BW, VBMI and VBMI2
};

CpuFeatures DetectCpuFeatures();

// The highest level `features` can run.
ScanLevel HighestLevel(const CpuFeatures& features);

// The highest level this processor runs, found once.
ScanLevel ProcessorLevel();

// The level the converters use: the processor's, unless the environment
// variable ZRD_CPU_LEVEL names a lower one; the program then behaves as on a
// processor that stops at that level (for tests, benchmarks and bug reports).
// Chosen once; a name that is unknown or beyond the processor is reported on
// stderr.
ScanLevel BestScanLevel();

// Whether `level` may run here: the processor runs it and ZRD_CPU_LEVEL does
// not rule it out. The functions that take a level run a higher one at the
// best level instead.
inline bool LevelRuns(ScanLevel level)
{
    return level <= BestScanLevel();
}

// The name ZRD_CPU_LEVEL uses for `level`: portable, sse2, avx2, avx512.
std::string_view LevelName(ScanLevel level);
std::optional<ScanLevel> LevelNamed(std::string_view name);

// The level the converters run when ZRD_CPU_LEVEL holds `requested` (null
// when unset) on a processor whose highest level is `highest`; `warning`
// receives what to tell the user, if anything.
ScanLevel ChooseLevel(const char* requested, ScanLevel highest, std::string& warning);

} // namespace zererod::engine
