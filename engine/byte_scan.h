#pragma once

// The streaming converter's scan helpers: the SSE2 kernels (a bulk copy of
// ordinary bytes, Thai letters sixteen at a time), each beside the scalar
// loop that gives the same result, and what the wider kernels in
// byte_scan_avx2.h and byte_scan_avx512.h share with them. The portable path
// and machines without SSE2 take the scalar side; tests hold every level to
// the bytes of the reference.
//
// The kernels may read and write past the bytes they report as used, within
// the limits each one states.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/read_ahead.h"
#include "engine/transcoder.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZRD_HAVE_SSE2 1
#endif

namespace zererod::engine::scan {

// How far the output of a slice may run past one byte per input byte: a
// unit that starts before the slice's end may end a few bytes after it.
inline constexpr std::size_t kStoreSlack = 16;

// The same when each line feed goes out as CR LF, past two bytes per input
// byte: an expanding store may write a vector's width ahead of where it ends.
inline constexpr std::size_t kCrLfStoreSlack = 64;

// `table` through a pointer the optimizer cannot follow, so that vector code
// loads its rows where they are used rather than folding them into constants
// it would then build afresh in every step or keep in registers.
template <class T>
inline const T* InMemory(const T& table)
{
    const T* pointer = &table;
#if defined(__GNUC__)
    asm("" : "+r"(pointer));
#endif
    return pointer;
}

inline constexpr std::uint8_t kCarriageReturn = '\r';
inline constexpr std::uint8_t kLineFeed = '\n';

// Writes `byte` at `o`, a line feed as CR LF when `kCrLf`, and moves `o` on.
template <bool kCrLf>
inline void PutByte(std::uint8_t*& o, std::uint8_t byte)
{
    if constexpr (kCrLf) {
        const bool line_feed = byte == kLineFeed;
        // A line feed lands after the CR; any other byte overwrites it.
        o[0] = kCarriageReturn;
        o[line_feed] = byte;
        o += 1 + static_cast<int>(line_feed);
    } else {
        *o++ = byte;
    }
}

// What the vector kernels report when statistics are kept: the letters they
// convert and the line feeds they copy, straight into the caller's stats.
struct ScanCounts {
    TranscodeStats* stats = nullptr;
    const std::uint8_t* base = nullptr; // the input byte at stats->offset

    void Letters(std::uint64_t count) { stats->characters += count; }
    void Unconverted(std::uint64_t count) { stats->unconverted += count; }
    void Invalid(std::uint64_t count) { stats->invalid += count; }

    // `feeds`: the lanes of the bytes at `at` that hold a line feed.
    void LineFeeds(const std::uint8_t* at, std::uint64_t feeds)
    {
        if (feeds != 0) {
            stats->line += static_cast<std::uint64_t>(std::popcount(feeds));
            const std::uint8_t* after = at + 64 - std::countl_zero(feeds);
            stats->line_start = stats->offset + static_cast<std::uint64_t>(after - base);
        }
    }
};

// Which bytes end a run of ordinary bytes. A rule can start only at `&`, `<`
// and the lead bytes C2, E0, E2 and EF; when statistics are kept, every byte
// from 0x80 up stops the run so that it can be counted.
enum class Stops { kRules, kNonAscii };

template <Stops kStops>
constexpr std::array<bool, 256> MakeOrdinaryBytes()
{
    std::array<bool, 256> ordinary{};
    for (int b = 0; b < 256; ++b) {
        const bool lead = b == 0xC2 || b == 0xE0 || b == 0xE2 || b == 0xEF;
        ordinary[b] = b != '&' && b != '<' && (kStops == Stops::kRules ? !lead : b < 0x80);
    }
    return ordinary;
}

template <Stops kStops>
inline constexpr std::array<bool, 256> kOrdinary = MakeOrdinaryBytes<kStops>();

// Whether the `&` at `p` certainly opens no reference: a name ends at a `;`
// within its first eight bytes. Needs nine bytes from `p`.
inline bool NoSemicolonFollows(const std::uint8_t* p)
{
    if constexpr (std::endian::native != std::endian::little) {
        return false;
    }
    std::uint64_t word = 0;
    std::memcpy(&word, p + 1, sizeof word);
    word ^= 0x3B3B3B3B3B3B3B3BULL; // a `;` becomes a zero byte
    return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) == 0;
}

