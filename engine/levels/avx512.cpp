// The AVX-512 level (AVX512F, BW, VBMI, VBMI2): every converted sequence too,
// 64 bytes a step; line feeds expanded with no branch per line feed.
// Compiled for the baseline; the functions that use AVX-512 carry the target.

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

using scan::avx512::ExpandHalf;

ZRD_AVX512 std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    const std::uint8_t* const end = from + size;
    std::uint8_t* o = to;
    while (end - from >= 64) {
        o = ExpandHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), o);
        o = ExpandHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)), o);
        from += 64;
    }
    return static_cast<std::size_t>(o - to) + avx2::ExpandLineFeeds(from, static_cast<std::size_t>(end - from), o);
}

// Text in CR LF is half carriage returns: the byte compress drops them from
// 64 bytes at a time with no branch per line. The store trails the load, so
// it overwrites only bytes already read.
ZRD_AVX512 std::size_t RemoveCarriageReturns(std::uint8_t* data, std::size_t size)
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
    const __m512i cr = _mm512_set1_epi8(static_cast<char>(kCr));
    while (end - from >= 64) {
        const __m512i v = _mm512_loadu_si512(from);
        const std::uint64_t keep = ~_mm512_cmpeq_epi8_mask(v, cr);
        _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(keep, v));
        to += _mm_popcnt_u64(keep);
        from += 64;
    }
    return static_cast<std::size_t>(scalar::Compact(to, from, end) - data);
}

// Where the 64 bytes at `at` hold a carriage return or 0x1A.
ZRD_AVX512 inline std::uint64_t StopsAt(const std::uint8_t* at)
{
    const __m512i v = _mm512_loadu_si512(at);
    return _kor_mask64(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kCr))),
                       _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kEndOfText))));
}

ZRD_AVX512 const std::uint8_t* FindCarriageReturnOrEndOfText(const std::uint8_t* from, const std::uint8_t* end)
{
    // Four vectors a step with one test, then find which one hit.
    for (; end - from >= 256; from += 256) {
        const std::uint64_t a = StopsAt(from);
        const std::uint64_t b = StopsAt(from + 64);
        const std::uint64_t c = StopsAt(from + 128);
        const std::uint64_t d = StopsAt(from + 192);
        if ((a | b | c | d) != 0) {
            break;
        }
    }
    for (; end - from >= 64; from += 64) {
        if (const std::uint64_t found = StopsAt(from)) {
            return from + _tzcnt_u64(found);
        }
    }
    return sse2::FindCarriageReturnOrEndOfText(from, end);
}

} // namespace

const Kernels kAvx512 = {
    ScanLevel::kAvx512,
    stream::Convert<ScanLevel::kAvx512>,
    RemoveCarriageReturns,
    ExpandLineFeeds,
    FindCarriageReturnOrEndOfText,
    sse2::CountLineFeeds,
    sse2::FindMetaOpening,
    stream::ConvertCrLf<ScanLevel::kAvx512>,
};

} // namespace zererod::engine::levels

#endif
