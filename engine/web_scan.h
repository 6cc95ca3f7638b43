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

// Whether C2 followed by `second` is a C1 control no reference keeps:
// U+0080, U+0085 and U+0091 to U+0097 share their Windows-874 byte with €,
// … and the quotes and dashes, and HTML reads `&#128;` and the like as those
// signs too. The runs of references stop at them, so that the one-at-a-time
// path reports each where it stands.
inline bool IsUnkeptControl(std::uint8_t second)
{
    return second == 0x80 || second == 0x85 || (second >= 0x91 && second <= 0x97);
}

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

// Takes the unit at `p` (before `end`) where the scan goes on past it: an
// ASCII byte that is not a stop, or a Thai letter. False where it stops.
inline bool ScanOne(const std::uint8_t*& p, const std::uint8_t* end, std::uint8_t*& o, Stops stops,
                    std::uint64_t& letters)
{
    const std::uint8_t b = *p;
    if (b < 0x80) {
        if (stops.Has(b)) {
            return false;
        }
        *o++ = b;
        ++p;
        return true;
    }
    std::uint8_t letter = 0;
    if (end - p < 3 || (letter = scan::ThaiLetter(p)) == 0) {
        return false;
    }
    *o++ = letter;
    p += 3;
    ++letters;
    return true;
}

// Where a Thai word starts at `p` with a whole block of letters before the
// end: takes up to sixteen of its letters by `kConvertBlock`
// (scan::ConvertThaiBlock or a level's twin). False where the unit at `p` is
// no letter, and the scan stops.
template <auto kConvertBlock>
inline bool TakeThaiBlock(const std::uint8_t*& p, std::uint8_t*& o, std::uint64_t& letters)
{
    const std::size_t taken = kConvertBlock(p, o);
    p += 3 * taken;
    o += taken;
    letters += taken;
    return taken != 0;
}

// One unit at a time.
inline const std::uint8_t* ScanScalar(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                      Stops stops, std::uint64_t& letters)
{
    std::uint8_t* o = out;
    while (p < end && ScanOne(p, end, o, stops, letters)) {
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

// TextWindow takes the 64 bytes at a window of text with its tags whole
// when every byte from 0x80 up belongs to a Thai letter and no start tag may
// name an element that changes how the page goes on (MayNameElement): it
// writes them converted and walks the tokenizer's states over the bytes that
// move it between text and tags (events), each of its kind
// (engine/web_tag_walk.h). A letter that starts in the window belongs to
// it; the bytes it has in the next one are that window's carry. A kernel
// may also take the bytes before the first one it may not take, when the
// walk stands in text there (`stop`). The caller keeps 72 bytes readable
// from the window.
//
// The kinds of event: those of a tag's insides first (the order of the tag
// walk's kinds of byte), then the three ways a `<` opens something.
enum : std::uint8_t {
    kEventSpace, kEventSlash, kEventGreater, kEventEquals, kEventDouble, kEventSingle, kEventLetter,
    kEventNone,     // no event: the walk stays where it is
    kEventStartTag, // `<` and a letter
    kEventEndTag,   // `<`, `/` and a letter
    kEventLessThan, // any other `<`
};
// Set in a kind when the byte before the event is no event.
inline constexpr std::uint8_t kEventAfterOthers = 16;

struct TextWindow {
    unsigned written = 0; // output bytes
    unsigned letters = 0; // Thai letters converted
    unsigned carry = 0;   // for the next window
    unsigned stop = 64;   // input bytes taken
};

// TextWindows takes windows from a point between tags on while it can and
// 72 bytes remain before the end, and says how far it went.
struct TextWindows {
    std::size_t taken = 0;     // input bytes up to the last point in text, between characters
    std::size_t written = 0;   // output bytes for them
    std::uint64_t letters = 0; // Thai letters among them
    std::size_t reached = 0;   // input bytes up to the end of the last window looked at
};

// What a window hands on to the next: the bytes of its last letter there,
// and whether its last byte is an event.
constexpr unsigned WindowCarry(unsigned letter_bytes, bool ends_in_event)
{
    return letter_bytes << 1 | static_cast<unsigned>(ends_in_event);
}

inline bool IsAsciiLetter(std::uint8_t b)
{
    return static_cast<std::uint8_t>((b | 0x20) - 'a') <= 'z' - 'a';
}

// The names after whose start tag the page goes on otherwise than in text
// (svg xmp meta math title style script iframe noembed textarea noscript
// noframes plaintext), and form and link, whose tags the converter may add
// to, by their first three letters: for each letter, the
// groups of names that have it there. A start tag whose letters share a group
// in all three places may name one; the few other names that do are taken
// by the tag walk too.
struct alignas(64) NameLetters {
    std::uint8_t first[64], second[64], third[64];
};
constexpr NameLetters MakeNameLetters()
{
    NameLetters table{};
    constexpr struct {
        const char* prefix;
        std::uint8_t group;
    } kPrefixes[] = {
        {"svg", 1}, {"sty", 1}, {"scr", 2}, {"xmp", 2}, {"met", 4}, {"mat", 4}, {"tit", 8}, {"tex", 8},
        {"ifr", 16}, {"pla", 16}, {"noe", 32}, {"nos", 32}, {"nof", 32}, {"for", 64}, {"lin", 128},
    };
    // Indexed by the letter's low six bits, in lower case.
    for (const auto& name : kPrefixes) {
        table.first[name.prefix[0] & 63] |= name.group;
        table.second[name.prefix[1] & 63] |= name.group;
        table.third[name.prefix[2] & 63] |= name.group;
    }
    return table;
}
alignas(64) inline constexpr NameLetters kNameLetters = MakeNameLetters();

// Whether the name after the `<` at `lt` may be one of those.
inline bool MayNameElement(const std::uint8_t* lt)
{
    const auto at = [&](int i) { return (lt[i] | 0x20) & 63; };
    return (kNameLetters.first[at(1)] & kNameLetters.second[at(2)] & kNameLetters.third[at(3)]) != 0;
}

} // namespace zererod::engine::web_scan
