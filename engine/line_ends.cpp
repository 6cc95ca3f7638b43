/*
 * Forwards each line-end or scan call through a function pointer in a kernel table, taken from
 * BestKernels or, in the variants given a level, from KernelsAt. No state is kept here, and
 * results go back unchanged, so the kernels themselves must meet the header's promises.
 */
#include "engine/line_ends.h"

#include "engine/levels/kernels.h"

namespace zererod::engine {

std::size_t RemoveCarriageReturns(std::uint8_t* data, std::size_t size)
{
    return levels::BestKernels().remove_carriage_returns(data, size);
}

std::size_t RemoveCarriageReturnsAt(ScanLevel level, std::uint8_t* data, std::size_t size)
{
    return levels::KernelsAt(level).remove_carriage_returns(data, size);
}

const std::uint8_t* FindCarriageReturnOrEndOfText(const std::uint8_t* data, std::size_t size)
{
    // The kernel takes an end pointer, but must report a miss as nullptr, not as `end` the way
    // FindMetaOpening does.
    return levels::BestKernels().find_carriage_return_or_end_of_text(data, data + size);
}

const std::uint8_t* FindCarriageReturnOrEndOfTextAt(ScanLevel level, const std::uint8_t* data, std::size_t size)
{
    return levels::KernelsAt(level).find_carriage_return_or_end_of_text(data, data + size);
}

void LoneCarriageReturnsToLineFeeds(std::uint8_t* data, std::size_t size)
{
    // In text handled in pieces, a CR LF split between two calls would become two line feeds,
    // since the first call cannot see the second.
    levels::BestKernels().lone_carriage_returns_to_line_feeds(data, size);
}

void LoneCarriageReturnsToLineFeedsAt(ScanLevel level, std::uint8_t* data, std::size_t size)
{
    levels::KernelsAt(level).lone_carriage_returns_to_line_feeds(data, size);
}

std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    // The slack is needed because kernels store whole vectors: sixteen bytes ending in their only
    // line feed yield 17, yet the SSE2 loop writes 32.
    return levels::BestKernels().expand_line_feeds(from, size, to);
}

std::size_t ExpandLineFeedsAt(ScanLevel level, const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    return levels::KernelsAt(level).expand_line_feeds(from, size, to);
}

std::size_t CountLineFeeds(const std::uint8_t* data, std::size_t size)
{
    return levels::BestKernels().count_line_feeds(data, size);
}

std::size_t CountLineFeedsAt(ScanLevel level, const std::uint8_t* data, std::size_t size)
{
    return levels::KernelsAt(level).count_line_feeds(data, size);
}

const std::uint8_t* FindMetaOpening(const std::uint8_t* from, const std::uint8_t* end)
{
    return levels::BestKernels().find_meta_opening(from, end);
}

const std::uint8_t* FindMetaOpeningAt(ScanLevel level, const std::uint8_t* from, const std::uint8_t* end)
{
    return levels::KernelsAt(level).find_meta_opening(from, end);
}

} // namespace zererod::engine
