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

#include "engine/byte_scan.h"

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

ZRD_AVX2 inline __m256i Splat(std::uint8_t byte)
{
    return _mm256_set1_epi8(static_cast<char>(byte));
}

// A byte value over a vector, built once before a loop and hidden from the
// optimizer, which would otherwise build it again inside the loop, in every
// step; kept in a register or read from the stack, it costs nothing there.
ZRD_AVX2 inline __m256i Constant(std::uint8_t byte)
{
    __m256i v = Splat(byte);
    asm("" : "+x"(v));
    return v;
}

ZRD_AVX2 inline __m256i Equal(__m256i a, __m256i b)
{
    return _mm256_cmpeq_epi8(a, b);
}

ZRD_AVX2 inline std::uint32_t Lanes(__m256i mask)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(mask));
}

// Writes the lanes of `value` set in `keep`, in order, at `o`; returns the
// end of what it kept. Writes up to 32 bytes from `o`.
ZRD_AVX2 inline std::uint8_t* Pack(__m256i value, std::uint32_t keep, std::uint8_t* o)
{
    auto shuffle = [](std::uint32_t set) {
        return _mm_cvtsi64_si128(static_cast<long long>(kPackShuffles[set & 0xFF]));
    };
    const __m128i low = _mm_unpacklo_epi64(shuffle(keep), shuffle(keep >> 8));
    const __m128i high = _mm_unpacklo_epi64(shuffle(keep >> 16), shuffle(keep >> 24));
    // The second eight lanes of each half come from its upper eight bytes.
    const __m256i halves = _mm256_setr_epi64x(0, 0x0808080808080808LL, 0, 0x0808080808080808LL);
    const __m256i picks = _mm256_add_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), halves);
    const __m256i packed = _mm256_shuffle_epi8(value, picks);
    const __m128i first = _mm256_castsi256_si128(packed);
    const __m128i second = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + _mm_popcnt_u32(keep & 0xFF)), _mm_unpackhi_epi64(first, first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + _mm_popcnt_u32(keep & 0xFFFF)), second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + _mm_popcnt_u32(keep & 0xFFFFFF)),
                     _mm_unpackhi_epi64(second, second));
    return o + _mm_popcnt_u32(keep);
}

} // namespace avx2

