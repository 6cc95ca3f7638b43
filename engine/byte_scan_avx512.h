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
#include <initializer_list>

#include "engine/byte_scan.h"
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

ZRD_AVX512 inline __m512i Load(const std::uint8_t* p)
{
    return _mm512_loadu_si512(p);
}

// A value built once before a loop and hidden from the optimizer, which would
// otherwise build it again inside the loop, in every step.
ZRD_AVX512 inline __m512i Hidden(__m512i v)
{
    asm("" : "+v"(v));
    return v;
}

ZRD_AVX512 inline __m512i Constant(std::uint8_t byte)
{
    return Hidden(_mm512_set1_epi8(static_cast<char>(byte)));
}

// A 16-byte table in each quarter of a vector, for byte shuffles.
ZRD_AVX512 inline __m512i Table16(std::initializer_list<std::uint8_t> bytes)
{
    alignas(64) std::uint8_t table[64] = {};
    for (int quarter = 0; quarter < 4; ++quarter) {
        std::copy(bytes.begin(), bytes.end(), table + 16 * quarter);
    }
    return Hidden(_mm512_load_si512(table));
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

} // namespace avx512

// Converts ordinary bytes and converted sequences from `p`, 64 bytes a step,
// as MixedRunAvx2 does with Thai letters: a byte that needs another rule
// goes to `step`. Reads up to 66 bytes from a position, writes up to 64
// bytes past what it keeps.
template <Stops kStops, class Step>
ZRD_AVX512 const std::uint8_t* MixedRunAvx512(const std::uint8_t* p, const std::uint8_t* stop,
                                             const std::uint8_t* end, std::uint8_t*& out, ScanCounts counts,
                                             const Step& step)
{
    using namespace avx512;
    constexpr bool kCount = kStops == Stops::kNonAscii;
    // `&`, C2, E0, E2 and EF by a table lookup on each half of the byte:
    // the two tables share a bit only for those bytes.
    const __m512i high_table = Table16({0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x0C, 0});
    const __m512i low_table = Table16({0x04, 0, 0x06, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x08});
    const __m512i thai_low = Hidden(_mm512_load_si512(kTables.thai.data()));
    const __m512i thai_high = Hidden(_mm512_load_si512(kTables.thai.data() + 64));
    const __m512i symbols_low = Hidden(_mm512_load_si512(kTables.symbols.data()));
    const __m512i symbols_high = Hidden(_mm512_load_si512(kTables.symbols.data() + 64));
    const __m512i controls = Hidden(_mm512_load_si512(kTables.controls.data()));
    const __m512i x0f = Constant(0x0F);
    const __m512i x3f = Constant(0x3F);
    const __m512i x80 = Constant(0x80);
    const __m512i lt = Constant('<');
    const __m512i lower_m = Constant('m');
    const __m512i x20 = Constant(0x20);
    const __m512i x01 = Constant(0x01);
    const __m512i xc2 = Constant(0xC2);
    const __m512i xe0 = Constant(0xE0);
    const __m512i xe2 = Constant(0xE2);
    const __m512i xef = Constant(0xEF);
    const __m512i xa3 = Constant(0xA3);
    const __m512i xb9 = Constant(0xB9);
    const __m512i lf = Constant('\n');
    std::uint8_t* o = out;
    std::uint64_t carry = 0; // lanes of this step that end a sequence already written
    // Bytes left for whole steps; kept up to date rather than worked out
    // again from `p` in each step.
    std::ptrdiff_t room = std::min(stop - p - 64, end - p - 66);
    while (room >= 0) {
        const __m512i v = Load(p);
        const __m512i next = Load(p + 1);
        const __m512i high = _mm512_shuffle_epi8(high_table, _mm512_and_si512(_mm512_srli_epi16(v, 4), x0f));
        const __m512i low = _mm512_shuffle_epi8(low_table, _mm512_and_si512(v, x0f));
        // Masks are combined in mask registers: moving each to a general
        // register costs more than the work on it.
        std::uint64_t stop_lanes = _kor_mask64(
            _mm512_test_epi8_mask(high, low),
            _mm512_mask_cmpeq_epi8_mask(Equal(v, lt), _mm512_or_si512(next, x20), lower_m));
        if constexpr (kCount) {
            stop_lanes |= _mm512_movepi8_mask(v);
        }
        if ((stop_lanes | carry) == 0) {
            _mm512_storeu_si512(o, v);
            if constexpr (kCount) {
                counts.LineFeeds(p, Equal(v, lf));
            }
            o += 64;
            p += 64;
            room -= 64;
            continue;
        }
        const auto first_stop = static_cast<unsigned>(_tzcnt_u64(stop_lanes));
        // One branch, not two: in Thai text the carry comes and goes at random.
        if ((carry == 0) & (p[first_stop] < 0xC2)) {
            // Ordinary bytes up to one that cannot start a sequence.
            _mm512_storeu_si512(o, v);
            if constexpr (kCount) {
                counts.LineFeeds(p, Equal(v, lf) & _bzhi_u64(~0ULL, first_stop));
            }
            o += first_stop;
            const std::uint8_t* from = p;
            p = Steps<kStops>(p + first_stop, stop, end, o, step);
            room -= p - from;
            continue;
        }
        // Where a converted sequence starts, and the byte it becomes. Its
        // other bytes are 80..BF, which start nothing, so no two overlap.
        const __m512i after_next = Load(p + 2);
        const __mmask64 last_ok = Between(after_next, x80, x3f);
        // E0 B8 xx and E0 B9 xx: bit 6 of the index is the middle byte's bit 0.
        const __m512i thai = _mm512_permutex2var_epi8(
            thai_low, Merge(after_next, _mm512_slli_epi16(next, 6), x3f), thai_high);
        __mmask64 thai_starts = _mm512_mask_test_epi8_mask(last_ok, thai, thai);
        thai_starts = _mm512_mask_cmpeq_epi8_mask(thai_starts, v, xe0);
        thai_starts = _mm512_mask_cmpeq_epi8_mask(thai_starts, _mm512_or_si512(next, x01), xb9);
        // E2 80 xx and EF A3 xx: bit 0 of the lead byte tells them apart.
        const __m512i symbol = _mm512_permutex2var_epi8(
            symbols_low, Merge(after_next, _mm512_slli_epi16(v, 6), x3f), symbols_high);
        const __mmask64 symbol_ok = _mm512_mask_test_epi8_mask(last_ok, symbol, symbol);
        const __mmask64 symbol_starts =
            _kor_mask64(_mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(symbol_ok, v, xe2), next, x80),
                        _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(symbol_ok, v, xef), next, xa3));
        // C2 xx.
        const __m512i control = _mm512_permutexvar_epi8(next, controls);
        __mmask64 control_starts = _mm512_mask_test_epi8_mask(Equal(v, xc2), control, control);
        control_starts = _mm512_mask_cmple_epu8_mask(control_starts, _mm512_sub_epi8(next, x80), x3f);

        const std::uint64_t long_starts = _kor_mask64(thai_starts, symbol_starts);
        const std::uint64_t starts = long_starts | control_starts;
        const std::uint64_t inside = (long_starts << 1) | (long_starts << 2) | (control_starts << 1) | carry;
        const std::uint64_t bad = stop_lanes & ~starts & ~inside;
        __m512i value = _mm512_mask_mov_epi8(v, thai_starts, thai);
        value = _mm512_mask_mov_epi8(value, symbol_starts, symbol);
        value = _mm512_mask_mov_epi8(value, control_starts, control);
        if (bad == 0) {
            const std::uint64_t keep = ~inside;
            _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, value));
            o += _mm_popcnt_u64(keep);
            if constexpr (kCount) {
                counts.Letters(static_cast<std::uint64_t>(_mm_popcnt_u64(starts)));
                counts.LineFeeds(p, Equal(v, lf));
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
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, value));
        o += _mm_popcnt_u64(keep);
        if constexpr (kCount) {
            counts.Letters(static_cast<std::uint64_t>(_mm_popcnt_u64(starts & prefix)));
            counts.LineFeeds(p, Equal(v, lf) & prefix);
        }
        carry = 0;
        const std::uint8_t* from = p;
        p = Steps<kStops>(p + good, stop, end, o, step);
        room -= p - from;
    }
    out = o;
    return p + _mm_popcnt_u64(carry);
}

} // namespace zererod::engine::scan

#endif