// Whether the byte at `p`, one the table above does not call ordinary, may
// start a rule as the vector scans see it: an `&` only with a `;` in the
// eight bytes after it, a `<` only with a blank where `<meta ` has one.
// Needs nine bytes from `p`.
template <Stops kStops>
inline bool StopsRun(const std::uint8_t* p)
{
    if (*p == '&') {
        return !NoSemicolonFollows(p);
    }
    if (*p == '<') {
        return p[5] == ' ';
    }
    return !kOrdinary<kStops>[*p];
}

// For each of 64 lanes, whether a `;` lies 1 to 8 bytes after it: the
// kernels' test for an `&` that may open a name. `semicolons` marks the `;`
// 1 to 64 bytes after lane 0, `further` those 65 to 72 bytes after.
inline std::uint64_t SemicolonWithinEight(std::uint64_t semicolons, std::uint64_t further)
{
    // Lanes 57 to 63 look past the first word into the second: shift the
    // pair as one 128-bit number, doubling the reach each time (1, 2, 4).
    std::uint64_t low = semicolons;
    std::uint64_t high = further;
    for (const int shift : {1, 2, 4}) {
        low |= (low >> shift) | (high << (64 - shift));
        high |= high >> shift;
    }
    return low;
}

#ifdef ZRD_HAVE_SSE2
// Bytes of the 16 at `p` that stop a run, as a bit mask: StopsRun for each.
// Reads 25 bytes from `p`.
template <Stops kStops>
inline unsigned StopMask(const std::uint8_t* p, __m128i v)
{
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i lt = _mm_cmpeq_epi8(v, _mm_set1_epi8('<'));
    const __m128i m = _mm_cmpeq_epi8(_mm_or_si128(next, _mm_set1_epi8(0x20)), _mm_set1_epi8('m'));
    __m128i stop = _mm_setzero_si128();
    if constexpr (kStops == Stops::kRules) {
        // E0 and E2 differ in one bit.
        const __m128i e0_e2 = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFD)));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(e0_e2, _mm_set1_epi8(static_cast<char>(0xE0))));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xEF))));
    } else {
        stop = _mm_or_si128(stop, v); // the top bit is what the mask takes
    }
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    // A `<` before `m` or `M` only where `<meta ` has its blank; in markup
    // most vectors have no `<m` at all.
    if (const auto meta = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(lt, m)))) {
        const __m128i at5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 5));
        mask |= meta & static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(at5, _mm_set1_epi8(' '))));
    }
    // An `&` only where a `;` follows within eight bytes, as a name needs.
    if (const auto amps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('&'))))) {
        const __m128i semicolon = _mm_set1_epi8(';');
        const auto near = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, semicolon)));
        const auto far = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 9)), semicolon)));
        mask |= amps & static_cast<unsigned>(SemicolonWithinEight(near | (far << 8), 0));
    }
    return mask;
}

// Writes the 16 bytes `v`, read at `from`, at `o` with the line feeds in
// `feeds` (their lanes) each as CR LF; returns `o` moved past them. Reads up
// to 31 bytes from `from`; writes up to 32 bytes from `o`.
inline std::uint8_t* StoreExpanded(std::uint8_t* o, const std::uint8_t* from, __m128i v, unsigned feeds)
{
    if (feeds == 0xFFFF) {
        const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(cr, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(cr, v));
        return o + 32;
    }
    // The vector, then at each line feed a CR and the rest again one byte on.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    while (feeds != 0) {
        const auto at = static_cast<unsigned>(std::countr_zero(feeds));
        feeds &= feeds - 1;
        o[at] = kCarriageReturn;
        ++o;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
    }
    return o + 16;
}

inline unsigned LineFeedLanes(__m128i v)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kLineFeed)))));
}
#endif

