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
// AloneMask marks, for a window of up to 64 bytes, the bytes that a decoder
// standing at them replaces alone by U+FFFD: each is no lead byte, or a lead
// byte that the byte after it cannot follow. From a character's start, the
// marked bytes in a row are that many replacements, wherever the run begins.
//
// References (a vector kernel only: the converter's one-at-a-time loop is
// its measure) writes, from a run of bytes from 0x80 up, each character as
// its Windows-874 byte, each other one as a decimal reference and each broken
// sequence (as the WHATWG decoder counts them) as `&#65533;`. It stops before
// an ASCII byte, a run of Thai letters (the scan takes those) and a sequence
// that may go on past `end`. It writes at most eight bytes for each byte it
// takes and may write up to kReferencesSlack bytes past what it reports.
//
// TagMasks marks, for a window of up to 64 bytes, the bytes that matter to
// the tokenizer in text and inside a tag, so that the bytes between them are
// passed without a look.

#include <cstddef>
#include <cstdint>

#include "engine/byte_scan.h"

namespace zererod::engine::web_scan {

inline constexpr std::size_t kWebScanSlack = 128;
inline constexpr std::size_t kReferencesSlack = 64;

struct ReferenceCounts {
    std::uint64_t invalid = 0;    // U+FFFD written for broken sequences
    std::uint64_t characters = 0; // characters written as their byte
    std::uint64_t references = 0; // characters written as a reference
};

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

// Whether a decoder standing at `b` replaces it alone by U+FFFD, `next`
// being the byte after it.
inline bool BreaksAlone(std::uint8_t b, std::uint8_t next)
{
    if (b < 0xC2 || b > 0xF4) {
        return b >= 0x80;
    }
    const std::uint8_t lower = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t upper = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    return next < lower || next > upper;
}

// The mask of the bytes from `window` up to 64 or `end`, whichever comes
// first, that BreaksAlone holds for (bit i for the byte at window + i). A
// lead byte at `end` is left clear: its sequence may go on in the next
// chunk. Lanes past `end` are clear.
inline std::uint64_t AloneMaskScalar(const std::uint8_t* window, const std::uint8_t* end)
{
    const std::size_t size = end - window < 64 ? static_cast<std::size_t>(end - window) : 64;
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = window[i];
        const bool alone = window + i + 1 < end ? BreaksAlone(b, window[i + 1]) : b >= 0x80 && (b < 0xC2 || b > 0xF4);
        mask |= alone ? std::uint64_t{1} << i : 0;
    }
    return mask;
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
