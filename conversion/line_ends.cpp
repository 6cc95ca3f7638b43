#include "conversion/line_ends.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <immintrin.h>
#define ZRD_HAVE_SSE2 1
#endif

namespace zererod::conversion {

namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';

// Moves the bytes from `from` down to `to`, carriage returns left out.
std::uint8_t* CompactScalar(std::uint8_t* to, const std::uint8_t* from, const std::uint8_t* end)
{
    while (from < end) {
        const std::uint8_t byte = *from++;
        *to = byte;
        to += byte != kCr;
    }
    return to;
}

std::uint8_t* ExpandScalar(std::uint8_t* to, const std::uint8_t* from, const std::uint8_t* end)
{
    while (from < end) {
        const std::uint8_t byte = *from++;
        const bool line_feed = byte == kLf;
        // A line feed lands after the CR; any other byte overwrites it.
        to[0] = kCr;
        to[line_feed] = byte;
        to += 1 + line_feed;
    }
    return to;
}

#ifdef ZRD_HAVE_SSE2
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
#endif

} // namespace

std::size_t RemoveCarriageReturnsPortable(std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    auto* first = static_cast<std::uint8_t*>(std::memchr(data, kCr, size));
    if (first == nullptr) {
        return size;
    }
    return static_cast<std::size_t>(CompactScalar(first, first, data + size) - data);
}

std::size_t NormalizeCarriageReturns(std::uint8_t* data, std::size_t size, bool& after_cr)
{
    std::uint8_t* to = data;
    const std::uint8_t* from = data;
    const std::uint8_t* const end = data + size;
    if (after_cr && from < end && *from == '\n') {
        ++from; // the rest of a CR LF split between two pieces
    }
    after_cr = false;
    while (from < end) {
        const auto* cr = static_cast<const std::uint8_t*>(std::memchr(from, kCr, static_cast<std::size_t>(end - from)));
        const std::uint8_t* const stop = cr == nullptr ? end : cr;
        if (to != from) {
            std::memmove(to, from, static_cast<std::size_t>(stop - from));
        }
        to += stop - from;
        from = stop;
        if (cr == nullptr) {
            break;
        }
        *to++ = '\n';
        ++from;
        if (from == end) {
            after_cr = true;
        } else if (*from == '\n') {
            ++from;
        }
    }
    return static_cast<std::size_t>(to - data);
}

std::size_t RemoveCarriageReturns(std::uint8_t* data, std::size_t size)
{
#ifdef ZRD_HAVE_SSE2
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
            to = CompactScalar(to, from, from + 16);
        }
        from += 16;
    }
    return static_cast<std::size_t>(CompactScalar(to, from, end) - data);
#else
    return RemoveCarriageReturnsPortable(data, size);
#endif
}

std::size_t ExpandLineFeedsPortable(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    return static_cast<std::size_t>(ExpandScalar(to, from, from + size) - to);
}

namespace {

#ifdef ZRD_HAVE_SSE2
std::size_t ExpandLineFeedsSse2(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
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
    return static_cast<std::size_t>(ExpandScalar(o, from, end) - to);
}

// The same, 32 bytes a step.
[[gnu::target("avx2,bmi")]] std::size_t ExpandLineFeedsAvx2(const std::uint8_t* from, std::size_t size,
                                                             std::uint8_t* to)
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
    return static_cast<std::size_t>(o - to) + ExpandLineFeedsSse2(from, static_cast<std::size_t>(end - from), o);
}

#define ZRD_AVX512 [[gnu::target("avx512f,avx512bw,avx512vbmi2,avx2,bmi,popcnt")]]

// Sixteen-bit pairs of a CR and each of 32 bytes; the byte compress then
// keeps the CRs before line feeds and drops the others. Writes 64 bytes.
ZRD_AVX512 inline std::uint8_t* ExpandHalf(__m256i half, std::uint8_t* o)
{
    const __m512i pairs = _mm512_or_si512(_mm512_slli_epi16(_mm512_cvtepu8_epi16(half), 8), _mm512_set1_epi16(kCr));
    const std::uint64_t keep =
        0xAAAAAAAAAAAAAAAAULL | (_mm512_cmpeq_epi8_mask(pairs, _mm512_set1_epi8(static_cast<char>(kLf))) >> 1);
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, pairs));
    return o + _mm_popcnt_u64(keep);
}

