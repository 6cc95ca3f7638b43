#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/scan_level.h"

// The line-end conventions of the text streams, in bulk: carriage returns
// dropped on reading, each line feed written as CR LF. The vector versions
// and the scalar ones give the same bytes.
namespace zererod::conversion {

// Removes every carriage return from the `size` bytes at `data`, in place;
// returns the new size.
std::size_t RemoveCarriageReturns(std::uint8_t* data, std::size_t size);
std::size_t RemoveCarriageReturnsPortable(std::uint8_t* data, std::size_t size);

// The first carriage return or 0x1A (the end of a text) in the `size`
// bytes at `data`, or nullptr: one pass over text that has neither.
const std::uint8_t* FindCarriageReturnOrEndOfText(const std::uint8_t* data, std::size_t size);

// Line ends as browsers read a page: CR LF and a lone CR each become one line
// feed. `after_cr` carries whether the previous piece ended in a CR, whose
// line feed may open this one. Returns the new size.
std::size_t NormalizeCarriageReturns(std::uint8_t* data, std::size_t size, bool& after_cr);

// How many line feeds the `size` bytes at `data` hold; fast enough to run
// over every byte of a stream whose lines are counted as it is read.
std::size_t CountLineFeeds(const std::uint8_t* data, std::size_t size);

// How far ExpandLineFeeds may write past the end of what it produces.
inline constexpr std::size_t kLineEndSlack = 32;

// Copies the `size` bytes at `from` to `to`, each line feed as CR LF, and
// returns how many bytes it wrote. `to` needs room for 2 * size +
// kLineEndSlack bytes and must not overlap `from`.
std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to);
std::size_t ExpandLineFeedsPortable(const std::uint8_t* from, std::size_t size, std::uint8_t* to);

// The same at an instruction-set level of the converter's (or the best the
// processor has below it), so that tests and benchmarks can try each.
std::size_t ExpandLineFeedsAt(engine::ScanLevel level, const std::uint8_t* from, std::size_t size,
                              std::uint8_t* to);
std::size_t RemoveCarriageReturnsAt(engine::ScanLevel level, std::uint8_t* data, std::size_t size);
const std::uint8_t* FindCarriageReturnOrEndOfTextAt(engine::ScanLevel level, const std::uint8_t* data,
                                                    std::size_t size);

} // namespace zererod::conversion
