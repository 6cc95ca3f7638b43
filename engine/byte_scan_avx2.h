#pragma once

// The AVX2 kernel of the streaming converter: ordinary bytes and Thai letters,
// mixed in any way, 32 input bytes a step. Only processors that report AVX2
// (with BMI1, BMI2 and POPCNT, which all of them have) run it; its scalar
// twin is CopyOrdinary and ThaiLetter in byte_scan.h, one unit at a time.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/byte_scan.h"
#include "engine/read_ahead.h"

#ifdef ZRD_HAVE_SSE2
#include <immintrin.h>

#define ZRD_AVX2 [[gnu::target("avx2,bmi,bmi2,popcnt")]]

namespace zererod::engine::scan {

namespace avx2 {

// For each set of lanes out of eight, the byte shuffle that packs them to the
// front.
constexpr std::array<std::uint64_t, 256> MakePackShuffles()
{
    std::array<std::uint64_t, 256> shuffles{};
    for (int set = 0; set < 256; ++set) {
        std::uint64_t pick = 0;
        int n = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if ((set >> lane) & 1) {
                pick |= static_cast<std::uint64_t>(lane) << (8 * n++);
            }
        }
        shuffles[set] = pick;
    }
    return shuffles;
}
inline constexpr std::array<std::uint64_t, 256> kPackShuffles = MakePackShuffles();

ZRD_AVX2 inline __m256i Load(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Everything the kernel compares with, kept in memory: the kernel takes each
// as an operand straight from there. Held in registers instead, they would
// all have to be saved and restored around every call to the kernel's
// `step`, which costs more than the loads.
struct alignas(32) Row {
    std::uint8_t bytes[32];
};
struct alignas(16) Row16 {
    std::uint8_t bytes[16];
};
struct Vectors {
    Row amp, semicolon, lt, lower_m, x20, xfd, xe0, xc2, xef, xb9, x01, x40, xc0, xdb, xff, x84, xc5, lf;
    Row x80, x1d, x04, xe2, xed, xf0, xf4, x8f, x9f, xa0, xa3; // for the bytes from 0x80 up
};
constexpr Row SplatRow(std::uint8_t byte)
{
    Row row{};
    for (auto& b : row.bytes) {
        b = byte;
    }
    return row;
}
alignas(32) inline constexpr Vectors kVectors = {
    SplatRow('&'), SplatRow(';'), SplatRow('<'), SplatRow('m'), SplatRow(0x20), SplatRow(0xFD),
    SplatRow(0xE0), SplatRow(0xC2), SplatRow(0xEF), SplatRow(0xB9), SplatRow(0x01), SplatRow(0x40),
    SplatRow(0xC0), SplatRow(0xDB), SplatRow(0xFF), SplatRow(0x84), SplatRow(0xC5), SplatRow('\n'),
    SplatRow(0x80), SplatRow(0x1D), SplatRow(0x04), SplatRow(0xE2), SplatRow(0xED), SplatRow(0xF0), SplatRow(0xF4),
    SplatRow(0x8F), SplatRow(0x9F), SplatRow(0xA0), SplatRow(0xA3),
};

ZRD_AVX2 inline __m256i Load(const Row& row)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(row.bytes));
}

ZRD_AVX2 inline __m256i Equal(__m256i a, __m256i b)
{
    return _mm256_cmpeq_epi8(a, b);
}

ZRD_AVX2 inline std::uint32_t Lanes(__m256i mask)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(mask));
}

// Lanes where x <= limit, as unsigned bytes.
ZRD_AVX2 inline std::uint32_t AtMost(__m256i x, __m256i limit)
{
    return Lanes(Equal(_mm256_min_epu8(x, limit), x));
}

// Lanes that hold a continuation byte (80..BF).
ZRD_AVX2 inline std::uint32_t Continuation(const Vectors& k, __m256i x)
{
    return Lanes(Equal(_mm256_and_si256(x, Load(k.xc0)), Load(k.x80)));
}

