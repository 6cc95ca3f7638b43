#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/transcoder.h"

namespace zererod::engine::testing {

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
    VectorSink sink;
    ConvertLine(Bytes(line), line.size(), sink);
    return ToString(sink.Bytes());
}

// A whole text through the reference, line by line.
inline std::string Reference(std::string_view text)
{
    VectorSink sink;
    ConvertLines(Bytes(text), text.size(), sink);
    return ToString(sink.Bytes());
}

using ConvertFunction = std::size_t (*)(const std::uint8_t*, std::size_t, bool, ByteSink&,
                                        TranscodeStats*);

// A text through the streaming converter as a file reader drives it: `chunk`
// new bytes at a time behind whatever the previous call left unconsumed.
inline std::string Streamed(std::string_view text, std::size_t chunk, ConvertFunction convert = ConvertBytes,
                            TranscodeStats* stats = nullptr)
{
    VectorSink sink;
    std::string pending;
    std::size_t next = 0;
    while (true) {
        const std::size_t take = std::min(chunk, text.size() - next);
        pending.append(text.substr(next, take));
        next += take;
        const bool final = next == text.size();
        const std::size_t used = convert(Bytes(pending), pending.size(), final, sink, stats);
        pending.erase(0, used);
        if (final) {
            break;
        }
    }
    return ToString(sink.Bytes()) + (pending.empty() ? "" : "<<UNCONSUMED>>");
}

inline std::string Streamed(std::string_view text)
{
    return Streamed(text, text.size() + 1);
}

} // namespace zererod::engine::testing
