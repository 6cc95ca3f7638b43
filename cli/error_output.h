#pragma once

#include <string_view>

namespace zererod::cli {

// Writes UTF-8 text to standard error. A Windows console is given it as
// UTF-16, so that Thai file names show as letters whatever its code page;
// anything else (a file, a pipe, a POSIX terminal) gets the bytes. A failure
// leaves std::cerr failed, which the exit status answers for.
void WriteError(std::string_view text);

} // namespace zererod::cli