// Lanes where a well-formed UTF-8 sequence starts, by the bytes after the
// lead it takes: `one` all of them, `two` those of three bytes or four,
// `three` those of four. `n1` to `n3` hold the bytes one to three places on.
struct WellFormedStarts {
    std::uint32_t one, two, three;
};
ZRD_AVX2 inline WellFormedStarts FindWellFormed(const Vectors& k, __m256i v, __m256i n1, __m256i n2, __m256i n3)
{
    // The second byte is a continuation byte, in the narrower range that
    // E0, ED, F0 and F4 allow.
    const std::uint32_t up_to_9f = AtMost(n1, Load(k.x9f));
    const std::uint32_t up_to_8f = AtMost(n1, Load(k.x8f));
    const std::uint32_t narrow = (Lanes(Equal(v, Load(k.xe0))) & up_to_9f) | (Lanes(Equal(v, Load(k.xed))) & ~up_to_9f) |
                                 (Lanes(Equal(v, Load(k.xf0))) & up_to_8f) | (Lanes(Equal(v, Load(k.xf4))) & ~up_to_8f);
    const std::uint32_t second = Continuation(k, n1) & ~narrow;
    const std::uint32_t third = second & Continuation(k, n2);
    const std::uint32_t fourth = third & Continuation(k, n3);
    const std::uint32_t two = AtMost(_mm256_sub_epi8(v, Load(k.xc2)), Load(k.x1d)) & second; // C2..DF
    const std::uint32_t three = Lanes(Equal(_mm256_and_si256(v, Load(k.xf0)), Load(k.xe0))) & third; // E0..EF
    const std::uint32_t four = AtMost(_mm256_sub_epi8(v, Load(k.xf0)), Load(k.x04)) & fourth; // F0..F4
    return {two | three | four, three | four, four};
}

// The lanes of `value` set in `keep`, packed to the front of each group of
// eight; the lanes after them in each group hold leftovers.
ZRD_AVX2 inline __m256i PackGroups(__m256i value, std::uint32_t keep)
{
    auto shuffle = [](std::uint32_t set) {
        return _mm_cvtsi64_si128(static_cast<long long>(kPackShuffles[set & 0xFF]));
    };
    const __m128i low = _mm_unpacklo_epi64(shuffle(keep), shuffle(keep >> 8));
    const __m128i high = _mm_unpacklo_epi64(shuffle(keep >> 16), shuffle(keep >> 24));
    // The second eight lanes of each half come from its upper eight bytes.
    const __m256i halves = _mm256_setr_epi64x(0, 0x0808080808080808LL, 0, 0x0808080808080808LL);
    const __m256i picks = _mm256_add_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), halves);
    return _mm256_shuffle_epi8(value, picks);
}

// Writes the lanes of `value` set in `keep`, in order, at `o`; returns the
// end of what it kept. Writes up to 32 bytes from `o`.
ZRD_AVX2 inline std::uint8_t* Pack(__m256i value, std::uint32_t keep, std::uint8_t* o)
{
    const __m256i packed = PackGroups(value, keep);
    const __m128i first = _mm256_castsi256_si128(packed);
    const __m128i second = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + _mm_popcnt_u32(keep & 0xFF)), _mm_unpackhi_epi64(first, first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + _mm_popcnt_u32(keep & 0xFFFF)), second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + _mm_popcnt_u32(keep & 0xFFFFFF)),
                     _mm_unpackhi_epi64(second, second));
    return o + _mm_popcnt_u32(keep);
}

// For each set of lanes out of eight that hold a line feed, the byte shuffle
// that writes the eight with a CR (lane 8 of the source) before each of those.
constexpr std::array<Row16, 256> MakeExpandShuffles()
{
    std::array<Row16, 256> shuffles{};
    for (int set = 0; set < 256; ++set) {
        int n = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if ((set >> lane) & 1) {
                shuffles[set].bytes[n++] = 8;
            }
            shuffles[set].bytes[n++] = static_cast<std::uint8_t>(lane);
        }
    }
    return shuffles;
}
alignas(16) inline constexpr std::array<Row16, 256> kExpandShuffles = MakeExpandShuffles();

// Writes the eight bytes at the bottom of `group` at `o`, the lanes in `feeds`
// as CR LF; returns the end. Writes 16 bytes from `o`.
ZRD_AVX2 inline std::uint8_t* StoreExpandedGroup(std::uint8_t* o, __m128i group, std::uint32_t feeds)
{
    const __m128i source = _mm_unpacklo_epi64(group, _mm_set1_epi8(static_cast<char>(kCarriageReturn)));
    const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i*>(kExpandShuffles[feeds].bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(source, pick));
    return o + 8 + _mm_popcnt_u32(feeds);
}

// Writes the group of eight lanes at bit `shift` of `keep`, packed at the
// bottom of `group` with a CR at lane 8, at `o`: its line feeds (lanes of
// `feeds`) as CR LF. Writes 16 bytes from `o`.
ZRD_AVX2 inline void StorePackedGroup(std::uint8_t* o, __m128i group, std::uint32_t keep, std::uint32_t feeds,
                                      unsigned shift)
{
    // Where the group's line feeds landed once packed.
    const std::uint32_t packed_feeds = _pext_u32((feeds >> shift) & 0xFF, (keep >> shift) & 0xFF);
    const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i*>(kExpandShuffles[packed_feeds].bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(group, pick));
}

