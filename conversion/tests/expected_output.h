#pragma once

#include <string>

#include "engine/tests/convert_helpers.h"

namespace zererod::testing {

// What a converted file must hold, built the slow, obvious way: carriage
// returns gone, the reference converter line by line, CR LF line ends.
// (For input without a byte-order mark or 0x1A.)
inline std::string ExpectedFileBytes(const std::string& input)
{
    std::string text;
    for (char c : input) {
        if (c != '\r') {
            text += c;
        }
    }
    std::string crlf;
    for (char c : engine::testing::Reference(text)) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return crlf;
}

} // namespace zererod::testing
