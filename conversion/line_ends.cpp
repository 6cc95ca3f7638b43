#include "conversion/line_ends.h"

namespace zererod::conversion {

std::size_t NormalizeCarriageReturns(std::uint8_t* data, std::size_t size, bool& after_cr)
{
    if (size == 0) {
        return 0;
    }
    const bool ends_in_cr = data[size - 1] == '\r';
    const bool rest_of_pair = after_cr && data[0] == '\n'; // a CR LF split between two pieces
    // A CR LF stays, to lose its CR below; a lone CR is a line end by itself.
    LoneCarriageReturnsToLineFeeds(data, size);
    if (rest_of_pair) {
        data[0] = '\r'; // dropped with the others
    }
    after_cr = ends_in_cr;
    return RemoveCarriageReturns(data, size);
}

} // namespace zererod::conversion