// Pack, with the lanes in `feeds` (line feeds, all of them kept) each written
// as CR LF. Writes up to 16 bytes past the end it returns.
ZRD_AVX2 inline std::uint8_t* PackExpanded(__m256i value, std::uint32_t keep, std::uint32_t feeds, std::uint8_t* o)
{
    const __m256i packed = PackGroups(value, keep);
    const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
    const __m128i first = _mm256_castsi256_si128(packed);
    const __m128i second = _mm256_extracti128_si256(packed, 1);
    const unsigned to_second = _mm_popcnt_u32(keep & 0xFF) + _mm_popcnt_u32(feeds & 0xFF);
    const unsigned to_third = _mm_popcnt_u32(keep & 0xFFFF) + _mm_popcnt_u32(feeds & 0xFFFF);
    const unsigned to_fourth = _mm_popcnt_u32(keep & 0xFFFFFF) + _mm_popcnt_u32(feeds & 0xFFFFFF);
    StorePackedGroup(o, _mm_unpacklo_epi64(first, cr), keep, feeds, 0);
    StorePackedGroup(o + to_second, _mm_unpackhi_epi64(first, cr), keep, feeds, 8);
    StorePackedGroup(o + to_third, _mm_unpacklo_epi64(second, cr), keep, feeds, 16);
    StorePackedGroup(o + to_fourth, _mm_unpackhi_epi64(second, cr), keep, feeds, 24);
    return o + _mm_popcnt_u32(keep) + _mm_popcnt_u32(feeds);
}

// Writes the lanes of `value` set in `keep` at `o`, the line feeds among them
// (`feeds`) as CR LF when `kCrLf`; returns the end of what it wrote. The plain
// pack is the cheaper where there is none, as in most steps of Thai text.
template <bool kCrLf>
ZRD_AVX2 inline std::uint8_t* PackKept(__m256i value, std::uint32_t keep, std::uint32_t feeds, std::uint8_t* o)
{
    if (kCrLf && feeds != 0) {
        return PackExpanded(value, keep, feeds, o);
    }
    return Pack(value, keep, o);
}

// Writes the 32 bytes `v` at `o` with the lanes in `feeds` (line feeds) each
// as CR LF, eight bytes at a time with no branch per line feed; returns the
// end. Writes up to 8 bytes past it.
ZRD_AVX2 inline std::uint8_t* StoreExpanded(std::uint8_t* o, __m256i v, std::uint32_t feeds)
{
    if (feeds == 0xFFFFFFFF) {
        // All line feeds: CR and LF interleaved, the 16-byte halves put back in order.
        const __m256i cr = _mm256_set1_epi8(static_cast<char>(kCarriageReturn));
        const __m256i first = _mm256_unpacklo_epi8(cr, v);
        const __m256i second = _mm256_unpackhi_epi8(cr, v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(first, second, 0x31));
        return o + 64;
    }
    const __m128i low = _mm256_castsi256_si128(v);
    const __m128i high = _mm256_extracti128_si256(v, 1);
    o = StoreExpandedGroup(o, low, feeds & 0xFF);
    o = StoreExpandedGroup(o, _mm_unpackhi_epi64(low, low), (feeds >> 8) & 0xFF);
    o = StoreExpandedGroup(o, high, (feeds >> 16) & 0xFF);
    return StoreExpandedGroup(o, _mm_unpackhi_epi64(high, high), feeds >> 24);
}

// Writes `v` at `o`, the line feeds in `feeds` as CR LF when `kCrLf`; the
// bytes after the first `kept` lanes are left for the next write to cover.
// Returns `o` moved past the first `kept` lanes.
template <bool kCrLf>
ZRD_AVX2 inline std::uint8_t* StoreKept(std::uint8_t* o, __m256i v, std::uint32_t feeds, unsigned kept)
{
    if constexpr (kCrLf) {
        feeds &= _bzhi_u32(0xFFFFFFFF, kept);
        if (feeds != 0) {
            StoreExpanded(o, v, feeds);
            return o + kept + _mm_popcnt_u32(feeds);
        }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    return o + kept;
}

} // namespace avx2

// How far past a position the kernel reads.
inline constexpr std::ptrdiff_t kReachAvx2 = 9 + 32;

