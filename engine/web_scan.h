#pragma once

// The web converter's bulk path: copies ASCII bytes and converts Thai letters
// until a byte that the page's structure makes special where the converter
// stands (up to three ASCII bytes, `stops`) or any other byte from 0x80 up.
// Each input byte gives at most one output byte; the kernels may write up to
// kWebScanSlack bytes past what they report.

#include <cstddef>
#include <cstdint>

#include "engine/byte_scan.h"
#include "engine/byte_scan_avx2.h"
#include "engine/byte_scan_avx512.h"
#include "engine/scan_level.h"

namespace zererod::engine::web_scan {

inline constexpr std::size_t kWebScanSlack = 128;

struct Stops {
    std::uint8_t a, b, c;
    bool controls = false; // every byte up to the space stops too
    bool Has(std::uint8_t byte) const { return byte == a || byte == b || byte == c || (controls && byte <= 0x20); }
};

// One unit at a time, with SSE2 for the ASCII runs where the machine has it.
inline const std::uint8_t* ScanPortable(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                        Stops stops, std::uint64_t& letters)
{
    std::uint8_t* o = out;
    while (p < end) {
#ifdef ZRD_HAVE_SSE2
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stops.a))),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stops.b)))),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stops.c))), v));
            if (stops.controls) {
                hit = _mm_or_si128(hit, _mm_cmplt_epi8(v, _mm_set1_epi8(0x21)));
            }
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            if (mask != 0) {
                const auto skip = static_cast<unsigned>(std::countr_zero(mask));
                p += skip;
                o += skip;
                break;
            }
            p += 16;
            o += 16;
        }
#endif
        if (p >= end) {
            break;
        }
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

#ifdef ZRD_HAVE_SSE2
ZRD_AVX2 inline __m256i Splat(int byte)
{
    return _mm256_set1_epi8(static_cast<char>(byte));
}

