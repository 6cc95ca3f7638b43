#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cpu/features.h"

// Plain byte kernels for the line-end conventions of text streams and for
// the file layer's scans: carriage returns dropped on reading, each line feed
// written as CR LF, line feeds counted. Each runs at the converters' level
// (BestScanLevel) or, for tests and benchmarks, at a level given; every level
// gives the same result.
namespace zererod::engine {

// Removes every carriage return from the `size` bytes at `data`, in place;
// returns the new size.
std::size_t RemoveCarriageReturns(std::uint8_t* data, std::size_t size);
std::size_t RemoveCarriageReturnsAt(ScanLevel level, std::uint8_t* data, std::size_t size);

// The first carriage return or 0x1A (the end of a text) in the `size`
// bytes at `data`, or nullptr: one pass over text that has neither.
const std::uint8_t* FindCarriageReturnOrEndOfText(const std::uint8_t* data, std::size_t size);
const std::uint8_t* FindCarriageReturnOrEndOfTextAt(ScanLevel level, const std::uint8_t* data, std::size_t size);

// Turns each carriage return in the `size` bytes at `data` that no line feed
// follows there (the last byte included) into a line feed, in place.
void LoneCarriageReturnsToLineFeeds(std::uint8_t* data, std::size_t size);
void LoneCarriageReturnsToLineFeedsAt(ScanLevel level, std::uint8_t* data, std::size_t size);

// How far ExpandLineFeeds may write past the end of what it produces.
inline constexpr std::size_t kLineEndSlack = 32;

// Copies the `size` bytes at `from` to `to`, each line feed as CR LF, and
// returns how many bytes it wrote. `to` needs room for 2 * size +
// kLineEndSlack bytes and must not overlap `from`.
std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to);
std::size_t ExpandLineFeedsAt(ScanLevel level, const std::uint8_t* from, std::size_t size, std::uint8_t* to);

// How many line feeds the `size` bytes at `data` hold; fast enough to run
// over every byte of a stream whose lines are counted as it is read.
std::size_t CountLineFeeds(const std::uint8_t* data, std::size_t size);
std::size_t CountLineFeedsAt(ScanLevel level, const std::uint8_t* data, std::size_t size);

// The first `<` in [from, end) that may open a `<meta` tag: one followed by
// an `m` or `M`, or the last byte. Returns `end` when there is none.
const std::uint8_t* FindMetaOpening(const std::uint8_t* from, const std::uint8_t* end);
const std::uint8_t* FindMetaOpeningAt(ScanLevel level, const std::uint8_t* from, const std::uint8_t* end);

} // namespace zererod::engine
