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
};

} // namespace

const Kernels& KernelsAt(ScanLevel level)
{
    if (level > BestScanLevel()) {
        level = BestScanLevel();
    }
    // The highest level in the list that is not above `level`.
    const Kernels* chosen = kLevels[0];
    for (const Kernels* kernels : kLevels) {
        if (kernels->level <= level) {
            chosen = kernels;
        }
    }
    return *chosen;
}

const Kernels& BestKernels()
{
    static const Kernels& best = KernelsAt(BestScanLevel());
    return best;
}

} // namespace zererod::engine::levels
