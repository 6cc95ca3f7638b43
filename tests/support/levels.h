#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/cpu/features.h"

// Tests that run once per instruction-set level. A level this processor
// cannot run is reported as skipped under its own name, never as passed, so
// a run on a machine without AVX-512 says so.
namespace zererod::engine {

// How GoogleTest shows a level in test names and messages.
inline void PrintTo(ScanLevel level, std::ostream* out)
{
    *out << LevelName(level);
}

} // namespace zererod::engine

namespace zererod::engine::testing {

class AtEachLevel : public ::testing::TestWithParam<ScanLevel> {
protected:
    void SetUp() override
    {
        if (!LevelRuns(GetParam())) {
            GTEST_SKIP() << LevelName(GetParam()) << ": not run here (the processor lacks it, or ZRD_CPU_LEVEL)";
        }
    }

    static ScanLevel Level() { return GetParam(); }
};

inline std::string LevelTestName(const ::testing::TestParamInfo<ScanLevel>& info)
{
    return std::string(LevelName(info.param));
}

} // namespace zererod::engine::testing

// Instantiates the TEST_P tests of `suite` (derived from AtEachLevel) once per level.
#define ZRD_TEST_AT_EACH_LEVEL(suite)                                                                            \
    INSTANTIATE_TEST_SUITE_P(Level, suite, ::testing::ValuesIn(::zererod::engine::kAllLevels),                   \
                             ::zererod::engine::testing::LevelTestName)