// 32 bytes a step, Thai letters and ASCII mixed in any way (the letter test
// of MixedRunAvx2). Stops before the last 34 bytes; the caller goes on with
// ScanPortable.
ZRD_AVX2 inline const std::uint8_t* ScanAvx2(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                           Stops stops, std::uint64_t& letters)
{
    using namespace scan::avx2;
    const __m256i sa = Splat(stops.a);
    const __m256i sb = Splat(stops.b);
    const __m256i sc = Splat(stops.c);
    // Signed: bytes from 0x80 up count as below the space, and stop anyway.
    const __m256i limit = Splat(stops.controls ? 0x21 : -128);
    std::uint8_t* o = out;
    std::uint64_t carry = 0;
    while (end - p >= 34) {
        const __m256i v = Load(p);
        const __m256i special =
            _mm256_or_si256(_mm256_or_si256(Equal(v, sa), Equal(v, sb)),
                            _mm256_or_si256(_mm256_or_si256(Equal(v, sc), _mm256_cmpgt_epi8(limit, v)), v));
        const std::uint32_t stop_lanes = Lanes(special);
        if ((stop_lanes | carry) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
            o += 32;
            p += 32;
            continue;
        }
        const unsigned first_stop = _tzcnt_u32(stop_lanes);
        if ((carry == 0) & (first_stop == 32 || p[first_stop] != 0xE0)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
            o += first_stop;
            p += first_stop;
            out = o;
            return p;
        }
        const __m256i next = Load(p + 1);
        const __m256i after_next = Load(p + 2);
        const __m256i after_b9 = Equal(next, Splat(0xB9));
        const __m256i middle_ok = Equal(_mm256_or_si256(next, Splat(0x01)), Splat(0xB9));
        const __m256i y = _mm256_add_epi8(after_next, _mm256_and_si256(after_b9, Splat(0x40)));
        const __m256i continuation = _mm256_cmpgt_epi8(Splat(0xC0), after_next);
        const __m256i in_range = _mm256_cmpgt_epi8(Splat(0xDB), _mm256_add_epi8(y, Splat(0xFF)));
        const __m256i in_hole = _mm256_cmpgt_epi8(Splat(0x84), _mm256_add_epi8(y, Splat(0xC5)));
        const __m256i starts = _mm256_andnot_si256(
            in_hole, _mm256_and_si256(_mm256_and_si256(in_range, continuation),
                                      _mm256_and_si256(middle_ok, Equal(v, Splat(0xE0)))));
        const std::uint64_t start_lanes = Lanes(starts);
        const std::uint64_t inside = (start_lanes << 1) | (start_lanes << 2) | carry;
        const auto bad = static_cast<std::uint32_t>(stop_lanes & ~start_lanes & ~inside);
        const __m256i value = _mm256_blendv_epi8(v, _mm256_add_epi8(y, Splat(0x20)), starts);
        if (bad == 0) {
            o = Pack(value, static_cast<std::uint32_t>(~inside), o);
            letters += static_cast<std::uint64_t>(_mm_popcnt_u64(start_lanes));
            carry = inside >> 32;
            p += 32;
            continue;
        }
        const std::uint32_t prefix = _bzhi_u32(0xFFFFFFFF, _tzcnt_u32(bad));
        o = Pack(value, static_cast<std::uint32_t>(~inside) & prefix, o);
        letters += static_cast<std::uint64_t>(_mm_popcnt_u32(static_cast<std::uint32_t>(start_lanes) & prefix));
        out = o;
        return p + _tzcnt_u32(bad);
    }
    out = o;
    return p + _mm_popcnt_u64(carry);
}
// The same 64 bytes a step, with the Thai table and byte compress of the
// AVX-512 kernel. Stops before the last 66 bytes.
ZRD_AVX512 inline const std::uint8_t* ScanAvx512(const std::uint8_t* p, const std::uint8_t* end,
                                               std::uint8_t*& out, Stops stops, std::uint64_t& letters)
{
    using namespace scan::avx512;
    const Vectors& k = kVectors;
    const __m512i sa = _mm512_set1_epi8(static_cast<char>(stops.a));
    const __m512i sb = _mm512_set1_epi8(static_cast<char>(stops.b));
    const __m512i sc = _mm512_set1_epi8(static_cast<char>(stops.c));
    // Signed: bytes from 0x80 up count as below the space, and stop anyway.
    const __m512i limit = _mm512_set1_epi8(static_cast<char>(stops.controls ? 0x21 : -128));
    std::uint8_t* o = out;
    std::uint64_t carry = 0;
    while (end - p >= 66) {
        const __m512i v = Load(p);
        const std::uint64_t stop_lanes = Equal(v, sa) | Equal(v, sb) | Equal(v, sc) | _mm512_movepi8_mask(v) |
                                         _mm512_cmplt_epi8_mask(v, limit);
        if ((stop_lanes | carry) == 0) {
            _mm512_storeu_si512(o, v);
            o += 64;
            p += 64;
            continue;
        }
        const auto first_stop = static_cast<unsigned>(_tzcnt_u64(stop_lanes));
        if ((carry == 0) & (first_stop == 64 || p[first_stop] != 0xE0)) {
            _mm512_storeu_si512(o, v);
            o += first_stop;
            p += first_stop;
            out = o;
            return p;
        }
        const __m512i next = Load(p + 1);
        const __m512i after_next = Load(p + 2);
        const __mmask64 last_ok = Between(after_next, Load(k.x80), Load(k.x3f));
        const __mmask64 e0 = Equal(v, Load(k.xe0));
        const __m512i thai = _mm512_permutex2var_epi8(
            Load(k.thai_low), Merge(after_next, _mm512_slli_epi16(next, 6), Load(k.x3f)), Load(k.thai_high));
        __mmask64 starts = _mm512_mask_test_epi8_mask(_kand_mask64(last_ok, e0), thai, thai);
        starts = _mm512_mask_cmpeq_epi8_mask(starts, _mm512_or_si512(next, Load(k.x01)), Load(k.xb9));
        const __m512i value = _mm512_mask_mov_epi8(v, starts, thai);
        const std::uint64_t start_lanes = starts;
        const std::uint64_t inside = (start_lanes << 1) | (start_lanes << 2) | carry;
        const std::uint64_t bad = stop_lanes & ~start_lanes & ~inside;
        if (bad == 0) {
            const std::uint64_t keep = ~inside;
            _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, value));
            o += _mm_popcnt_u64(keep);
            letters += static_cast<std::uint64_t>(_mm_popcnt_u64(start_lanes));
            // A letter that starts in lane 62 or 63 ends in the next step.
            const std::uint64_t ending = start_lanes >> 62;
            carry = ((ending << 1) | (ending << 2)) >> 2;
            p += 64;
            continue;
        }
        const auto good = static_cast<unsigned>(_tzcnt_u64(bad));
        const std::uint64_t keep = ~inside & _bzhi_u64(~0ULL, good);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, value));
        o += _mm_popcnt_u64(keep);
        letters += static_cast<std::uint64_t>(_mm_popcnt_u64(start_lanes & _bzhi_u64(~0ULL, good)));
        out = o;
        return p + good;
    }
    out = o;
    return p + _mm_popcnt_u64(carry);
}
#endif

// The widest kernel `level` allows, then the narrower ones for the rest.
inline const std::uint8_t* Scan(ScanLevel level, const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& o,
                                Stops stops, std::uint64_t& letters)
{
#ifdef ZRD_HAVE_SSE2
    if (level >= ScanLevel::kAvx512) {
        p = ScanAvx512(p, end, o, stops, letters);
    }
    if (level >= ScanLevel::kAvx2 && p < end && (*p < 0x80 ? !stops.Has(*p) : *p == 0xE0)) {
        p = ScanAvx2(p, end, o, stops, letters);
    }
#else
    (void)level;
#endif
    return ScanPortable(p, end, o, stops, letters);
}

} // namespace zererod::engine::web_scan
