#pragma once

#include <cstddef>

namespace zererod::cli {

// What the progress line needs of the terminal on standard error, one twin
// per system.
bool StandardErrorIsTerminal();
// Its width in columns, or 0 when unknown.
std::size_t StandardErrorColumns();
// Lets the terminal take the escape sequence that clears a line (a Windows
// console needs to be asked; POSIX terminals always do).
void PrepareStandardErrorForRedraws();

} // namespace zererod::cli
