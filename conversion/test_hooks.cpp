/*
 * Blocks the first call for a variable by reading its FIFO to the end; without ZRD_TEST_HOOKS the
 * body is empty.
 */
#include "conversion/test_hooks.h"

#ifdef ZRD_TEST_HOOKS
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#endif

namespace zererod::conversion {

void HoldForTests([[maybe_unused]] const char* variable)
{
#ifdef ZRD_TEST_HOOKS
    const char* fifo = std::getenv(variable);
    if (fifo == nullptr || *fifo == '\0') {
        return;
    }
    static std::mutex mutex;
    static std::set<std::string> held;
    // Held through the read below, so hooks for other variables wait too.
    const std::lock_guard lock(mutex);
    if (!held.insert(variable).second) {
        return;
    }
    std::ifstream hold(fifo);
    std::string ignored;
    std::getline(hold, ignored, '\0');
#endif
}

} // namespace zererod::conversion
