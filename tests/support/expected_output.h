#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_sink.h"
#include "engine/transcoder.h"

// What a conversion must give, from the reference converter: the slow,
// obvious line-by-line walk every faster path is held to.
namespace zererod::testing {

inline const std::uint8_t* Bytes(std::string_view s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

inline std::string ToString(const std::vector<std::uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

// One line through the reference walk.
inline std::string Line(std::string_view line)
{
    engine::VectorSink sink;
    engine::ConvertLine(Bytes(line), line.size(), sink);
    return ToString(sink.Bytes());
}

// A whole text through the reference, line by line.
inline std::string Reference(std::string_view text)
{
    engine::VectorSink sink;
    engine::ConvertLines(Bytes(text), text.size(), sink);
    return ToString(sink.Bytes());
}

// What a converted file must hold: carriage returns gone, the reference
// converter line by line, CR LF line ends. (For input without a byte-order
// mark or 0x1A.)
inline std::string ExpectedFileBytes(const std::string& input)
{
    std::string text;
    for (char c : input) {
        if (c != '\r') {
            text += c;
        }
    }
    std::string crlf;
    for (char c : Reference(text)) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return crlf;
}

} // namespace zererod::testing
