/*
 * Keeps the number of the last SIGINT, SIGTERM or SIGHUP caught, to be polled through StopSignal.
 */
#include "cli/stop_request.h"

#include <atomic>
#include <csignal>

namespace zererod::cli {

namespace {

std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void NoteStopSignal(int signal)
{
    // Relaxed order is enough: the number is the only data handed over.
    stop_signal.store(signal, std::memory_order_relaxed);
}

} // namespace

void CatchStopSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, NoteStopSignal);
    }
}

int StopSignal()
{
    return stop_signal.load(std::memory_order_relaxed);
}

} // namespace zererod::cli
