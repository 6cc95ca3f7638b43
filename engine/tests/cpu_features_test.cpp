/*
 * Checks how an instruction-set level is chosen: from processor features, from the running
 * processor, and from a requested name held against a highest level. The tables give features and
 * limits as plain values, so the x86 and NEON rules are both tested whatever machine runs them;
 * the detection test alone depends on the real processor and the build's target.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/cpu/features.h"

namespace zererod::engine {
namespace {

TEST(CpuFeatures, TheHighestLevelNeedsEveryFeatureBelowIt)
{
    // The first three flags are switched on one after another and raise the level a step each; the
    // fourth alone gives NEON.
    const struct {
        CpuFeatures features;
        ScanLevel expected;
    } cases[] = {
        {{false, false, false, false}, ScanLevel::kPortable},
        {{true, false, false, false}, ScanLevel::kSse2},
        {{true, true, false, false}, ScanLevel::kAvx2},
        {{true, true, true, false}, ScanLevel::kAvx512},
        {{false, false, false, true}, ScanLevel::kNeon},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HighestLevel(c.features), c.expected) << LevelName(c.expected);
    }
}

TEST(CpuFeatures, DetectionAgreesWithTheCompilersView)
{
    const ScanLevel level = ProcessorLevel();
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_GE(level, ScanLevel::kSse2); // part of x86-64 itself
#if defined(__GNUC__)
    __builtin_cpu_init();
    // Holds both ways: a processor with AVX2 but no BMI2 must stay below kAvx2, and one with both
    // must reach it.
    EXPECT_EQ(level >= ScanLevel::kAvx2, __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"));
#endif
#elif (defined(__aarch64__) && defined(__ARM_NEON)) || defined(_M_ARM64)
    EXPECT_EQ(level, ScanLevel::kNeon); // part of AArch64 itself
#else
    EXPECT_EQ(level, ScanLevel::kPortable);
#endif
    // Inclusion rather than equality leaves room for a best level below the processor's own.
    EXPECT_TRUE(LevelIncludes(level, BestScanLevel()));
}

// ZRD_CPU_LEVEL picks a level for tests, benchmarks and bug reports; it can
// lower the level, never raise it past what the processor runs nor cross to
// another processor family.
TEST(CpuFeatures, TheEnvironmentChoosesALevelUpToTheProcessors)
{
    // A name that is unknown, or that `highest` does not include, gives `highest` itself and a
    // warning: `neon` against kAvx512 gives kAvx512. Null and the empty string count as no request
    // and don't warn. Case matters, so `AVX2` is unknown.
    const struct {
        const char* requested;
        ScanLevel highest;
        ScanLevel expected;
        bool warns;
    } cases[] = {
        {nullptr, ScanLevel::kAvx2, ScanLevel::kAvx2, false},
        {"", ScanLevel::kAvx512, ScanLevel::kAvx512, false},
        {"portable", ScanLevel::kAvx512, ScanLevel::kPortable, false},
        {"sse2", ScanLevel::kAvx512, ScanLevel::kSse2, false},
        {"avx2", ScanLevel::kAvx2, ScanLevel::kAvx2, false},
        {"avx512", ScanLevel::kAvx2, ScanLevel::kAvx2, true},
        {"avx2", ScanLevel::kPortable, ScanLevel::kPortable, true},
        {"AVX2", ScanLevel::kAvx512, ScanLevel::kAvx512, true},
        {"fast", ScanLevel::kSse2, ScanLevel::kSse2, true},
        {"neon", ScanLevel::kNeon, ScanLevel::kNeon, false},
        {"portable", ScanLevel::kNeon, ScanLevel::kPortable, false},
        {"neon", ScanLevel::kPortable, ScanLevel::kPortable, true},
        {"sse2", ScanLevel::kNeon, ScanLevel::kNeon, true},
        {"avx512", ScanLevel::kNeon, ScanLevel::kNeon, true},
        {"neon", ScanLevel::kSse2, ScanLevel::kSse2, true},
        {"neon", ScanLevel::kAvx512, ScanLevel::kAvx512, true},
    };
    for (const auto& c : cases) {
        std::string warning;
        // A std::string can't be made from a null pointer, so the unset case needs a text of its
        // own.
        const std::string shown = c.requested == nullptr ? "(unset)" : c.requested;
        EXPECT_EQ(ChooseLevel(c.requested, c.highest, warning), c.expected) << shown;
        EXPECT_EQ(!warning.empty(), c.warns) << shown << ": " << warning;
        if (c.warns) {
            // The warning must name the level that is used instead, not just the request that
            // failed.
            EXPECT_NE(warning.find(LevelName(c.expected)), std::string::npos) << warning;
        }
    }
}

// Each level runs where the levels below it in its family run, and nowhere
// else: the x86 levels and NEON never stand in for each other.
TEST(CpuFeatures, ALevelIncludesOnlyItsOwnFamilyBelowIt)
{
    using enum ScanLevel;
    // kAvx512 and kNeon each exclude the other, so comparing the enumerators by order could not
    // give these answers.
    const struct {
        ScanLevel high;
        ScanLevel level;
        bool included;
    } cases[] = {
        {kAvx512, kAvx2, true}, {kAvx512, kSse2, true}, {kAvx512, kPortable, true}, {kAvx2, kAvx2, true},
        {kNeon, kPortable, true}, {kNeon, kNeon, true},  {kAvx2, kAvx512, false},   {kPortable, kSse2, false},
        {kAvx512, kNeon, false},  {kSse2, kNeon, false}, {kNeon, kSse2, false},     {kNeon, kAvx512, false},
        {kPortable, kNeon, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LevelIncludes(c.high, c.level), c.included) << LevelName(c.high) << " / " << LevelName(c.level);
    }
}

TEST(CpuFeatures, EveryLevelHasAName)
{
    for (const ScanLevel level : kAllLevels) {
        // Two levels sharing a name would fail too, since one would come back as the other.
        EXPECT_EQ(LevelNamed(LevelName(level)), level);
    }
}

} // namespace
} // namespace zererod::engine
