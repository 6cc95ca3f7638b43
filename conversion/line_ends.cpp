#include "conversion/line_ends.h"

#include <cstring>

namespace zererod::conversion {

std::size_t NormalizeCarriageReturns(std::uint8_t* data, std::size_t size, bool& after_cr)
{
    std::uint8_t* to = data;
    const std::uint8_t* from = data;
    const std::uint8_t* const end = data + size;
    if (after_cr && from < end && *from == '\n') {
        ++from; // the rest of a CR LF split between two pieces
    }
    after_cr = false;
    while (from < end) {
        const auto* cr =
            static_cast<const std::uint8_t*>(std::memchr(from, '\r', static_cast<std::size_t>(end - from)));
        const std::uint8_t* const stop = cr == nullptr ? end : cr;
        if (to != from) {
            std::memmove(to, from, static_cast<std::size_t>(stop - from));
        }
        to += stop - from;
        from = stop;
        if (cr == nullptr) {
            break;
        }
        *to++ = '\n';
        ++from;
        if (from == end) {
            after_cr = true;
        } else if (*from == '\n') {
            ++from;
        }
    }
    return static_cast<std::size_t>(to - data);
}

} // namespace zererod::conversion
