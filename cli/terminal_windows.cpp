/*
 * Asks the console behind standard error for its mode and window, and turns on escape sequences
 * for redraws.
 */
#include "cli/terminal.h"

#include <cstdio>

#include <io.h>
#include <windows.h>

namespace zererod::cli {

bool StandardErrorIsTerminal()
{
    // _isatty also says yes for the NUL device; a console has a mode.
    DWORD mode = 0;
    return _isatty(_fileno(stderr)) != 0 && ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode);
}

std::size_t StandardErrorColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return 0;
    }
    // Both edges are inclusive: 0 to 79 makes 80 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

void PrepareStandardErrorForRedraws()
{
    const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Fails when standard error goes to a file or pipe, and nothing is changed; otherwise the
    // flags are added to the current mode.
    if (::GetConsoleMode(console, &mode)) {
        ::SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

} // namespace zererod::cli
