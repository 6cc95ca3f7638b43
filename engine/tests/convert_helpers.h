#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/scan_level.h"
#include "engine/transcoder.h"
#include "tests/support/expected_output.h"

namespace zererod::engine::testing {

using zererod::testing::Bytes;
using zererod::testing::Line;
using zererod::testing::Reference;
using zererod::testing::ToString;

using ConvertFunction = std::size_t (*)(const std::uint8_t*, std::size_t, bool, ByteSink&,
                                        TranscodeStats*);

// A text through a streaming converter as a file reader drives it: `chunk`
// new bytes at a time behind whatever the previous call left unconsumed.
// Each call sees a block of exactly its size, so that a sanitizer sees any
// read past the end.
template <typename Convert>
std::string StreamedWith(std::string_view text, std::size_t chunk, Convert convert)
{
    VectorSink sink;
    std::string pending;
    std::size_t next = 0;
    while (true) {
        const std::size_t take = std::min(chunk, text.size() - next);
        pending.append(text.substr(next, take));
        next += take;
        const bool final = next == text.size();
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[pending.size() + (pending.empty() ? 1 : 0)]);
        std::copy(pending.begin(), pending.end(), exact.get());
        const std::size_t used = convert(exact.get(), pending.size(), final, sink);
        pending.erase(0, used);
        if (final) {
            break;
        }
    }
    return ToString(sink.Bytes()) + (pending.empty() ? "" : "<<UNCONSUMED>>");
}

inline std::string Streamed(std::string_view text, std::size_t chunk, ConvertFunction convert = ConvertBytes,
                            TranscodeStats* stats = nullptr)
{
    return StreamedWith(text, chunk, [&](const std::uint8_t* in, std::size_t size, bool final, ByteSink& sink) {
        return convert(in, size, final, sink, stats);
    });
}

inline std::string Streamed(std::string_view text)
{
    return Streamed(text, text.size() + 1);
}

// Streamed at one level, `chunk` new bytes at a time.
inline std::string StreamedAt(ScanLevel level, std::string_view text, std::size_t chunk,
                              TranscodeStats* stats = nullptr)
{
    return StreamedWith(text, chunk, [&](const std::uint8_t* in, std::size_t size, bool final, ByteSink& sink) {
        return ConvertBytesAt(level, in, size, final, sink, stats);
    });
}

// Streamed at one level with each line feed written as CR LF.
inline std::string StreamedCrLfAt(ScanLevel level, std::string_view text, std::size_t chunk,
                                  TranscodeStats* stats = nullptr)
{
    return StreamedWith(text, chunk, [&](const std::uint8_t* in, std::size_t size, bool final, ByteSink& sink) {
        return ConvertBytesCrLfAt(level, in, size, final, sink, stats);
    });
}

// `text` with each line feed as CR LF.
inline std::string WithCrLf(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

} // namespace zererod::engine::testing
