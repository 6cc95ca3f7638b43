/*
 * Answers from isatty and the window-size ioctl on standard error.
 */
#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zererod::cli {

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t StandardErrorColumns()
{
    struct winsize size {};
    // The ioctl fails off a terminal, giving 0 for unknown.
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void PrepareStandardErrorForRedraws()
{
}

} // namespace zererod::cli