// Converts ordinary bytes and Thai letters from `p` while at least 32 bytes
// are left before `stop` (and 34 before `end`); a byte that needs another
// rule goes to `step`, which converts that one unit and returns where it
// ended, moving `o` past what it wrote. Returns where it stopped. Reads up to
// 34 bytes from a position and writes up to 32 bytes past what it keeps.
//
// The input advances 32 bytes a step whatever it holds, so that the next
// loads never wait for this step's result: a letter that runs into the next
// step leaves its last one or two bytes there as `carry`, already written.
template <Stops kStops, class Step>
ZRD_AVX2 const std::uint8_t* MixedRunAvx2(const std::uint8_t* p, const std::uint8_t* stop,
                                         const std::uint8_t* end, std::uint8_t*& out, ScanCounts counts,
                                         const Step& step)
{
    using namespace avx2;
    constexpr bool kCount = kStops == Stops::kNonAscii;
    const __m256i amp = Constant('&');
    const __m256i lt = Constant('<');
    const __m256i lower_m = Constant('m');
    const __m256i x20 = Constant(0x20);
    const __m256i xfd = Constant(0xFD);
    const __m256i xe0 = Constant(0xE0);
    const __m256i xc2 = Constant(0xC2);
    const __m256i xef = Constant(0xEF);
    const __m256i xb9 = Constant(0xB9);
    const __m256i x01 = Constant(0x01);
    const __m256i x40 = Constant(0x40);
    const __m256i xc0 = Constant(0xC0);
    const __m256i xdb = Constant(0xDB);
    const __m256i xff = Constant(0xFF);
    const __m256i x84 = Constant(0x84);
    const __m256i xc5 = Constant(0xC5);
    const __m256i lf = Constant('\n');
    // Kept in a local: a store through a byte pointer could otherwise change
    // it as far as the compiler knows.
    std::uint8_t* o = out;
    std::uint64_t carry = 0;
    while (std::min(stop - p - 32, end - p - 34) >= 0) {
        const __m256i v = Load(p);
        const __m256i next = Load(p + 1);
        // Bytes that may start a rule: `&`, `<` before `m` or `M`, and the
        // lead bytes C2, E0, E2 (E0 with one bit more) and EF.
        const __m256i meta = _mm256_and_si256(Equal(v, lt), Equal(_mm256_or_si256(next, x20), lower_m));
        __m256i stops = _mm256_or_si256(Equal(v, amp), meta);
        stops = _mm256_or_si256(stops, Equal(_mm256_and_si256(v, xfd), xe0));
        stops = _mm256_or_si256(stops, _mm256_or_si256(Equal(v, xc2), Equal(v, xef)));
        std::uint32_t stop_lanes = Lanes(stops);
        if constexpr (kCount) {
            stop_lanes |= Lanes(v);
        }
        if ((stop_lanes | carry) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
            if constexpr (kCount) {
                counts.LineFeeds(p, Lanes(Equal(v, lf)));
            }
            o += 32;
            p += 32;
            continue;
        }
        const unsigned first_stop = _tzcnt_u32(stop_lanes);
        // One branch, not two: in Thai text the carry comes and goes at random.
        if ((carry == 0) & (p[first_stop] != 0xE0)) {
            // Ordinary bytes up to one that cannot start a letter.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
            if constexpr (kCount) {
                counts.LineFeeds(p, Lanes(Equal(v, lf)) & _bzhi_u32(0xFFFFFFFF, first_stop));
            }
            o += first_stop;
            p = Steps<kStops>(p + first_stop, stop, end, o, step);
            continue;
        }
        // Where a Thai letter starts and what it becomes (see ThaiLanes).
        const __m256i after_next = Load(p + 2);
        const __m256i after_b9 = Equal(next, xb9);
        const __m256i middle_ok = Equal(_mm256_or_si256(next, x01), xb9);
        const __m256i y = _mm256_add_epi8(after_next, _mm256_and_si256(after_b9, x40));
        const __m256i continuation = _mm256_cmpgt_epi8(xc0, after_next);
        const __m256i in_range = _mm256_cmpgt_epi8(xdb, _mm256_add_epi8(y, xff));
        const __m256i in_hole = _mm256_cmpgt_epi8(x84, _mm256_add_epi8(y, xc5));
        const __m256i starts = _mm256_andnot_si256(
            in_hole, _mm256_and_si256(_mm256_and_si256(in_range, continuation),
                                      _mm256_and_si256(middle_ok, Equal(v, xe0))));
        const std::uint64_t start_lanes = Lanes(starts);
        const std::uint64_t inside = (start_lanes << 1) | (start_lanes << 2) | carry;
        const auto bad = static_cast<std::uint32_t>(stop_lanes & ~start_lanes & ~inside);
        const __m256i value = _mm256_blendv_epi8(v, _mm256_add_epi8(y, x20), starts);
        if (bad == 0) {
            o = Pack(value, static_cast<std::uint32_t>(~inside), o);
            if constexpr (kCount) {
                counts.Letters(static_cast<std::uint64_t>(_mm_popcnt_u64(start_lanes)));
                counts.LineFeeds(p, Lanes(Equal(v, lf)));
            }
            carry = inside >> 32;
            p += 32;
            continue;
        }
        // Up to the first byte that needs another rule, which never lies
        // inside a letter.
        const std::uint32_t prefix = _bzhi_u32(0xFFFFFFFF, _tzcnt_u32(bad));
        o = Pack(value, static_cast<std::uint32_t>(~inside) & prefix, o);
        if constexpr (kCount) {
            counts.Letters(static_cast<std::uint64_t>(_mm_popcnt_u32(static_cast<std::uint32_t>(start_lanes) & prefix)));
            counts.LineFeeds(p, Lanes(Equal(v, lf)) & prefix);
        }
        carry = 0;
        p = Steps<kStops>(p + _tzcnt_u32(bad), stop, end, o, step);
    }
    out = o;
    return p + _mm_popcnt_u64(carry);
}

} // namespace zererod::engine::scan

#endif
