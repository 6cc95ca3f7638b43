// The SSE2 level, the x86-64 baseline: bulk copy of ordinary bytes, Thai
// letters sixteen at a time, line ends sixteen bytes a step.

#include "engine/levels/kernels.h"

#if defined(__SSE2__) || defined(_M_X64)

#include <algorithm>
#include <bit>
#include <cstring>
#include <emmintrin.h>

#include "engine/levels/stream_convert.h"

namespace zererod::engine::levels {

namespace {

using scalar::kCr;
using scalar::kEndOfText;
using scalar::kLf;

__m128i Load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void Store(std::uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

unsigned Matches(__m128i v, std::uint8_t byte)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte)))));
}

} // namespace

namespace sse2 {

std::size_t RemoveCarriageReturns(std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // Text without carriage returns is left untouched, so look for the first.
    auto* first = static_cast<std::uint8_t*>(std::memchr(data, kCr, size));
    if (first == nullptr) {
        return size;
    }
    std::uint8_t* to = first;
    const std::uint8_t* from = first;
    const std::uint8_t* const end = data + size;
    while (end - from >= 16) {
        const __m128i v = Load(from);
        const unsigned returns = Matches(v, kCr);
        if (returns == 0) {
            Store(to, v); // `to` trails `from`, so this overwrites only bytes already read
            to += 16;
        } else if (returns != 0xFFFF) {
            to = scalar::Compact(to, from, from + 16);
        }
        from += 16;
    }
    return static_cast<std::size_t>(scalar::Compact(to, from, end) - data);
}

std::size_t CountLineFeeds(const std::uint8_t* data, std::size_t size)
{
    std::size_t count = 0;
    std::size_t at = 0;
    // Each lane counts up to 255 matches in a byte (a match is -1, so
    // subtracting adds one), summed into the total before it can wrap.
    const __m128i line_feed = _mm_set1_epi8(static_cast<char>(kLf));
    while (size - at >= 16) {
        const std::size_t blocks = std::min<std::size_t>((size - at) / 16, 255);
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t i = 0; i < blocks; ++i, at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, line_feed));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    return count + scalar::CountLineFeeds(data + at, data + size);
}

const std::uint8_t* FindMetaOpening(const std::uint8_t* from, const std::uint8_t* end)
{
    // Only a `<` before an `m` or `M` can open one; most markup has few.
    for (; end - from >= 17; from += 16) {
        const __m128i v = Load(from);
        const __m128i next = Load(from + 1);
        const auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                          _mm_cmpeq_epi8(_mm_or_si128(next, _mm_set1_epi8(0x20)), _mm_set1_epi8('m')))));
        if (candidates != 0) {
            return from + std::countr_zero(candidates);
        }
    }
    return scalar::FindMetaOpening(from, end);
}


std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    const std::uint8_t* const end = from + size;
    std::uint8_t* o = to;
    const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
    // Each step reads up to 31 bytes ahead.
    while (end - from >= 32) {
        const __m128i v = Load(from);
        unsigned feeds = Matches(v, kLf);
        if (feeds == 0) {
            Store(o, v);
            o += 16;
        } else if (feeds == 0xFFFF) {
            Store(o, _mm_unpacklo_epi8(cr, v));
            Store(o + 16, _mm_unpackhi_epi8(cr, v));
            o += 32;
        } else {
            // Copy the vector, then at each line feed put a CR and copy the
            // rest again one byte further on.
            Store(o, v);
            while (feeds != 0) {
                const auto at = static_cast<unsigned>(std::countr_zero(feeds));
                feeds &= feeds - 1;
                o[at] = kCr;
                ++o;
                Store(o + at, Load(from + at));
            }
            o += 16;
        }
        from += 16;
    }
    return static_cast<std::size_t>(scalar::Expand(o, from, end) - to);
}

const std::uint8_t* FindCarriageReturnOrEndOfText(const std::uint8_t* from, const std::uint8_t* end)
{
    for (; end - from >= 16; from += 16) {
        const __m128i v = Load(from);
        if (const unsigned hits = Matches(v, kCr) | Matches(v, kEndOfText)) {
            return from + std::countr_zero(hits);
        }
    }
    return scalar::FindCarriageReturnOrEndOfText(from, end);
}

} // namespace sse2

const Kernels kSse2 = {
    ScanLevel::kSse2,
    stream::Convert<ScanLevel::kSse2>,
    sse2::RemoveCarriageReturns,
    sse2::ExpandLineFeeds,
    sse2::FindCarriageReturnOrEndOfText,
    sse2::CountLineFeeds,
    sse2::FindMetaOpening,
    stream::ConvertCrLf<ScanLevel::kSse2>,
};

} // namespace zererod::engine::levels

#endif
