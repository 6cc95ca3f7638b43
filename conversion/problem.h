#pragma once

#include <system_error>

namespace zererod::conversion {

// Reasons for a failure that are not the system's: they travel in the same
// std::error_code as the system's own, and read the same way in a message.
enum class Problem {
    kInputShrank = 1,    // the input got shorter than what was already read of it
    kEndedEarly,         // a Ctrl-Z (0x1A) ended the input with more bytes after it
    kOutputChangedHands, // the output's name came to lead to the input while converting
    kNotARegularFile,    // a device, pipe or the like cannot be replaced by a new file
    kSwapped,            // the name came to lead to another file since the folder was read
};

std::error_code MakeError(Problem problem);

} // namespace zererod::conversion
