#pragma once

// The AVX-512 kernel: the AVX2 one (byte_scan_avx2.h) 64 bytes a step, with
// mask registers and the byte compress of VBMI2 doing what shuffle tables do
// there. Only processors that report AVX512BW and AVX512VBMI2 run it.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/byte_scan.h"
#include "engine/byte_scan_avx2.h"

#ifdef ZRD_HAVE_SSE2
#include <immintrin.h>

#define ZRD_AVX512 [[gnu::target("avx512f,avx512bw,avx512vbmi2,avx2,bmi,bmi2,popcnt")]]

namespace zererod::engine::scan {

namespace avx512 {

ZRD_AVX512 inline __m512i Load(const std::uint8_t* p)
{
    return _mm512_loadu_si512(p);
}

// See avx2::Constant.
ZRD_AVX512 inline __m512i Constant(std::uint8_t byte)
{
    __m512i v = _mm512_set1_epi8(static_cast<char>(byte));
    asm("" : "+v"(v));
    return v;
}

ZRD_AVX512 inline std::uint64_t Equal(__m512i a, __m512i b)
{
    return _mm512_cmpeq_epi8_mask(a, b);
}

// Lanes where low <= x <= high, as unsigned bytes.
ZRD_AVX512 inline std::uint64_t Between(__m512i x, __m512i low, __m512i span)
{
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, low), span);
}

} // namespace avx512

// As MixedRunAvx2, 64 bytes a step: reads up to 66 bytes from a position,
// writes up to 64 bytes past what it keeps.
template <Stops kStops, class Step>
ZRD_AVX512 const std::uint8_t* MixedRunAvx512(const std::uint8_t* p, const std::uint8_t* stop,
                                             const std::uint8_t* end, std::uint8_t*& out, ScanCounts counts,
                                             const Step& step)
{
    using namespace avx512;
    constexpr bool kCount = kStops == Stops::kNonAscii;
    const __m512i amp = Constant('&');
    const __m512i lt = Constant('<');
    const __m512i lower_m = Constant('m');
    const __m512i x20 = Constant(0x20);
    const __m512i xfd = Constant(0xFD);
    const __m512i xe0 = Constant(0xE0);
    const __m512i xc2 = Constant(0xC2);
    const __m512i xef = Constant(0xEF);
    const __m512i xb9 = Constant(0xB9);
    const __m512i x01 = Constant(0x01);
    const __m512i x40 = Constant(0x40);
    const __m512i x80 = Constant(0x80);
    const __m512i x3f = Constant(0x3F);
    const __m512i x81 = Constant(0x81);
    const __m512i x5a = Constant(0x5A);
    const __m512i xbb = Constant(0xBB);
    const __m512i x03 = Constant(0x03);
    const __m512i lf = Constant('\n');
    std::uint8_t* o = out;
    std::uint64_t carry = 0;
    while (std::min(stop - p - 64, end - p - 66) >= 0) {
        const __m512i v = Load(p);
        const __m512i next = Load(p + 1);
        std::uint64_t stop_lanes = Equal(v, amp) | (Equal(v, lt) & Equal(_mm512_or_si512(next, x20), lower_m)) |
                                   Equal(_mm512_and_si512(v, xfd), xe0) | Equal(v, xc2) | Equal(v, xef);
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
            continue;
        }
        const auto first_stop = static_cast<unsigned>(_tzcnt_u64(stop_lanes));
        if (carry == 0 && p[first_stop] != 0xE0) {
            _mm512_storeu_si512(o, v);
            if constexpr (kCount) {
                counts.LineFeeds(p, Equal(v, lf) & _bzhi_u64(~0ULL, first_stop));
            }
            o += first_stop;
            p = Steps<kStops>(p + first_stop, stop, end, o, step);
            continue;
        }
        // Where a Thai letter starts and what it becomes (see ThaiLanes).
        const __m512i after_next = Load(p + 2);
        const std::uint64_t after_b9 = Equal(next, xb9);
        const __m512i y = _mm512_mask_add_epi8(after_next, after_b9, after_next, x40);
        const std::uint64_t starts = Equal(v, xe0) & Equal(_mm512_or_si512(next, x01), xb9) &
                                     Between(after_next, x80, x3f) & Between(y, x81, x5a) &
                                     ~Between(y, xbb, x03);
        const std::uint64_t inside = (starts << 1) | (starts << 2) | carry;
        const std::uint64_t bad = stop_lanes & ~starts & ~inside;
        const __m512i value = _mm512_mask_add_epi8(v, starts, y, x20);
        if (bad == 0) {
            const std::uint64_t keep = ~inside;
            _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, value));
            o += _mm_popcnt_u64(keep);
            if constexpr (kCount) {
                counts.Letters(static_cast<std::uint64_t>(_mm_popcnt_u64(starts)));
                counts.LineFeeds(p, Equal(v, lf));
            }
            // A letter starting in lane 62 or 63 ends in the next step.
            const std::uint64_t ending = starts >> 62;
            carry = ((ending << 1) | (ending << 2)) >> 2;
            p += 64;
            continue;
        }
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
        p = Steps<kStops>(p + good, stop, end, o, step);
    }
    out = o;
    return p + _mm_popcnt_u64(carry);
}

} // namespace zererod::engine::scan

#endif
