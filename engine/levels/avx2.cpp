// The AVX2 level (with BMI1, BMI2 and POPCNT): ordinary bytes and Thai letters
// mixed, 32 bytes a step; line feeds expanded and stops found 32 bytes a step.
// Compiled for the baseline; the functions that use AVX2 carry the target.

#include "engine/levels/kernels.h"

#if defined(__SSE2__) || defined(_M_X64)

#include <cstring>
#include <immintrin.h>

#include "engine/byte_scan_avx2.h"
#include "engine/levels/stream_convert.h"

namespace zererod::engine::levels {

namespace {

using scalar::kCr;
using scalar::kEndOfText;
using scalar::kLf;

ZRD_AVX2 inline __m256i Splat(int byte)
{
    return _mm256_set1_epi8(static_cast<char>(byte));
}

// The web converter's scan, 32 bytes a step, Thai letters and ASCII mixed
// in any way (the letter test of MixedRunAvx2). Stops before the last 34
// bytes; the SSE2 kernel goes on from there.
ZRD_AVX2 const std::uint8_t* ScanMixed(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                      web_scan::Stops stops, std::uint64_t& letters)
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

} // namespace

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
    std::uint8_t* const first = scalar::FirstCarriageReturn(data, size);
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
        // Each line ahead is asked for twice: cheaper than telling the steps apart.
        _mm_prefetch(reinterpret_cast<const char*>(from) + kPrefetchAhead, _MM_HINT_T0);
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, stop));
        if (const auto hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit))) {
            return from + _tzcnt_u32(hits);
        }
    }
    return sse2::FindCarriageReturnOrEndOfText(from, end);
}

ZRD_AVX2 const std::uint8_t* WebScan(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                     web_scan::Stops stops, std::uint64_t& letters)
{
    // Worth starting only where the first unit does not stop it at once.
    if (p < end && (*p < 0x80 ? !stops.Has(*p) : *p == 0xE0)) {
        p = ScanMixed(p, end, out, stops, letters);
        if (p < end && *p < 0x80 && stops.Has(*p)) {
            return p; // the usual end: no narrower kernel needs to look
        }
    }
    return sse2::WebScan(p, end, out, stops, letters);
}

ZRD_AVX2 void WebTagMasks(const std::uint8_t* window, const std::uint8_t* end, web_scan::TagMasks& masks)
{
    if (end - window < 64) {
        web_scan::TagMasksScalar(window, end, masks);
        return;
    }
    web_scan::TagMasks m;
    for (int i = 0; i < 2; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32 * i));
        using scan::avx2::Equal;
        using scan::avx2::Lanes;
        const std::uint64_t high = Lanes(v);
        // \t \n \f \r and the space: a table on the low four bits, for
        // the bytes whose high four bits are 0 or 2.
        const __m256i table = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, '\f', '\r', 0, 0,
                                               ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, '\f', '\r', 0, 0);
        const __m256i space = Equal(_mm256_shuffle_epi8(table, v), v);
        const __m256i quote = Equal(v, Splat('"'));
        const __m256i apostrophe = Equal(v, Splat('\''));
        const __m256i structure = _mm256_or_si256(
            _mm256_or_si256(space, _mm256_or_si256(Equal(v, Splat('/')), Equal(v, Splat('>')))),
            _mm256_or_si256(Equal(v, Splat('=')), _mm256_or_si256(quote, apostrophe)));
        const int shift = 32 * i;
        m.text |= (std::uint64_t{Lanes(Equal(v, Splat('<')))} | high) << shift;
        m.structure |= (std::uint64_t{Lanes(structure)} | high) << shift;
    }
    masks = m;
}

// Whether a <= b, unsigned, lane by lane.
ZRD_AVX2 inline __m256i AtMost(__m256i a, __m256i b)
{
    return scan::avx2::Equal(_mm256_max_epu8(a, b), b);
}

ZRD_AVX2 std::uint64_t WebAloneMask(const std::uint8_t* window, const std::uint8_t* end)
{
    using scan::avx2::Equal;
    using scan::avx2::Lanes;
    using scan::avx2::Load;
    // Each step looks at the byte after its 32 too.
    if (end - window <= 64) {
        return web_scan::AloneMaskScalar(window, end);
    }
    std::uint64_t mask = 0;
    for (int i = 0; i < 2; ++i) {
        const __m256i v = Load(window + 32 * i);
        const __m256i next = Load(window + 32 * i + 1);
        const __m256i lead = AtMost(_mm256_sub_epi8(v, Splat(0xC2)), Splat(0xF4 - 0xC2));
        // The range the byte after a lead byte must fall in.
        const __m256i lower =
            _mm256_add_epi8(_mm256_add_epi8(Splat(0x80), _mm256_and_si256(Equal(v, Splat(0xE0)), Splat(0x20))),
                            _mm256_and_si256(Equal(v, Splat(0xF0)), Splat(0x10)));
        const __m256i upper =
            _mm256_sub_epi8(_mm256_sub_epi8(Splat(0xBF), _mm256_and_si256(Equal(v, Splat(0xED)), Splat(0x20))),
                            _mm256_and_si256(Equal(v, Splat(0xF4)), Splat(0x30)));
        const __m256i follows =
            _mm256_and_si256(lead, AtMost(_mm256_sub_epi8(next, lower), _mm256_sub_epi8(upper, lower)));
        mask |= std::uint64_t{Lanes(_mm256_andnot_si256(follows, v))} << (32 * i);
    }
    return mask;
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
    avx2::WebScan,
    avx2::WebTagMasks,
    avx2::WebAloneMask,
    sse2::LoneCarriageReturnsToLineFeeds,
    stream::ConvertCrLf<ScanLevel::kAvx2>,
    nullptr,
    nullptr,
};

} // namespace zererod::engine::levels

#endif