// Copies ordinary bytes from `p` to `o` until a byte that may start a rule,
// or `stop`; reads at most up to `end`, writes at most kStoreSlack bytes past
// what it copies (kCrLfStoreSlack with `kCrLf`, which writes each line feed
// as CR LF). A `<` that cannot open `<meta` may be copied or may stop the
// run: the caller handles a stop at any `<`.
template <bool kSimd, Stops kStops, bool kCrLf = false>
inline void CopyOrdinary(const std::uint8_t*& p, const std::uint8_t* stop, const std::uint8_t* end,
                         std::uint8_t*& o)
{
#ifdef ZRD_HAVE_SSE2
    if constexpr (kSimd) {
        // Bytes that need a rule often come in a row (`&&`, `<<`, broken
        // UTF-8): no vector work for them.
        if (p < stop && !kOrdinary<kStops>[*p] && (end - p < 9 || StopsRun<kStops>(p))) {
            return;
        }
        // Two vectors a step, and what StopMask reads past them; an
        // expanding store reads 15 bytes past its vector.
        while (stop - p >= 32 && end - p >= 48) {
            ReadAhead(p);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            const std::uint32_t mask = StopMask<kStops>(p, a) | (StopMask<kStops>(p + 16, b) << 16);
            if constexpr (kCrLf) {
                std::uint32_t feeds = LineFeedLanes(a) | (LineFeedLanes(b) << 16);
                if (feeds == 0) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), b);
                } else {
                    // Only the line feeds before the first stop count; the
                    // bytes after it are written again from where it ends.
                    feeds &= (mask & (0U - mask)) - 1; // all lanes when there is no stop
                    // Moved on by the line feeds written (no popcount in SSE2).
                    o = StoreExpanded(StoreExpanded(o, p, a, feeds & 0xFFFF), p + 16, b, feeds >> 16) - 32;
                }
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), b);
            }
            if (mask != 0) {
                const auto skip = static_cast<unsigned>(std::countr_zero(mask));
                p += skip;
                o += skip;
                return;
            }
            p += 32;
            o += 32;
        }
    }
#else
    (void)end;
#endif
    while (p < stop && kOrdinary<kStops>[*p]) {
        PutByte<kCrLf>(o, *p++);
    }
}

// A Thai letter here is E0 B8 xx (xx in 81..BA or BF, giving xx + 0x20) or
// E0 B9 xx (xx in 80..9B, giving xx + 0x60): the bulk of any Thai text.
inline std::uint8_t ThaiLetter(const std::uint8_t* p)
{
    if (p[0] != 0xE0) {
        return 0;
    }
    const std::uint8_t last = p[2];
    if (p[1] == 0xB8) {
        return (last >= 0x81 && last <= 0xBA) || last == 0xBF ? static_cast<std::uint8_t>(last + 0x20) : 0;
    }
    if (p[1] == 0xB9) {
        return last >= 0x80 && last <= 0x9B ? static_cast<std::uint8_t>(last + 0x60) : 0;
    }
    return 0;
}

// A counting kernel ends with a sequence left unconverted that runs past its
// last step (`carried`: the lanes past that step it still covers): copied
// here, so that its end is not taken for bytes on their own.
inline void CopyCarriedSequence(std::uint64_t carried, const std::uint8_t*& p, std::uint8_t*& o)
{
    const auto rest = static_cast<std::size_t>(std::popcount(carried));
    std::memcpy(o, p, rest);
    o += rest;
    p += rest;
}

// Whether the unit at `p` is one a vector kernel hands to its step: neither
// an ordinary byte nor a Thai letter. Reads three bytes.
template <Stops kStops>
inline bool NeedsStep(const std::uint8_t* p)
{
    return !kOrdinary<kStops>[*p] && ThaiLetter(p) == 0;
}

inline constexpr std::size_t kThaiBlockLetters = 16;
inline constexpr std::size_t kThaiBlockBytes = 3 * kThaiBlockLetters;

// o[i] = from[3 * i] for the sixteen letters of a block, as plain byte moves.
inline void GatherEveryThird(const std::uint8_t* from, std::uint8_t* o)
{
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (int i = 0; i < 8; ++i) {
        low |= static_cast<std::uint64_t>(from[3 * i]) << (8 * i);
        high |= static_cast<std::uint64_t>(from[3 * (i + 8)]) << (8 * i);
    }
    std::memcpy(o, &low, 8);
    std::memcpy(o + 8, &high, 8);
}

#ifdef ZRD_HAVE_SSE2
namespace detail {

inline __m128i Bytes16(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Splat(std::uint8_t byte)
{
    return _mm_set1_epi8(static_cast<char>(byte));
}

using Lanes = std::array<std::uint8_t, 16>;

// The three vectors of a 48-byte block start at offsets 0, 16 and 32, which
// are 0, 1 and 2 modulo 3: lane i of vector k holds part (k + i) % 3 of its
// letter (0 lead, 1 middle, 2 last). Per vector: the byte OR-ed into each
// lane and the byte a lead or middle lane must then equal (E0, or B8 and B9
// alike), with last lanes forced to FF against 00 so they never match there;
// and the mask of last lanes.
struct BlockLanes {
    std::array<Lanes, 3> set;
    std::array<Lanes, 3> expect;
    std::array<Lanes, 3> last;
};
constexpr BlockLanes MakeBlockLanes()
{
    BlockLanes lanes{};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 16; ++i) {
            const int part = (k + i) % 3;
            lanes.set[k][i] = part == 0 ? 0x00 : part == 1 ? 0x01 : 0xFF;
            lanes.expect[k][i] = part == 0 ? 0xE0 : part == 1 ? 0xB9 : 0x00;
            lanes.last[k][i] = part == 2 ? 0xFF : 0x00;
        }
    }
    return lanes;
}
inline constexpr BlockLanes kBlockLanes = MakeBlockLanes();

