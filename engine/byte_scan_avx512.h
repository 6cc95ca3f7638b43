#pragma once

// The AVX-512 kernel: ordinary bytes and every converted sequence (Thai
// letters, punctuation, the C1 controls, no-break space, the private-use
// letters), mixed in any way, 64 bytes a step. Mask registers mark the lanes,
// byte permutes look the sequences up in the code page's own tables, and the
// byte compress of VBMI2 drops the bytes a sequence consumes. Only processors
// that report AVX512BW, VBMI and VBMI2 run it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "engine/byte_scan.h"
#include "engine/read_ahead.h"
#include "engine/thai_code_page.h"

#ifdef ZRD_HAVE_SSE2
#include <immintrin.h>

#define ZRD_AVX512 [[gnu::target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt")]]

namespace zererod::engine::scan {

namespace avx512 {

// The converted sequences by lead byte and last byte (80..BF, taken as its low
// six bits), from the same tables as MatchSequence: 0 where nothing is
// converted. Three-byte sequences come in pairs of 64 that one two-table
// permute serves, told apart by bit 6 of the index.
struct SequenceTables {
    std::array<std::uint8_t, 128> thai{};       // E0 B8 xx, then E0 B9 xx
    std::array<std::uint8_t, 128> symbols{};    // E2 80 xx, then EF A3 xx
    std::array<std::uint8_t, 64> controls{};    // C2 xx
};
constexpr SequenceTables MakeSequenceTables()
{
    using engine::detail::kSequences;
    SequenceTables tables{};
    for (int k = 0; k < 64; ++k) {
        tables.thai[k] = kSequences.e0_b8[0x80 + k];
        tables.thai[64 + k] = kSequences.e0_b9[0x80 + k];
        tables.symbols[k] = kSequences.e2_80[0x80 + k];
        tables.symbols[64 + k] = kSequences.ef_a3[0x80 + k];
        tables.controls[k] = kSequences.c2[0x80 + k];
    }
    return tables;
}
alignas(64) inline constexpr SequenceTables kTables = MakeSequenceTables();

// Everything the kernel compares with or looks up, kept in memory: the kernel
// takes each as an operand straight from there. Held in registers instead,
// they would all have to be saved and restored around every call to the
// kernel's `step`, which costs more than the loads.
struct alignas(64) Row {
    std::uint8_t bytes[64];
};
struct Vectors {
    Row nibble_high, nibble_low; // C2, E0, E2, EF: the two nibble tables share a bit only for those
    Row thai_low, thai_high, symbols_low, symbols_high, controls;
    Row x0f, x3f, x80, x20, x01, lt, lower_m, amp, semicolon, xc2, xe0, xe2, xef, xa3, xb9, lf;
    Row x1d, x04, xed, xf0, xf4, x8f, x90, x9f, xa0; // for well-formed UTF-8
};
constexpr Row Splat(std::uint8_t byte)
{
    Row row{};
    for (auto& b : row.bytes) {
        b = byte;
    }
    return row;
}
constexpr Row Nibbles(std::initializer_list<std::uint8_t> sixteen)
{
    Row row{};
    for (int quarter = 0; quarter < 4; ++quarter) {
        int i = 0;
        for (const std::uint8_t b : sixteen) {
            row.bytes[16 * quarter + i++] = b;
        }
    }
    return row;
}
constexpr Row Slice(const std::uint8_t* from)
{
    Row row{};
    for (int i = 0; i < 64; ++i) {
        row.bytes[i] = from[i];
    }
    return row;
}
constexpr Vectors MakeVectors()
{
    return {
        Nibbles({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x0C, 0}),
        Nibbles({0x04, 0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}),
        Slice(kTables.thai.data()), Slice(kTables.thai.data() + 64),
        Slice(kTables.symbols.data()), Slice(kTables.symbols.data() + 64), Slice(kTables.controls.data()),
        Splat(0x0F), Splat(0x3F), Splat(0x80), Splat(0x20), Splat(0x01), Splat('<'), Splat('m'), Splat('&'), Splat(';'),
        Splat(0xC2), Splat(0xE0), Splat(0xE2), Splat(0xEF), Splat(0xA3), Splat(0xB9), Splat('\n'),
        Splat(0x1D), Splat(0x04), Splat(0xED), Splat(0xF0), Splat(0xF4), Splat(0x8F), Splat(0x90), Splat(0x9F), Splat(0xA0),
    };
}
alignas(64) inline constexpr Vectors kVectors = MakeVectors();

ZRD_AVX512 inline __m512i Load(const std::uint8_t* p)
{
    return _mm512_loadu_si512(p);
}

ZRD_AVX512 inline __m512i Load(const Row& row)
{
    return _mm512_load_si512(row.bytes);
}

ZRD_AVX512 inline std::uint64_t Equal(__m512i a, __m512i b)
{
    return _mm512_cmpeq_epi8_mask(a, b);
}

// Lanes where low <= x <= low + span, as unsigned bytes.
ZRD_AVX512 inline std::uint64_t Between(__m512i x, __m512i low, __m512i span)
{
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, low), span);
}

