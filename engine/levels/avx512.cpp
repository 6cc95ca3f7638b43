// The AVX-512 level (AVX512F, BW, VBMI, VBMI2): every converted sequence too,
// 64 bytes a step; line feeds expanded with no branch per line feed.
// Compiled for the baseline; the functions that use AVX-512 carry the target.

#include "engine/levels/kernels.h"

#if defined(__SSE2__) || defined(_M_X64)

#include <cstring>
#include <immintrin.h>

#include "engine/byte_scan_avx512.h"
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
    std::uint8_t* const first = scalar::FirstCarriageReturn(data, size);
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
        for (int line = 0; line < 256; line += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(from) + kPrefetchAhead + line, _MM_HINT_T0);
        }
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

// The first `n` lanes of 64 (none if `n` is not above 0).
ZRD_AVX512 inline __mmask64 FirstLanes(std::ptrdiff_t n)
{
    return n >= 64 ? ~__mmask64{0} : n <= 0 ? 0 : _bzhi_u64(~0ULL, static_cast<unsigned>(n));
}

// The web converter's scan, 64 bytes a step, with the Thai table and byte
// compress of the AVX-512 converter, up to `end`.
ZRD_AVX512 const std::uint8_t* ScanMixed(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                        web_scan::Stops stops, std::uint64_t& letters)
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
    while (p < end) {
        // The last step reads only what lies before `end` (a masked load does
        // not fault) and stops there: text between tags is often short.
        const std::ptrdiff_t left = end - p;
        const bool whole = left >= 66;
        const __m512i v = whole ? Load(p) : _mm512_maskz_loadu_epi8(FirstLanes(left), p);
        const std::uint64_t stop_lanes = Equal(v, sa) | Equal(v, sb) | Equal(v, sc) | _mm512_movepi8_mask(v) |
                                         _mm512_cmplt_epi8_mask(v, limit) | ~FirstLanes(left);
        if ((stop_lanes | carry) == 0) {
            _mm512_storeu_si512(o, v);
            o += 64;
            p += 64;
            continue;
        }
        const auto first_stop = static_cast<unsigned>(_tzcnt_u64(stop_lanes));
        if ((carry == 0) & (first_stop >= left || p[first_stop] != 0xE0)) {
            _mm512_storeu_si512(o, v);
            o += first_stop;
            p += first_stop;
            out = o;
            return p;
        }
        const __m512i next = whole ? Load(p + 1) : _mm512_maskz_loadu_epi8(FirstLanes(left - 1), p + 1);
        const __m512i after_next = whole ? Load(p + 2) : _mm512_maskz_loadu_epi8(FirstLanes(left - 2), p + 2);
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

ZRD_AVX512 const std::uint8_t* WebScan(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                       web_scan::Stops stops, std::uint64_t& letters)
{
    p = ScanMixed(p, end, out, stops, letters);
    if (p >= end || (*p < 0x80 && stops.Has(*p))) {
        return p; // the usual end: no narrower kernel needs to look
    }
    return avx2::WebScan(p, end, out, stops, letters);
}

ZRD_AVX512 void WebTagMasks(const std::uint8_t* window, const std::uint8_t* end, web_scan::TagMasks& masks)
{
    // Lanes past `end` are not read (a masked load does not fault) and hold 0.
    const __mmask64 inside = FirstLanes(end - window);
    const __m512i v = end - window >= 64 ? _mm512_loadu_si512(window) : _mm512_maskz_loadu_epi8(inside, window);
    // Lanes past `end` hold 0, which matches none of the bytes looked for.
    using scan::avx512::Equal;
    const std::uint64_t high = _mm512_movepi8_mask(v);
    // \t \n \f \r and the space: a table on the low four bits, for the
    // bytes whose high four bits are 0 or 2.
    alignas(64) static constexpr std::uint8_t kSpaces[64] = {
        ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, '\f', '\r', 0, 0, ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, '\f', '\r', 0, 0,
        ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, '\f', '\r', 0, 0, ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, '\f', '\r', 0, 0,
    };
    const __m512i table = _mm512_load_si512(kSpaces);
    const std::uint64_t space = _mm512_mask_cmpeq_epi8_mask(inside, _mm512_shuffle_epi8(table, v), v);
    const std::uint64_t quote = Equal(v, _mm512_set1_epi8('"'));
    const std::uint64_t apostrophe = Equal(v, _mm512_set1_epi8('\''));
    masks.text = Equal(v, _mm512_set1_epi8('<')) | high;
    masks.structure = space | Equal(v, _mm512_set1_epi8('/')) | Equal(v, _mm512_set1_epi8('>')) |
                      Equal(v, _mm512_set1_epi8('=')) | quote | apostrophe | high;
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
    WebScan,
    WebTagMasks,
    avx2::WebAloneMask,
    sse2::LoneCarriageReturnsToLineFeeds,
    stream::ConvertCrLf<ScanLevel::kAvx512>,
};

} // namespace zererod::engine::levels

#endif
