#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/line_ends.h"

// The line-end conventions of the text streams. The bulk kernels (carriage
// returns dropped on reading, each line feed written as CR LF, line feeds
// counted) are the engine's, at the converters' instruction-set level.
namespace zererod::conversion {

using engine::CountLineFeeds;
using engine::ExpandLineFeeds;
using engine::FindCarriageReturnOrEndOfText;
using engine::kLineEndSlack;
using engine::LoneCarriageReturnsToLineFeeds;
using engine::RemoveCarriageReturns;

// Line ends as browsers read a page: CR LF and a lone CR each become one line
// feed. `after_cr` carries whether the previous piece ended in a CR, whose
// line feed may open this one. Returns the new size.
std::size_t NormalizeCarriageReturns(std::uint8_t* data, std::size_t size, bool& after_cr);

} // namespace zererod::conversion