// Converts ordinary bytes and Thai letters from `p` while at least 32 bytes
// are left before `stop` (and kReachAvx2 before `end`); a byte that needs
// another rule goes to `step`, which converts that unit (and any like it
// that follow) and returns where it ended, moving `o` past what it wrote.
// Returns where it stopped. Other bytes from 0x80 up that start no
// converted sequence are copied as they are, and counted as the step would
// (a sequence left unconverted goes to `step` while its place is to be
// noted; C2, E2 and EF before what may make a sequence go there too).
// Writes up to 32 bytes past what it keeps; with
// `kCrLf`, which writes each line feed as CR LF, up to 64.
//
// The input advances 32 bytes a step whatever it holds, so that the next
// loads never wait for this step's result: a letter that runs into the next
// step leaves its last one or two bytes there as `carry`, already written.

template <Stops kStops, bool kCrLf, class Step>
ZRD_AVX2 const std::uint8_t* MixedRunAvx2(const std::uint8_t* p, const std::uint8_t* stop,
                                         const std::uint8_t* end, std::uint8_t*& out, ScanCounts counts,
                                         const Step& step)
{
    using namespace avx2;
    constexpr bool kCount = kStops == Stops::kNonAscii;
    const Vectors& k = *scan::InMemory(kVectors);
    // Kept in a local: a store through a byte pointer could otherwise change
    // it as far as the compiler knows.
    std::uint8_t* o = out;
    std::uint64_t carry = 0;
    std::uint64_t carry_well_formed = 0; // lanes of this step that end a well-formed sequence (when counting)
    // The last place a step may start, worked out once: the loop then tests
    // one value rather than `stop` and `end`, which it has too few registers
    // to keep across the calls to `step` along with the rest.
    const std::intptr_t last = std::min(reinterpret_cast<std::intptr_t>(stop) - 32,
                                        reinterpret_cast<std::intptr_t>(end) - kReachAvx2);
    while (reinterpret_cast<std::intptr_t>(p) <= last) {
        ReadAhead(p);
        const __m256i v = Load(p);
        const __m256i next = Load(p + 1);
        // Bytes that may start a rule: `&`, `<` before `m` or `M`, and the
        // lead bytes C2, E0, E2 (E0 with one bit more) and EF. A `<` needs
        // a look only where `meta` and a blank could follow, as in the
        // declaration.
        const __m256i meta = _mm256_and_si256(_mm256_and_si256(Equal(v, Load(k.lt)), Equal(Load(p + 5), Load(k.x20))),
                                              Equal(_mm256_or_si256(next, Load(k.x20)), Load(k.lower_m)));
        __m256i stops = _mm256_or_si256(Equal(_mm256_and_si256(v, Load(k.xfd)), Load(k.xe0)), meta);
        stops = _mm256_or_si256(stops, _mm256_or_si256(Equal(v, Load(k.xc2)), Equal(v, Load(k.xef))));
        std::uint32_t stop_lanes = Lanes(stops);
        // An `&` only where a `;` follows within eight bytes, as a name
        // needs: in markup most `&` have one, and runs of them rarely do.
        if (const std::uint32_t amps = Lanes(Equal(v, Load(k.amp))); amps != 0) {
            const std::uint64_t semicolons = Lanes(Equal(next, Load(k.semicolon))) |              // bytes 1..32 after p
                                             std::uint64_t{Lanes(Equal(Load(p + 9), Load(k.semicolon))) >> 24} << 32; // 33..40
            stop_lanes |= amps & static_cast<std::uint32_t>(SemicolonWithinEight(semicolons, 0));
        }
        if constexpr (kCount) {
            stop_lanes |= Lanes(v);
        }
        std::uint32_t feeds = 0;
        if constexpr (kCount || kCrLf) {
            feeds = Lanes(Equal(v, Load(k.lf)));
        }
        if ((stop_lanes | carry) == 0) {
            o = StoreKept<kCrLf>(o, v, feeds, 32);
            if constexpr (kCount) {
                counts.LineFeeds(p, feeds);
            }
            p += 32;
            continue;
        }
        const unsigned first_stop = _tzcnt_u32(stop_lanes);
        // One branch, not two: in Thai text the carry comes and goes at random.
        if ((carry == 0) & (p[first_stop] < 0x80)) {
            // Ordinary bytes up to an `&` or `<`.
            o = StoreKept<kCrLf>(o, v, feeds, first_stop);
            if constexpr (kCount) {
                counts.LineFeeds(p, feeds & _bzhi_u32(0xFFFFFFFF, first_stop));
            }
            p = step(p + first_stop, o);
            continue;
        }
        // Where a Thai letter starts and what it becomes (see ThaiLanes).
        const __m256i after_next = Load(p + 2);
        const __m256i after_b9 = Equal(next, Load(k.xb9));
        const __m256i middle_ok = Equal(_mm256_or_si256(next, Load(k.x01)), Load(k.xb9));
        const __m256i y = _mm256_add_epi8(after_next, _mm256_and_si256(after_b9, Load(k.x40)));
        const __m256i continuation = _mm256_cmpgt_epi8(Load(k.xc0), after_next);
        const __m256i in_range = _mm256_cmpgt_epi8(Load(k.xdb), _mm256_add_epi8(y, Load(k.xff)));
        const __m256i in_hole = _mm256_cmpgt_epi8(Load(k.x84), _mm256_add_epi8(y, Load(k.xc5)));
        const __m256i starts = _mm256_andnot_si256(
            in_hole, _mm256_and_si256(_mm256_and_si256(in_range, continuation),
                                      _mm256_and_si256(middle_ok, Equal(v, Load(k.xe0)))));
        const std::uint64_t start_lanes = Lanes(starts);
        const std::uint64_t inside = (start_lanes << 1) | (start_lanes << 2) | carry;
        auto bad = static_cast<std::uint32_t>(stop_lanes & ~start_lanes & ~inside);
        // From 0x80 up, what no sequence here converts is copied as it is,
        // but for C2, E2 and EF where a sequence may start.
        // Thai text has none of them; look only where there are.
        std::uint32_t unconverted = 0;
        std::uint32_t invalid = 0;
        const std::uint32_t other_high = Lanes(v) & ~static_cast<std::uint32_t>(start_lanes | inside);
        if (other_high == 0) {
            carry_well_formed = 0;
        } else {
            const std::uint32_t other_sequences =
                (Lanes(Equal(v, Load(k.xc2))) & AtMost(_mm256_sub_epi8(next, Load(k.x80)), Load(k.x20))) |
                (Lanes(Equal(v, Load(k.xe2))) & Lanes(Equal(next, Load(k.x80)))) |
                (Lanes(Equal(v, Load(k.xef))) & Lanes(Equal(next, Load(k.xa3))));
            std::uint32_t copied = other_high & ~other_sequences;
            if constexpr (kCount) {
                const WellFormedStarts well_formed = FindWellFormed(k, v, next, after_next, Load(p + 3));
                const std::uint64_t covered = (std::uint64_t{well_formed.one} << 1) |
                                              (std::uint64_t{well_formed.two} << 2) |
                                              (std::uint64_t{well_formed.three} << 3) | carry_well_formed;
                unconverted = well_formed.one & ~static_cast<std::uint32_t>(start_lanes);
                invalid = other_high & ~well_formed.one & ~static_cast<std::uint32_t>(covered);
                carry_well_formed = covered >> 32;
                if (counts.stats->first_unconverted.size() < TranscodeStats::kMaxPositions) {
                    copied &= ~unconverted;
                }
            }
            bad &= ~copied;
        }
        const __m256i value = _mm256_blendv_epi8(v, _mm256_add_epi8(y, Load(k.x20)), starts);
        if (bad == 0) {
            // A line feed never lies inside a letter, so every one is kept.
            o = PackKept<kCrLf>(value, static_cast<std::uint32_t>(~inside), feeds, o);
            if constexpr (kCount) {
                counts.Letters(static_cast<std::uint64_t>(_mm_popcnt_u64(start_lanes)));
                counts.LineFeeds(p, feeds);
                counts.Unconverted(_mm_popcnt_u32(unconverted));
                counts.Invalid(_mm_popcnt_u32(invalid));
            }
            carry = inside >> 32;
            p += 32;
            continue;
        }
        // Up to the first byte that needs another rule, which never lies
        // inside a letter.
        const std::uint32_t prefix = _bzhi_u32(0xFFFFFFFF, _tzcnt_u32(bad));
        o = PackKept<kCrLf>(value, static_cast<std::uint32_t>(~inside) & prefix, feeds & prefix, o);
        if constexpr (kCount) {
            counts.Letters(static_cast<std::uint64_t>(_mm_popcnt_u32(static_cast<std::uint32_t>(start_lanes) & prefix)));
            counts.LineFeeds(p, feeds & prefix);
            counts.Unconverted(_mm_popcnt_u32(unconverted & prefix));
            counts.Invalid(_mm_popcnt_u32(invalid & prefix));
        }
        carry = 0;
        carry_well_formed = 0;
        p = step(p + _tzcnt_u32(bad), o);
    }
    if constexpr (kCount) {
        if (carry == 0 && carry_well_formed != 0) {
            CopyCarriedSequence(carry_well_formed, p, o);
        }
    }
    out = o;
    return p + _mm_popcnt_u64(carry);
}

} // namespace zererod::engine::scan

#endif