// Bits 0..5 from `low`, bits 6..7 from `high`.
ZRD_AVX512 inline __m512i Merge(__m512i low, __m512i high, __m512i low_bits)
{
    return _mm512_ternarylogic_epi32(low_bits, low, high, 0xCA); // low_bits ? low : high
}

// The lanes where a well-formed UTF-8 sequence starts, by the bytes after
// the lead it takes: `one` all of them, `two` those of three bytes or four,
// `three` those of four. `v` holds the bytes, `n1` to `n3` the bytes one to
// three places on.
struct WellFormedStarts {
    std::uint64_t one, two, three;
};
ZRD_AVX512 inline WellFormedStarts FindWellFormed(const Vectors& k, __m512i v, __m512i n1, __m512i n2, __m512i n3)
{
    // The second byte is a continuation byte, in the narrower range that
    // E0, ED, F0 and F4 allow.
    const std::uint64_t narrow =
        _kor_mask64(_kor_mask64(_mm512_mask_cmplt_epu8_mask(Equal(v, Load(k.xe0)), n1, Load(k.xa0)),
                                _mm512_mask_cmpgt_epu8_mask(Equal(v, Load(k.xed)), n1, Load(k.x9f))),
                    _kor_mask64(_mm512_mask_cmplt_epu8_mask(Equal(v, Load(k.xf0)), n1, Load(k.x90)),
                                _mm512_mask_cmpgt_epu8_mask(Equal(v, Load(k.xf4)), n1, Load(k.x8f))));
    const std::uint64_t second = Between(n1, Load(k.x80), Load(k.x3f)) & ~narrow;
    const std::uint64_t third = second & Between(n2, Load(k.x80), Load(k.x3f));
    const std::uint64_t fourth = third & Between(n3, Load(k.x80), Load(k.x3f));
    const std::uint64_t two = Between(v, Load(k.xc2), Load(k.x1d)) & second;  // C2..DF
    const std::uint64_t three = Between(v, Load(k.xe0), Load(k.x0f)) & third; // E0..EF
    const std::uint64_t four = Between(v, Load(k.xf0), Load(k.x04)) & fourth; // F0..F4
    return {two | three | four, three | four, four};
}

// Sixteen-bit pairs of a CR and each of 32 bytes; the byte compress then
// keeps the CRs before line feeds and drops the others, so each line feed
// goes out as CR LF. Writes 64 bytes from `o`; returns the end of the bytes.
ZRD_AVX512 inline std::uint8_t* ExpandHalf(__m256i half, std::uint8_t* o)
{
    const __m512i pairs =
        _mm512_or_si512(_mm512_slli_epi16(_mm512_cvtepu8_epi16(half), 8), _mm512_set1_epi16(kCarriageReturn));
    const std::uint64_t keep =
        0xAAAAAAAAAAAAAAAAULL | (_mm512_cmpeq_epi8_mask(pairs, _mm512_set1_epi8(static_cast<char>(kLineFeed))) >> 1);
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, pairs));
    return o + _mm_popcnt_u64(keep);
}

