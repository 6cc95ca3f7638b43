#include "engine/levels/kernels.h"

namespace zererod::engine::levels {

namespace {

// Every level this build has kernels for, lowest first.
const Kernels* const kLevels[] = {
    &kPortable,
#if defined(__SSE2__) || defined(_M_X64)
    &kSse2,
    &kAvx2,
    &kAvx512,
#endif
#ifdef ZRD_LEVEL_NEON
    &kNeon,
#endif
};

} // namespace

const Kernels& KernelsAt(ScanLevel level)
{
    // The level itself, or the nearest one below it that this build has
    // kernels for; the portable level is always there.
    for (level = RunnableLevel(level);; level = LevelBelow(level)) {
        for (const Kernels* kernels : kLevels) {
            if (kernels->level == level) {
                return *kernels;
            }
        }
    }
}

const Kernels& BestKernels()
{
    static const Kernels& best = KernelsAt(BestScanLevel());
    return best;
}

} // namespace zererod::engine::levels