inline __m128i LanesOf(const Lanes& lanes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.data()));
}

// One vector of a block: `v` its bytes, `before` the bytes one position
// earlier. Sets each lane of `ok` whose byte plays its part in a Thai letter
// and returns, in the last lanes, the byte each letter becomes.
//
// With y = last + (0x40 if the middle is B9), a letter is valid when the last
// byte is a continuation byte (80..BF) and y is in 81..DB but not BB..BE:
// after B8 that is 81..BA or BF, after B9 it is 80..9B. The letter is y + 0x20.
template <int kVector>
inline __m128i ThaiLanes(__m128i v, __m128i before, __m128i& ok)
{
    const __m128i parts = _mm_cmpeq_epi8(_mm_or_si128(v, LanesOf(kBlockLanes.set[kVector])),
                                         LanesOf(kBlockLanes.expect[kVector]));
    const __m128i after_b9 = _mm_cmpeq_epi8(before, Splat(0xB9));
    const __m128i y = _mm_add_epi8(v, _mm_and_si128(after_b9, Splat(0x40)));
    // Signed compares: x - low + 0x80 < high - low + 1 - 0x80 tests low <= x <= high.
    const __m128i continuation = _mm_cmpgt_epi8(Splat(0xC0), v);
    const __m128i in_range = _mm_cmpgt_epi8(Splat(0xDB), _mm_sub_epi8(y, Splat(0x01)));
    const __m128i in_hole = _mm_cmpgt_epi8(Splat(0x84), _mm_sub_epi8(y, Splat(0x3B)));
    const __m128i last = _mm_andnot_si128(in_hole, _mm_and_si128(in_range, continuation));
    ok = _mm_or_si128(parts, _mm_and_si128(last, LanesOf(kBlockLanes.last[kVector])));
    return _mm_add_epi8(y, Splat(0x20));
}

} // namespace detail
#endif

// Converts the Thai letters that follow each other from `p`, up to
// kThaiBlockLetters of them, and returns how many. Reads kThaiBlockBytes
// bytes from `p`; writes up to kThaiBlockLetters bytes at `o` whatever it
// returns.
template <bool kSimd>
inline std::size_t ConvertThaiBlock(const std::uint8_t* p, std::uint8_t* o)
{
#ifdef ZRD_HAVE_SSE2
    if constexpr (kSimd) {
        using detail::Bytes16;
        __m128i ok0, ok1, ok2;
        const __m128i v0 = Bytes16(p);
        const __m128i c0 = detail::ThaiLanes<0>(v0, _mm_slli_si128(v0, 1), ok0);
        const __m128i c1 = detail::ThaiLanes<1>(Bytes16(p + 16), Bytes16(p + 15), ok1);
        const __m128i c2 = detail::ThaiLanes<2>(Bytes16(p + 32), Bytes16(p + 31), ok2);
        const std::uint64_t ok = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ok0))) |
                                 static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ok1))) << 16 |
                                 static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ok2))) << 32;
        // Each letter's byte sits in its last lane: every third byte, from 2.
        alignas(16) std::uint8_t letters[kThaiBlockBytes];
        _mm_store_si128(reinterpret_cast<__m128i*>(letters), c0);
        _mm_store_si128(reinterpret_cast<__m128i*>(letters + 16), c1);
        _mm_store_si128(reinterpret_cast<__m128i*>(letters + 32), c2);
        GatherEveryThird(letters + 2, o);
        const std::uint64_t bad = ~ok & ((std::uint64_t{1} << kThaiBlockBytes) - 1);
        return bad == 0 ? kThaiBlockLetters : static_cast<std::size_t>(std::countr_zero(bad)) / 3;
    }
#endif
    std::size_t n = 0;
    while (n < kThaiBlockLetters) {
        const std::uint8_t letter = ThaiLetter(p + 3 * n);
        if (letter == 0) {
            break;
        }
        o[n++] = letter;
    }
    return n;
}

} // namespace zererod::engine::scan