// Writes `value` at `o` with each line feed as CR LF when `kCrLf`, or as it
// is. Returns the end of its 64 bytes. The expansion costs less than a
// branch on whether there are line feeds, which text has every few vectors.
template <bool kCrLf>
ZRD_AVX512 inline std::uint8_t* StoreMaybeExpanded(std::uint8_t* o, __m512i value)
{
    if constexpr (kCrLf) {
        // The zero-masked extracts: the plain ones warn in GCC's header.
        const __m256i low = _mm512_maskz_extracti64x4_epi64(0xFF, value, 0);
        const __m256i high = _mm512_maskz_extracti64x4_epi64(0xFF, value, 1);
        return ExpandHalf(high, ExpandHalf(low, o));
    }
    _mm512_storeu_si512(o, value);
    return o + 64;
}

// The same where line feeds are rare (steps with converted sequences):
// `feeds` says whether `value` holds any.
template <bool kCrLf>
ZRD_AVX512 inline void StoreExpandedIfAny(std::uint8_t* o, __m512i value, std::uint64_t feeds)
{
    if (kCrLf && feeds != 0) {
        StoreMaybeExpanded<true>(o, value);
    } else {
        _mm512_storeu_si512(o, value);
    }
}

} // namespace avx512

// How far past a position the kernel reads.
inline constexpr std::ptrdiff_t kReachAvx512 = 9 + 64;

// Converts ordinary bytes and converted sequences from `p`, 64 bytes a step,
// as MixedRunAvx2 does with Thai letters: a byte that needs another rule
// goes to `step`. Every other byte from 0x80 up is copied as it is, and when
// counting, counted as the step would: part of a well-formed sequence left
// unconverted or not UTF-8 at all (a sequence left unconverted still goes to
// `step` while its place is to be noted). Writes up to 64 bytes past what it keeps; with `kCrLf`,
// which writes each line feed as CR LF, up to 128.

