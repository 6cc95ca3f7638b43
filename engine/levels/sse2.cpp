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
    std::uint8_t* const first = scalar::FirstCarriageReturn(data, size);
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

const std::uint8_t* WebScan(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                            web_scan::Stops stops, std::uint64_t& letters)
{
    const __m128i sa = _mm_set1_epi8(static_cast<char>(stops.a));
    const __m128i sb = _mm_set1_epi8(static_cast<char>(stops.b));
    const __m128i sc = _mm_set1_epi8(static_cast<char>(stops.c));
    // Signed: bytes from 0x80 up count as below the space, and stop anyway.
    const __m128i limit = _mm_set1_epi8(static_cast<char>(stops.controls ? 0x21 : -128));
    std::uint8_t* o = out;
    while (p < end) {
        // ASCII sixteen bytes a step, then one unit at a time.
        while (end - p >= 16) {
            const __m128i v = Load(p);
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sa), _mm_cmpeq_epi8(v, sb)),
                                             _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sc), v),
                                                          _mm_cmplt_epi8(v, limit)));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
            Store(o, v);
            if (mask != 0) {
                const auto skip = static_cast<unsigned>(std::countr_zero(mask));
                p += skip;
                o += skip;
                break;
            }
            p += 16;
            o += 16;
        }
        if (p >= end) {
            break;
        }
        // Thai words sixteen letters a step, as the converter takes them: a
        // vector step for each letter would find the next one at once.
        if (*p == 0xE0 && end - p >= static_cast<std::ptrdiff_t>(scan::kThaiBlockBytes)) {
            if (!web_scan::TakeThaiBlock<scan::ConvertThaiBlock<true>>(p, o, letters)) {
                break;
            }
            continue;
        }
        if (!web_scan::ScanOne(p, end, o, stops, letters)) {
            break;
        }
    }
    out = o;
    return p;
}

void WebTagMasks(const std::uint8_t* window, const std::uint8_t* end, web_scan::TagMasks& masks)
{
    if (end - window < 64) {
        web_scan::TagMasksScalar(window, end, masks);
        return;
    }
    web_scan::TagMasks m;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = Load(window + 16 * i);
        const auto lanes = [](__m128i bits) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bits)));
        };
        const auto equal = [&](char byte) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(byte)); };
        // Signed: the top bit stands for the bytes from 0x80 up.
        const std::uint64_t high = lanes(v);
        // \t \n \f \r and the space; \v (0x0B) is no white space here.
        const __m128i space = _mm_or_si128(
            _mm_andnot_si128(equal(0x0B), _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x08)),
                                                        _mm_cmplt_epi8(v, _mm_set1_epi8(0x0E)))),
            equal(' '));
        const __m128i structure =
            _mm_or_si128(_mm_or_si128(space, _mm_or_si128(equal('/'), equal('>'))),
                         _mm_or_si128(equal('='), _mm_or_si128(equal('"'), equal('\''))));
        const int shift = 16 * i;
        m.text |= (lanes(equal('<')) | high) << shift;
        m.structure |= (lanes(structure) | high) << shift;
    }
    masks = m;
}

std::uint64_t WebAloneMask(const std::uint8_t* window, const std::uint8_t* end)
{
    // Each step looks at the byte after its sixteen too.
    if (end - window <= 64) {
        return web_scan::AloneMaskScalar(window, end);
    }
    const auto splat = [](int byte) { return _mm_set1_epi8(static_cast<char>(byte)); };
    // Whether a <= b, unsigned.
    const auto at_most = [](__m128i a, __m128i b) { return _mm_cmpeq_epi8(_mm_max_epu8(a, b), b); };
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = Load(window + 16 * i);
        const __m128i next = Load(window + 16 * i + 1);
        const __m128i lead = at_most(_mm_sub_epi8(v, splat(0xC2)), splat(0xF4 - 0xC2));
        // The range the byte after a lead byte must fall in.
        const __m128i lower =
            _mm_add_epi8(_mm_add_epi8(splat(0x80), _mm_and_si128(_mm_cmpeq_epi8(v, splat(0xE0)), splat(0x20))),
                         _mm_and_si128(_mm_cmpeq_epi8(v, splat(0xF0)), splat(0x10)));
        const __m128i upper =
            _mm_sub_epi8(_mm_sub_epi8(splat(0xBF), _mm_and_si128(_mm_cmpeq_epi8(v, splat(0xED)), splat(0x20))),
                         _mm_and_si128(_mm_cmpeq_epi8(v, splat(0xF4)), splat(0x30)));
        const __m128i follows = _mm_and_si128(lead, at_most(_mm_sub_epi8(next, lower), _mm_sub_epi8(upper, lower)));
        const auto alone = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(follows, v)));
        mask |= std::uint64_t{alone} << (16 * i);
    }
    return mask;
}

void LoneCarriageReturnsToLineFeeds(std::uint8_t* data, std::size_t size)
{
    std::uint8_t* p = data;
    std::uint8_t* const end = data + size;
    // Each step looks at the byte after its sixteen, which the next step
    // has not changed yet.
    for (; end - p > 16; p += 16) {
        const __m128i v = Load(p);
        const __m128i next = Load(p + 1);
        const __m128i lone = _mm_andnot_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8(kLf)),
                                              _mm_cmpeq_epi8(v, _mm_set1_epi8(kCr)));
        if (_mm_movemask_epi8(lone) != 0) {
            Store(p, _mm_sub_epi8(v, _mm_and_si128(lone, _mm_set1_epi8(kCr - kLf))));
        }
    }
    scalar::LoneCarriageReturnsToLineFeeds(p, end);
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
    sse2::WebScan,
    sse2::WebTagMasks,
    sse2::WebAloneMask,
    sse2::LoneCarriageReturnsToLineFeeds,
    stream::ConvertCrLf<ScanLevel::kSse2>,
    nullptr,
    nullptr,
};

} // namespace zererod::engine::levels

#endif
