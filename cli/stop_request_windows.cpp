#include <atomic>
#include <csignal>

#include <windows.h>

#include "cli/stop_request.h"
#include "conversion/os_console_windows.h"

namespace zererod::cli {

namespace {

std::atomic<int> stop_signal{0};

// Runs on a thread the system starts for the event. Handlers run last
// registered first, so this one answers Ctrl-C and Ctrl-Break before the one
// that removes temporary files and ends the program: the workers finish the
// file in hand and remove their own. Closing the console, logging off or
// shutting down gives no time for that and goes on to that handler.
BOOL WINAPI NoteStopEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    stop_signal.store(SIGINT, std::memory_order_relaxed);
    return TRUE;
}

} // namespace

void CatchStopSignals()
{
    conversion::os::InstallConsoleHandler();
    ::SetConsoleCtrlHandler(NoteStopEvent, TRUE);
}

int StopSignal()
{
    return stop_signal.load(std::memory_order_relaxed);
}

} // namespace zererod::cli