template <Stops kStops, bool kCrLf, class Step>
ZRD_AVX512 const std::uint8_t* MixedRunAvx512(const std::uint8_t* p, const std::uint8_t* stop,
                                             const std::uint8_t* end, std::uint8_t*& out, ScanCounts counts,
                                             const Step& step)
{
    using namespace avx512;
    constexpr bool kCount = kStops == Stops::kNonAscii;
    const Vectors& k = *scan::InMemory(kVectors);
    std::uint8_t* o = out;
    std::uint64_t carry = 0; // lanes of this step that end a sequence already written
    std::uint64_t carry_well_formed = 0; // lanes of this step that end a well-formed sequence (when counting)
    // Bytes left for whole steps; kept up to date rather than worked out
    // again from `p` in each step.
    std::ptrdiff_t room = std::min(stop - p - 64, end - p - kReachAvx512);
    while (room >= 0) {
        ReadAhead(p);
        const __m512i v = Load(p);
        const __m512i next = Load(p + 1);
        const __m512i high = _mm512_shuffle_epi8(Load(k.nibble_high), _mm512_and_si512(_mm512_srli_epi16(v, 4), Load(k.x0f)));
        const __m512i low = _mm512_shuffle_epi8(Load(k.nibble_low), _mm512_and_si512(v, Load(k.x0f)));
        // Masks are combined in mask registers: moving each to a general
        // register costs more than the work on it. A `<` needs a look only
        // where `meta` and a blank could follow, as in the declaration.
        const __mmask64 leads = _mm512_test_epi8_mask(high, low);
        std::uint64_t stop_lanes = _kor_mask64(
            leads,
            _mm512_mask_cmpeq_epi8_mask(
                _mm512_mask_cmpeq_epi8_mask(Equal(v, Load(k.lt)), _mm512_or_si512(next, Load(k.x20)), Load(k.lower_m)),
                Load(p + 5), Load(k.x20)));
        // An `&` only where a `;` follows within eight bytes, as a name
        // needs: in markup most `&` have one, and runs of them rarely do.
        if (const std::uint64_t amps = Equal(v, Load(k.amp)); amps != 0) {
            const std::uint64_t semicolons = Equal(next, Load(k.semicolon)); // bytes 1..64 after p
            const std::uint64_t further = Equal(Load(p + 9), Load(k.semicolon)) >> 56; // bytes 65..72
            stop_lanes |= amps & SemicolonWithinEight(semicolons, further);
        }
        if constexpr (kCount) {
            stop_lanes |= _mm512_movepi8_mask(v);
        }
        std::uint64_t feeds = 0;
        if constexpr (kCount || kCrLf) {
            feeds = Equal(v, Load(k.lf));
        }
        if ((stop_lanes | carry) == 0) {
            o = StoreMaybeExpanded<kCrLf>(o, v);
            if constexpr (kCount) {
                counts.LineFeeds(p, feeds);
            }
            p += 64;
            room -= 64;
            continue;
        }
        const auto first_stop = static_cast<unsigned>(_tzcnt_u64(stop_lanes));
        // One branch, not two: in Thai text the carry comes and goes at random.
        if ((carry == 0) & (p[first_stop] < 0x80)) {
            // Ordinary bytes up to one that cannot start a sequence.
            const std::uint64_t kept_feeds = feeds & _bzhi_u64(~0ULL, first_stop);
            StoreMaybeExpanded<kCrLf>(o, v);
            if constexpr (kCount) {
                counts.LineFeeds(p, kept_feeds);
            }
            o += first_stop + (kCrLf ? _mm_popcnt_u64(kept_feeds) : 0);
            const std::uint8_t* from = p;
            p = step(p + first_stop, o);
            room -= p - from;
            continue;
        }
        // Where a converted sequence starts, and the byte it becomes. Its
        // other bytes are 80..BF, which start nothing, so no two overlap.
        const __m512i after_next = Load(p + 2);
        const __mmask64 last_ok = Between(after_next, Load(k.x80), Load(k.x3f));
        // E0 B8 xx and E0 B9 xx: bit 6 of the index is the middle byte's bit 0.
        const __mmask64 e0 = Equal(v, Load(k.xe0));
        const __m512i thai = _mm512_permutex2var_epi8(
            Load(k.thai_low), Merge(after_next, _mm512_slli_epi16(next, 6), Load(k.x3f)), Load(k.thai_high));
        __mmask64 thai_starts = _mm512_mask_test_epi8_mask(_kand_mask64(last_ok, e0), thai, thai);
        thai_starts = _mm512_mask_cmpeq_epi8_mask(thai_starts, _mm512_or_si512(next, Load(k.x01)), Load(k.xb9));
        __m512i value = _mm512_mask_mov_epi8(v, thai_starts, thai);
        __mmask64 symbol_starts = 0;
        __mmask64 control_starts = 0;
        // Thai text has little else; look for the rest only where it is.
        if (_kandn_mask64(e0, leads) != 0) {
            // E2 80 xx and EF A3 xx: bit 0 of the lead byte tells them apart.
            const __m512i symbol = _mm512_permutex2var_epi8(
                Load(k.symbols_low), Merge(after_next, _mm512_slli_epi16(v, 6), Load(k.x3f)), Load(k.symbols_high));
            const __mmask64 symbol_ok = _mm512_mask_test_epi8_mask(last_ok, symbol, symbol);
            symbol_starts = _kor_mask64(
                _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(symbol_ok, v, Load(k.xe2)), next, Load(k.x80)),
                _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(symbol_ok, v, Load(k.xef)), next, Load(k.xa3)));
            // C2 xx. (The two-table permute over one table: the one-table
            // form has a header that warns on every use.)
            const __m512i control = _mm512_permutex2var_epi8(Load(k.controls), next, Load(k.controls));
            control_starts = _mm512_mask_test_epi8_mask(Equal(v, Load(k.xc2)), control, control);
            control_starts = _mm512_mask_cmple_epu8_mask(control_starts, _mm512_sub_epi8(next, Load(k.x80)), Load(k.x3f));
            value = _mm512_mask_mov_epi8(value, symbol_starts, symbol);
            value = _mm512_mask_mov_epi8(value, control_starts, control);
        }

        const std::uint64_t long_starts = _kor_mask64(thai_starts, symbol_starts);
        const std::uint64_t starts = long_starts | control_starts;
        const std::uint64_t inside = (long_starts << 1) | (long_starts << 2) | (control_starts << 1) | carry;
        std::uint64_t bad = stop_lanes & ~starts & ~inside;
        // From 0x80 up, what no sequence here converts is copied as it is.
        // Thai text has none of them; look only where there are.
        const std::uint64_t other_high = _mm512_movepi8_mask(v) & ~starts & ~inside;
        std::uint64_t unconverted = 0;
        std::uint64_t invalid = 0;
        if constexpr (kCount) {
            if (other_high == 0) {
                carry_well_formed = 0;
            } else {
                const WellFormedStarts well_formed = FindWellFormed(k, v, next, after_next, Load(p + 3));
                const std::uint64_t covered =
                    (well_formed.one << 1) | (well_formed.two << 2) | (well_formed.three << 3) | carry_well_formed;
                unconverted = well_formed.one & ~starts;
                invalid = other_high & ~well_formed.one & ~covered;
                carry_well_formed = (well_formed.one >> 63) | (well_formed.two >> 62) | (well_formed.three >> 61);
                std::uint64_t copied = other_high;
                if (counts.stats->first_unconverted.size() < TranscodeStats::kMaxPositions) {
                    copied &= ~unconverted;
                }
                bad &= ~copied;
            }
        } else {
            bad &= ~other_high;
        }
        if (bad == 0) {
            const std::uint64_t keep = ~inside;
            StoreExpandedIfAny<kCrLf>(o, _mm512_maskz_compress_epi8(keep, value), feeds);
            o += _mm_popcnt_u64(keep) + (kCrLf ? _mm_popcnt_u64(feeds) : 0);
            if constexpr (kCount) {
                counts.Letters(static_cast<std::uint64_t>(_mm_popcnt_u64(starts)));
                counts.LineFeeds(p, feeds);
                counts.Unconverted(static_cast<std::uint64_t>(_mm_popcnt_u64(unconverted)));
                counts.Invalid(static_cast<std::uint64_t>(_mm_popcnt_u64(invalid)));
            }
            // A sequence that starts in lane 62 or 63 ends in the next step.
            const std::uint64_t ending = long_starts >> 62;
            carry = (((ending << 1) | (ending << 2)) >> 2) | (control_starts >> 63);
            p += 64;
            room -= 64;
            continue;
        }
        // Up to the first byte that needs another rule, which never lies
        // inside a sequence.
        const auto good = static_cast<unsigned>(_tzcnt_u64(bad));
        const std::uint64_t prefix = _bzhi_u64(~0ULL, good);
        const std::uint64_t keep = ~inside & prefix;
        const std::uint64_t kept_feeds = feeds & prefix;
        StoreExpandedIfAny<kCrLf>(o, _mm512_maskz_compress_epi8(keep, value), kept_feeds);
        o += _mm_popcnt_u64(keep) + (kCrLf ? _mm_popcnt_u64(kept_feeds) : 0);
        if constexpr (kCount) {
            counts.Letters(static_cast<std::uint64_t>(_mm_popcnt_u64(starts & prefix)));
            counts.LineFeeds(p, kept_feeds);
            counts.Unconverted(static_cast<std::uint64_t>(_mm_popcnt_u64(unconverted & prefix)));
            counts.Invalid(static_cast<std::uint64_t>(_mm_popcnt_u64(invalid & prefix)));
        }
        carry = 0;
        carry_well_formed = 0;
        const std::uint8_t* from = p;
        p = step(p + good, o);
        room -= p - from;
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
