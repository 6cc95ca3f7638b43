// The AVX2 level (with BMI1, BMI2 and POPCNT): ordinary bytes and Thai letters
// mixed, 32 bytes a step; line feeds expanded and stops found 32 bytes a step.
// Compiled for the baseline; the functions that use AVX2 carry the target.

#include "engine/levels/kernels.h"

#if defined(__SSE2__) || defined(_M_X64)

#include <cstring>
#include <immintrin.h>

#include "engine/levels/stream_convert.h"

namespace zererod::engine::levels {

namespace {

using scalar::kCr;
using scalar::kEndOfText;
using scalar::kLf;

}

namespace avx2 {

ZRD_AVX2 std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    const std::uint8_t* const end = from + size;
    std::uint8_t* o = to;
    const __m256i cr = _mm256_set1_epi8(static_cast<char>(kCr));
    const __m256i lf = _mm256_set1_epi8(static_cast<char>(kLf));
    // Each step reads up to 63 bytes ahead.
    while (end - from >= 64) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        auto feeds = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
        if (feeds == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
            o += 32;
        } else if (feeds == 0xFFFFFFFF) {
            // Byte interleaving works within 16-byte halves; put the halves
            // back in order.
            const __m256i low = _mm256_unpacklo_epi8(cr, v);
            const __m256i high = _mm256_unpackhi_epi8(cr, v);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(low, high, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(low, high, 0x31));
            o += 64;
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
            while (feeds != 0) {
                const unsigned at = _tzcnt_u32(feeds);
                feeds = _blsr_u32(feeds);
                o[at] = kCr;
                ++o;
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + at),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at)));
            }
            o += 32;
        }
        from += 32;
    }
    return static_cast<std::size_t>(o - to) + sse2::ExpandLineFeeds(from, static_cast<std::size_t>(end - from), o);
}

// Text in CR LF is half carriage returns: the other bytes of 32 are packed
// by byte shuffles, with no branch per line. The stores trail the loads, so
// they overwrite only bytes already read.
ZRD_AVX2 std::size_t RemoveCarriageReturns(std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    auto* first = static_cast<std::uint8_t*>(std::memchr(data, kCr, size));
    if (first == nullptr) {
        return size;
    }
    std::uint8_t* to = first;
    const std::uint8_t* from = first;
    const std::uint8_t* const end = data + size;
    const __m256i cr = _mm256_set1_epi8(static_cast<char>(kCr));
    while (end - from >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const auto keep = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
        if (keep == 0xFFFFFFFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
            to += 32;
        } else {
            to = scan::avx2::Pack(v, keep, to);
        }
        from += 32;
    }
    return static_cast<std::size_t>(scalar::Compact(to, from, end) - data);
}

ZRD_AVX2 const std::uint8_t* FindCarriageReturnOrEndOfText(const std::uint8_t* from, const std::uint8_t* end)
{
    const __m256i cr = _mm256_set1_epi8(static_cast<char>(kCr));
    const __m256i stop = _mm256_set1_epi8(static_cast<char>(kEndOfText));
    for (; end - from >= 32; from += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, stop));
        if (const auto hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit))) {
            return from + _tzcnt_u32(hits);
        }
    }
    return sse2::FindCarriageReturnOrEndOfText(from, end);
}

} // namespace avx2

const Kernels kAvx2 = {
    ScanLevel::kAvx2,
    stream::Convert<ScanLevel::kAvx2>,
    avx2::RemoveCarriageReturns,
    avx2::ExpandLineFeeds,
    avx2::FindCarriageReturnOrEndOfText,
    sse2::CountLineFeeds,
    sse2::FindMetaOpening,
    stream::ConvertCrLf<ScanLevel::kAvx2>,
};

} // namespace zererod::engine::levels

#endif