// The same, 64 bytes a step, with no branch per line feed.
ZRD_AVX512 std::size_t ExpandLineFeedsAvx512(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    const std::uint8_t* const end = from + size;
    std::uint8_t* o = to;
    while (end - from >= 64) {
        o = ExpandHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), o);
        o = ExpandHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)), o);
        from += 64;
    }
    return static_cast<std::size_t>(o - to) + ExpandLineFeedsAvx2(from, static_cast<std::size_t>(end - from), o);
}

#endif

} // namespace

namespace {

constexpr std::uint8_t kEndOfText = 0x1A;

const std::uint8_t* FindScalar(const std::uint8_t* from, const std::uint8_t* end)
{
    for (; from < end; ++from) {
        if (*from == kCr || *from == kEndOfText) {
            return from;
        }
    }
    return nullptr;
}

#ifdef ZRD_HAVE_SSE2
const std::uint8_t* FindSse2(const std::uint8_t* from, const std::uint8_t* end)
{
    for (; end - from >= 16; from += 16) {
        const __m128i v = Load(from);
        if (const unsigned hits = Matches(v, kCr) | Matches(v, kEndOfText)) {
            return from + std::countr_zero(hits);
        }
    }
    return FindScalar(from, end);
}

// Where the 64 bytes at `at` hold a carriage return or 0x1A.
ZRD_AVX512 inline std::uint64_t StopsAt(const std::uint8_t* at)
{
    const __m512i v = _mm512_loadu_si512(at);
    return _kor_mask64(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kCr))),
                       _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kEndOfText))));
}

ZRD_AVX512 const std::uint8_t* FindAvx512(const std::uint8_t* from, const std::uint8_t* end)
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
    return FindSse2(from, end);
}

[[gnu::target("avx2,bmi")]] const std::uint8_t* FindAvx2(const std::uint8_t* from, const std::uint8_t* end)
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
    return FindSse2(from, end);
}
#endif

} // namespace

const std::uint8_t* FindCarriageReturnOrEndOfTextAt(engine::ScanLevel level, const std::uint8_t* data,
                                                    std::size_t size)
{
    const std::uint8_t* const end = data + size;
    switch (std::min(level, engine::BestScanLevel())) {
#ifdef ZRD_HAVE_SSE2
    case engine::ScanLevel::kAvx512:
        return FindAvx512(data, end);
    case engine::ScanLevel::kAvx2:
        return FindAvx2(data, end);
    case engine::ScanLevel::kSse2:
        return FindSse2(data, end);
#endif
    default:
        return FindScalar(data, end);
    }
}

const std::uint8_t* FindCarriageReturnOrEndOfText(const std::uint8_t* data, std::size_t size)
{
    return FindCarriageReturnOrEndOfTextAt(engine::BestScanLevel(), data, size);
}

std::size_t ExpandLineFeedsAt(engine::ScanLevel level, const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    switch (std::min(level, engine::BestScanLevel())) {
#ifdef ZRD_HAVE_SSE2
    case engine::ScanLevel::kAvx512:
        return ExpandLineFeedsAvx512(from, size, to);
    case engine::ScanLevel::kAvx2:
        return ExpandLineFeedsAvx2(from, size, to);
    case engine::ScanLevel::kSse2:
        return ExpandLineFeedsSse2(from, size, to);
#endif
    default:
        return ExpandLineFeedsPortable(from, size, to);
    }
}

std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    return ExpandLineFeedsAt(engine::BestScanLevel(), from, size, to);
}

std::size_t RemoveCarriageReturnsAt(engine::ScanLevel level, std::uint8_t* data, std::size_t size)
{
    return level == engine::ScanLevel::kPortable ? RemoveCarriageReturnsPortable(data, size)
                                                 : RemoveCarriageReturns(data, size);
}

std::size_t CountLineFeeds(const std::uint8_t* data, std::size_t size)
{
    std::size_t count = 0;
    std::size_t at = 0;
#ifdef ZRD_HAVE_SSE2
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
#endif
    return count + static_cast<std::size_t>(std::count(data + at, data + size, kLf));
}

} // namespace zererod::conversion
