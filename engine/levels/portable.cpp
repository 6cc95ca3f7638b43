// The portable level: plain C++, for processors without a vector level and
// as the measure every other level is held to.

#include <algorithm>
#include <cstring>

#include "engine/levels/kernels.h"
#include "engine/levels/stream_convert.h"
#include "engine/web_tag_walk.h"

namespace zererod::engine::levels {

namespace {

std::size_t RemoveCarriageReturns(std::uint8_t* data, std::size_t size)
{
    // Bytes before the first return are already in place, so compaction starts there with source
    // and target equal: for `a\rb\r`, `first` is data + 1 and the result is 2.
    std::uint8_t* const first = scalar::FirstCarriageReturn(data, size);
    if (first == nullptr) {
        return size;
    }
    return static_cast<std::size_t>(scalar::Compact(first, first, data + size) - data);
}

// `Expand` returns the end of what it wrote, so its distance from `to` is the size: the three
// bytes `a\nb` give 4.
std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    return static_cast<std::size_t>(scalar::Expand(to, from, from + size) - to);
}

std::size_t CountLineFeeds(const std::uint8_t* data, std::size_t size)
{
    return static_cast<std::size_t>(std::count(data, data + size, scalar::kLf));
}

} // namespace

// Entries bind to fields by position; the two find functions share a signature, so swapping them
// would still compile but send calls to the wrong scan.
const Kernels kPortable = {
    ScanLevel::kPortable,
    stream::Convert<ScanLevel::kPortable>,
    RemoveCarriageReturns,
    ExpandLineFeeds,
    scalar::FindCarriageReturnOrEndOfText,
    CountLineFeeds,
    scalar::FindMetaOpening,
    web_scan::ScanScalar,
    web_scan::TagMasksScalar,
    web_scan::AloneMaskScalar,
    scalar::LoneCarriageReturnsToLineFeedsIn,
    stream::ConvertCrLf<ScanLevel::kPortable>,
    page::TextWindowsScalar,
    nullptr,
};

} // namespace zererod::engine::levels
