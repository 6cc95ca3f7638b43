#include "cli/stop_request.h"

#include <atomic>
#include <csignal>

namespace zererod::cli {

namespace {

std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void NoteStopSignal(int signal)
{
    stop_signal.store(signal, std::memory_order_relaxed);
}

} // namespace

void CatchStopSignals()
{
    // A signal the caller set to be ignored (nohup, a shell's background job
    // without job control) stays ignored: it was not meant to stop us.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = NoteStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

int StopSignal()
{
    return stop_signal.load(std::memory_order_relaxed);
}

} // namespace zererod::cli
