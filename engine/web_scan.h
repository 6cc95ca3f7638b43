#pragma once

// The web converter's bulk kernels, in plain C++: the measure that each
// instruction-set level's versions (engine/levels/) are held to.
//
// Scan copies ASCII bytes and converts Thai letters until a byte that the
// page's structure makes special where the converter stands (up to three
// ASCII bytes, `stops`) or any other byte from 0x80 up. Each input byte gives
// at most one output byte; the kernels may write up to kWebScanSlack bytes
// past what they report.
//
// TagMasks marks, for a window of up to 64 bytes, the bytes that matter to
// the tokenizer in text and inside a tag, so that the bytes between them are
// passed without a look.

#include <cstddef>
#include <cstdint>

#include "engine/byte_scan.h"

namespace zererod::engine::web_scan {

inline constexpr std::size_t kWebScanSlack = 128;

struct Stops {
    std::uint8_t a, b, c;
    bool controls = false; // every byte up to the space stops too
    bool Has(std::uint8_t byte) const { return byte == a || byte == b || byte == c || (controls && byte <= 0x20); }
};

// One unit at a time.
inline const std::uint8_t* ScanScalar(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                      Stops stops, std::uint64_t& letters)
{
    std::uint8_t* o = out;
    while (p < end) {
        const std::uint8_t b = *p;
        if (b < 0x80) {
            if (stops.Has(b)) {
                break;
            }
            *o++ = b;
            ++p;
            continue;
        }
        std::uint8_t letter = 0;
        if (end - p < 3 || (letter = scan::ThaiLetter(p)) == 0) {
            break;
        }
        *o++ = letter;
        p += 3;
        ++letters;
    }
    out = o;
    return p;
}

// Bit i of each mask stands for the byte at window + i.
struct TagMasks {
    std::uint64_t text = 0;      // `<` and bytes from 0x80 up
    std::uint64_t structure = 0; // white space, `/`, `>`, `=`, quotes and bytes from 0x80 up
};

inline bool IsTagStructure(std::uint8_t b)
{
    return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == '/' || b == '>' || b == '=' ||
           b == '"' || b == '\'' || b >= 0x80;
}

// The masks of the bytes from `window` up to 64 or `end`, whichever comes
// first; lanes past `end` are clear.
inline void TagMasksScalar(const std::uint8_t* window, const std::uint8_t* end, TagMasks& masks)
{
    const std::size_t size = end - window < 64 ? static_cast<std::size_t>(end - window) : 64;
    TagMasks m;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = window[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        const bool high = b >= 0x80;
        m.text |= (b == '<' || high) ? bit : 0;
        m.structure |= IsTagStructure(b) ? bit : 0;
    }
    masks = m;
}

} // namespace zererod::engine::web_scan
