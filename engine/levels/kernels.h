#pragma once

// The kernels of one instruction-set level. Each level's file (portable.cpp,
// sse2.cpp, avx2.cpp, avx512.cpp, neon.cpp) fills in one table; levels.cpp
// lists the tables and hands out the one a caller may run. Adding a level
// touches its own file and that list.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/byte_sink.h"
#include "engine/cpu/features.h"
#include "engine/transcoder.h"
#include "engine/web_scan.h"

// Advanced SIMD is part of every AArch64 processor.
#if (defined(__aarch64__) && defined(__ARM_NEON)) || defined(_M_ARM64)
#define ZRD_LEVEL_NEON 1
#endif

namespace zererod::engine::levels {

struct Kernels {
    ScanLevel level;
    // The streaming converter (ConvertBytes).
    std::size_t (*convert)(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                           TranscodeStats* stats);
    // The line-end kernels of engine/line_ends.h.
    std::size_t (*remove_carriage_returns)(std::uint8_t* data, std::size_t size);
    std::size_t (*expand_line_feeds)(const std::uint8_t* from, std::size_t size, std::uint8_t* to);
    const std::uint8_t* (*find_carriage_return_or_end_of_text)(const std::uint8_t* from, const std::uint8_t* end);
    std::size_t (*count_line_feeds)(const std::uint8_t* data, std::size_t size);
    const std::uint8_t* (*find_meta_opening)(const std::uint8_t* from, const std::uint8_t* end);

    // The web mode's kernels (engine/web_scan.h holds their plain versions
    // and says what each does).
    const std::uint8_t* (*web_scan)(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                    web_scan::Stops stops, std::uint64_t& letters);
    void (*web_tag_masks)(const std::uint8_t* window, const std::uint8_t* end, web_scan::TagMasks& masks);
    std::uint64_t (*web_alone_mask)(const std::uint8_t* window, const std::uint8_t* end);
    void (*lone_carriage_returns_to_line_feeds)(std::uint8_t* data, std::size_t size);

    // The streaming converter writing each line feed as CR LF as it goes
    // (ConvertBytesCrLf), for text files: each output byte is written once.
    std::size_t (*convert_crlf)(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                                TranscodeStats* stats);

    // The web converter's windows of text with their tags
    // (web_scan::TextWindows), or null where the level has none: the tag
    // walk then goes by the masks.
    void (*web_text_windows)(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* out,
                             web_scan::TextWindows& result);

    // The web mode's characters outside ASCII taken a window at a time
    // (engine/web_scan.h says what it does), or null where the converter's
    // one-at-a-time loop serves.
    const std::uint8_t* (*web_references)(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                          web_scan::ReferenceCounts& counts);
};

extern const Kernels kPortable;
#if defined(__SSE2__) || defined(_M_X64)
extern const Kernels kSse2;
extern const Kernels kAvx2;
extern const Kernels kAvx512;
#endif
#ifdef ZRD_LEVEL_NEON
extern const Kernels kNeon;
#endif

// The kernels of `level`, or of the best level if `level` does not run here.
const Kernels& KernelsAt(ScanLevel level);

// The kernels of the level the converters use (BestScanLevel).
const Kernels& BestKernels();

// How far ahead the vector searches for a carriage return or 0x1A ask for
// the bytes they will read next. Theirs is the first read of a mapped file's
// bytes, and the processor's own prefetcher stops at the end of each page.
inline constexpr std::ptrdiff_t kPrefetchAhead = 4096;

// Scalar pieces that the vector kernels finish their input with.
namespace scalar {

inline constexpr std::uint8_t kCr = '\r';
inline constexpr std::uint8_t kLf = '\n';
inline constexpr std::uint8_t kEndOfText = 0x1A;

// The first carriage return among the `size` bytes at `data`, or null: the
// removal kernels leave text without one untouched.
inline std::uint8_t* FirstCarriageReturn(std::uint8_t* data, std::size_t size)
{
    return size == 0 ? nullptr : static_cast<std::uint8_t*>(std::memchr(data, kCr, size));
}

// Moves the bytes from `from` down to `to`, carriage returns left out.
inline std::uint8_t* Compact(std::uint8_t* to, const std::uint8_t* from, const std::uint8_t* end)
{
    while (from < end) {
        const std::uint8_t byte = *from++;
        *to = byte;
        to += byte != kCr;
    }
    return to;
}

inline std::uint8_t* Expand(std::uint8_t* to, const std::uint8_t* from, const std::uint8_t* end)
{
    while (from < end) {
        const std::uint8_t byte = *from++;
        const bool line_feed = byte == kLf;
        // A line feed lands after the CR; any other byte overwrites it.
        to[0] = kCr;
        to[line_feed] = byte;
        to += 1 + line_feed;
    }
    return to;
}

inline const std::uint8_t* FindCarriageReturnOrEndOfText(const std::uint8_t* from, const std::uint8_t* end)
{
    for (; from < end; ++from) {
        if (*from == kCr || *from == kEndOfText) {
            return from;
        }
    }
    return nullptr;
}

// Each carriage return that no line feed follows (the last byte included)
// becomes a line feed, as a browser reads it.
inline void LoneCarriageReturnsToLineFeeds(std::uint8_t* from, std::uint8_t* end)
{
    for (; from < end; ++from) {
        if (*from == kCr && (from + 1 == end || from[1] != kLf)) {
            *from = kLf;
        }
    }
}

// The same over `size` bytes, for the levels with no vector version.
inline void LoneCarriageReturnsToLineFeedsIn(std::uint8_t* data, std::size_t size)
{
    LoneCarriageReturnsToLineFeeds(data, data + size);
}

inline std::size_t CountLineFeeds(const std::uint8_t* from, const std::uint8_t* end)
{
    std::size_t count = 0;
    for (; from < end; ++from) {
        count += *from == kLf;
    }
    return count;
}

// A `<` that may open a `<meta`: one before an `m` or `M`, or at the end.
inline const std::uint8_t* FindMetaOpening(const std::uint8_t* from, const std::uint8_t* end)
{
    for (; from < end; ++from) {
        if (*from == '<' && (from + 1 == end || (from[1] | 0x20) == 'm')) {
            return from;
        }
    }
    return end;
}

} // namespace scalar

#if defined(__SSE2__) || defined(_M_X64)
// The SSE2 kernels, which the wider levels finish their input with.
namespace sse2 {
std::size_t RemoveCarriageReturns(std::uint8_t* data, std::size_t size);
std::size_t CountLineFeeds(const std::uint8_t* data, std::size_t size);
const std::uint8_t* FindMetaOpening(const std::uint8_t* from, const std::uint8_t* end);
std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to);
const std::uint8_t* FindCarriageReturnOrEndOfText(const std::uint8_t* from, const std::uint8_t* end);
const std::uint8_t* WebScan(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                            web_scan::Stops stops, std::uint64_t& letters);
void WebTagMasks(const std::uint8_t* window, const std::uint8_t* end, web_scan::TagMasks& masks);
std::uint64_t WebAloneMask(const std::uint8_t* window, const std::uint8_t* end);
void LoneCarriageReturnsToLineFeeds(std::uint8_t* data, std::size_t size);
} // namespace sse2

namespace avx2 {
std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to);
const std::uint8_t* WebScan(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                            web_scan::Stops stops, std::uint64_t& letters);
std::uint64_t WebAloneMask(const std::uint8_t* window, const std::uint8_t* end);
} // namespace avx2
#endif

} // namespace zererod::engine::levels
