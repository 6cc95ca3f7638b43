#pragma once

// The tokenizer's states inside a tag, as the web converter's bulk paths
// walk them: from one byte that matters to the next (the tag walk of
// web_bulk.cpp), or over a whole window of text and tags (the window walk,
// whose kernels in engine/levels/ give the list of such bytes).

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/byte_scan.h"
#include "engine/read_ahead.h"
#include "engine/web_scan.h"

namespace zererod::engine::page {

// The tokenizer's attribute states for tags that go out whole (TextRun):
// states, then the kinds of byte, then the table of what follows what.
enum : std::uint8_t {
    kTagBeforeName, kTagName, kTagAfterName, kTagBeforeValue, kTagUnquoted, kTagAfterValue, kTagSlash,
    kTagDouble, kTagSingle,
    kTagEnd, kTagFail, kTagHighDouble, kTagHighSingle, // the walk stops at these
    kTagTagName, // the tag's own name, after its first letter
    kTagEndTagOpen, // after `</`, in the window walk
};
enum : std::uint8_t { kSpaceByte, kSlashByte, kGreaterByte, kEqualsByte, kDoubleByte, kSingleByte, kHighByte, kOtherByte };

constexpr std::array<std::uint8_t, 256> MakeTagBytes()
{
    std::array<std::uint8_t, 256> kinds{};
    for (int b = 0; b < 256; ++b) {
        kinds[b] = b >= 0x80 ? kHighByte : kOtherByte;
    }
    for (const int b : {' ', '\t', '\n', '\f', '\r'}) {
        kinds[b] = kSpaceByte;
    }
    kinds['/'] = kSlashByte;
    kinds['>'] = kGreaterByte;
    kinds['='] = kEqualsByte;
    kinds['"'] = kDoubleByte;
    kinds['\''] = kSingleByte;
    return kinds;
}
inline constexpr std::array<std::uint8_t, 256> kTagByte = MakeTagBytes();

// The state after a byte of `kind` in state `at`. Outside quotes: rows by
// state, columns by kind of byte (space / > = " ' high other).
constexpr std::uint8_t TagNext(std::uint8_t at, std::uint8_t kind)
{
    constexpr std::uint8_t kRows[7][8] = {
        {kTagBeforeName, kTagSlash, kTagEnd, kTagName, kTagName, kTagName, kTagFail, kTagName},              // before name
        {kTagAfterName, kTagSlash, kTagEnd, kTagBeforeValue, kTagName, kTagName, kTagFail, kTagName},        // name
        {kTagAfterName, kTagSlash, kTagEnd, kTagBeforeValue, kTagName, kTagName, kTagFail, kTagName},        // after name
        {kTagBeforeValue, kTagUnquoted, kTagEnd, kTagUnquoted, kTagDouble, kTagSingle, kTagFail, kTagUnquoted}, // before value
        {kTagBeforeName, kTagUnquoted, kTagEnd, kTagUnquoted, kTagUnquoted, kTagUnquoted, kTagFail, kTagUnquoted}, // unquoted
        {kTagBeforeName, kTagSlash, kTagEnd, kTagName, kTagName, kTagName, kTagFail, kTagName},              // after value
        {kTagBeforeName, kTagSlash, kTagEnd, kTagName, kTagName, kTagName, kTagFail, kTagName},              // after `/`
    };
    if (at == kTagTagName) {
        // `=` and quotes belong to the name.
        return kind == kSpaceByte ? kTagBeforeName
               : kind == kSlashByte ? kTagSlash
               : kind == kGreaterByte ? kTagEnd
               : kind == kHighByte ? kTagFail
                                   : kTagTagName;
    }
    if (at >= kTagEnd) {
        return at;
    }
    if (at == kTagDouble || at == kTagSingle) {
        const bool double_quoted = at == kTagDouble;
        if (kind == (double_quoted ? kDoubleByte : kSingleByte)) {
            return kTagAfterValue;
        }
        if (kind == kHighByte) {
            return double_quoted ? kTagHighDouble : kTagHighSingle;
        }
        return at;
    }
    return kRows[at][kind];
}

// The table as the tag walk reads it: one word per kind of byte, and per
// whether other bytes came before it since the last byte looked at (the
// index's bit 3); the word's nibble `at` holds the next state. Other bytes
// move the state as one would (the table gives the same state for one such
// byte as for many), so only the bytes of the other kinds need a step, and a
// step is a shift, not a chain of loads.
constexpr std::array<std::uint64_t, 16> MakeTagSteps()
{
    std::array<std::uint64_t, 16> steps{};
    for (std::uint8_t index = 0; index < 16; ++index) {
        const auto kind = static_cast<std::uint8_t>(index & 7);
        for (std::uint8_t at = 0; at <= kTagTagName; ++at) {
            const std::uint8_t before = index & 8 ? TagNext(at, kOtherByte) : at;
            steps[index] |= std::uint64_t{TagNext(before, kind)} << (4 * at);
        }
    }
    return steps;
}
inline constexpr std::array<std::uint64_t, 16> kTagSteps = MakeTagSteps();

// The same for two bytes in a row, indexed by the first's index times 16
// plus the second's: half the chain of dependent steps. The stop states
// stay as they are, so a pair that stops tells which byte stopped it by
// the first's step.
constexpr std::array<std::uint64_t, 256> MakeTagPairSteps()
{
    std::array<std::uint64_t, 256> steps{};
    for (unsigned index = 0; index < 256; ++index) {
        for (unsigned at = 0; at <= kTagTagName; ++at) {
            const auto first = (kTagSteps[index >> 4] >> (4 * at)) & 15;
            steps[index] |= ((kTagSteps[index & 15] >> (4 * first)) & 15) << (4 * at);
        }
    }
    return steps;
}
inline constexpr std::array<std::uint64_t, 256> kTagPairSteps = MakeTagPairSteps();

// The walk over a window's events (web_scan::TextWindow), text and tags
// alike: kTagEnd stands for the text between tags. A `<` inside a tag is one
// of its other bytes; anything but a plain start or end tag fails, and so
// does a character outside Thai letters where the window's kernel has
// converted it (everywhere but text and quoted values).
constexpr std::uint8_t WindowNext(std::uint8_t at, std::uint8_t event)
{
    const auto kind = static_cast<std::uint8_t>(event & 15);
    const bool after_others = (event & web_scan::kEventAfterOthers) != 0;
    if (kind == web_scan::kEventNone) {
        return at;
    }
    if (kind > web_scan::kEventLessThan) {
        return kTagFail;
    }
    if (at == kTagEnd) {
        return kind == web_scan::kEventStartTag ? kTagTagName
               : kind == web_scan::kEventEndTag ? kTagEndTagOpen
               : kind == web_scan::kEventLessThan ? kTagFail
                                                  : kTagEnd;
    }
    if (at == kTagEndTagOpen) {
        return kind == kSlashByte && !after_others ? kTagTagName : kTagFail;
    }
    if (at > kTagTagName || (at > kTagEnd && at != kTagTagName)) {
        return kTagFail;
    }
    const std::uint8_t byte = kind >= web_scan::kEventStartTag ? std::uint8_t{kOtherByte} : kind;
    const std::uint8_t before = after_others ? TagNext(at, kOtherByte) : at;
    const std::uint8_t next = TagNext(before, byte);
    return next == kTagHighDouble   ? std::uint8_t{kTagDouble}
           : next == kTagHighSingle ? std::uint8_t{kTagSingle}
                                    : next;
}

constexpr std::array<std::uint64_t, 32> MakeWindowSteps()
{
    std::array<std::uint64_t, 32> steps{};
    for (std::uint8_t event = 0; event < 32; ++event) {
        for (std::uint8_t at = 0; at < 16; ++at) {
            steps[event] |= std::uint64_t{WindowNext(at, event)} << (4 * at);
        }
    }
    return steps;
}
inline constexpr std::array<std::uint64_t, 32> kWindowSteps = MakeWindowSteps();

// A space right after a space changes nothing, so a kernel may leave it out.
constexpr bool SecondSpacesChangeNothing()
{
    for (std::uint8_t at = 0; at < 16; ++at) {
        for (const unsigned first : {0u + web_scan::kEventSpace, 0u + (web_scan::kEventSpace | web_scan::kEventAfterOthers)}) {
            const std::uint8_t after = WindowNext(at, static_cast<std::uint8_t>(first));
            if (WindowNext(after, web_scan::kEventSpace) != after) {
                return false;
            }
        }
    }
    return true;
}
static_assert(SecondSpacesChangeNothing());

// Two events a step, indexed by the first's kind times 32 plus the second's.
constexpr std::array<std::uint64_t, 1024> MakeWindowPairSteps()
{
    std::array<std::uint64_t, 1024> steps{};
    for (unsigned index = 0; index < 1024; ++index) {
        for (unsigned at = 0; at < 16; ++at) {
            const auto first = (kWindowSteps[index >> 5] >> (4 * at)) & 15;
            steps[index] |= ((kWindowSteps[index & 31] >> (4 * first)) & 15) << (4 * at);
        }
    }
    return steps;
}
inline constexpr std::array<std::uint64_t, 1024> kWindowPairSteps = MakeWindowPairSteps();

// The same as functions from state to state, a byte per state: a vector
// kernel composes them with a byte shuffle, with no chain through the state.
constexpr std::array<std::array<std::uint8_t, 16>, 1024> MakeWindowPairFunctions()
{
    std::array<std::array<std::uint8_t, 16>, 1024> functions{};
    for (unsigned index = 0; index < 1024; ++index) {
        for (unsigned at = 0; at < 16; ++at) {
            functions[index][at] = static_cast<std::uint8_t>((kWindowPairSteps[index] >> (4 * at)) & 15);
        }
    }
    return functions;
}
alignas(16) inline constexpr std::array<std::array<std::uint8_t, 16>, 1024> kWindowPairFunctions =
    MakeWindowPairFunctions();

// Where the window walk stands after the `count` events of `kinds`, from `at`.
// kTagFail holds once reached, so the walk looks at nothing else.
inline std::uint8_t WalkWindow(const std::uint8_t* kinds, unsigned count, std::uint8_t at)
{
    unsigned i = 0;
    for (; i + 1 < count; i += 2) {
        at = static_cast<std::uint8_t>((kWindowPairSteps[kinds[i] << 5 | kinds[i + 1]] >> (4 * at)) & 15);
    }
    if (i < count) {
        at = static_cast<std::uint8_t>((kWindowSteps[kinds[i]] >> (4 * at)) & 15);
    }
    return at;
}

// Whether the walk stands in text, for a vector kernel to ask once its
// window is known to hold no `<`. Where the walk stands is known only once
// the window before has been walked, whether the window holds a `<` as soon
// as its bytes are loaded; asked first, the first would be a branch for
// every window, going either way with no pattern in markup, each wrong guess
// throwing away the work done past it. A branch of its own, which the
// compiler may not fold into the test before it (it would test `at` first).
[[gnu::always_inline]] inline bool TextStaysText(std::uint8_t at)
{
    asm volatile("");
    return at == kTagEnd;
}

// The window kernel in plain C++ (web_scan::TextWindow): returns where the
// walk stands after the window from `at`, or kTagFail where the window
// cannot be taken.
inline std::uint8_t TextWindowScalar(const std::uint8_t* p, std::uint8_t* out, unsigned carry, std::uint8_t at,
                                     web_scan::TextWindow& window)
{
    using namespace web_scan;
    TextWindow w;
    std::uint8_t kinds[64];
    unsigned events = 0;
    unsigned text_events = 0; // those before the first `<`, which leave text as text
    unsigned lane = carry >> 1;
    bool before = lane == 0 && (carry & 1) != 0;
    while (lane < 64) {
        const std::uint8_t b = p[lane];
        std::uint8_t kind = 0;
        unsigned length = 1;
        if (b >= 0x80) {
            const std::uint8_t letter = scan::ThaiLetter(p + lane);
            if (letter == 0) {
                return kTagFail;
            }
            out[w.written++] = letter;
            ++w.letters;
            kind = kEventLetter;
            length = 3;
        } else {
            out[w.written++] = b;
            switch (b) {
            case ' ': case '\t': case '\n': case '\f': case '\r': kind = kEventSpace; break;
            case '/': kind = kEventSlash; break;
            case '>': kind = kEventGreater; break;
            case '=': kind = kEventEquals; break;
            case '"': kind = kEventDouble; break;
            case '\'': kind = kEventSingle; break;
            case '<':
                kind = IsAsciiLetter(p[lane + 1])                          ? kEventStartTag
                       : p[lane + 1] == '/' && IsAsciiLetter(p[lane + 2]) ? kEventEndTag
                                                                         : kEventLessThan;
                if (kind == kEventStartTag && MayNameElement(p + lane)) {
                    return kTagFail;
                }
                break;
            default:
                ++lane;
                before = false;
                continue;
            }
        }
        text_events += b != '<' && text_events == events;
        kinds[events++] = static_cast<std::uint8_t>(kind | (before ? 0 : kEventAfterOthers));
        // The continuation bytes of a letter are no events.
        before = length == 1;
        lane += length;
    }
    w.carry = WindowCarry(lane - 64, before);
    window = w;
    const unsigned skipped = at == kTagEnd ? text_events : 0;
    return WalkWindow(kinds + skipped, events - skipped, at);
}

// Takes windows from `p` with the window kernel `kWindow` (TextWindowScalar
// or a level's vector twin) while 72 bytes remain and the windows keep to
// text and plain tags, and says how far it went: the same for every level.
// Inlined into a level's kernel, so that it inlines that level's window too.
template <auto kWindow>
[[gnu::always_inline]] inline void TakeTextWindows(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* out,
                                                   web_scan::TextWindows& result)
{
    web_scan::TextWindows windows;
    web_scan::TextWindow window;
    const std::uint8_t* q = p;
    std::uint8_t* o = out;
    std::uint64_t letters = 0;
    std::uint8_t at = kTagEnd;
    unsigned carry = 0;
    // The end of the last window that ended between tags.
    const std::uint8_t* last_q = p;
    std::uint8_t* last_o = out;
    std::uint64_t last_letters = 0;
    while (end - q >= 72) {
        ReadAhead(q);
        at = kWindow(q, o, carry, at, window);
        if (at == kTagFail) {
            q += 64;
            break;
        }
        o += window.written;
        letters += window.letters;
        if (window.stop < 64) {
            // In text before a byte the window may not take.
            q += window.stop;
            last_q = q;
            last_o = o;
            last_letters = letters;
            break;
        }
        // By a constant: the next window's loads need not wait for this
        // one's stops.
        q += 64;
        carry = window.carry;
        // Chosen with no branch: where the walk stands is known late, and
        // with no pattern in markup.
        const bool between_tags = ((at ^ kTagEnd) | (carry >> 1)) == 0;
        last_q = between_tags ? q : last_q;
        last_o = between_tags ? o : last_o;
        last_letters = between_tags ? letters : last_letters;
    }
    windows.taken = static_cast<std::size_t>(last_q - p);
    windows.written = static_cast<std::size_t>(last_o - out);
    windows.letters = last_letters;
    windows.reached = static_cast<std::size_t>(q - p);
    result = windows;
}

inline void TextWindowsScalar(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* out,
                              web_scan::TextWindows& result)
{
    TakeTextWindows<TextWindowScalar>(p, end, out, result);
}

} // namespace zererod::engine::page
