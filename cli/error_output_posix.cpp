/*
 * Sends the text to std::cerr unchanged and flushes it at once.
 */
#include <iostream>

#include "cli/error_output.h"

namespace zererod::cli {

void WriteError(std::string_view text)
{
    std::cerr << text << std::flush;
}

} // namespace zererod::cli
