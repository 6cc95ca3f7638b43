// The AVX-512 level (AVX512F, BW, VBMI, VBMI2): every converted sequence too,
// 64 bytes a step; line feeds expanded with no branch per line feed.
// Compiled for the baseline; the functions that use AVX-512 carry the target.

#include "engine/levels/kernels.h"

#if defined(__SSE2__) || defined(_M_X64)

#include <array>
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

// Unit u of a group at dword 4 * (u % 4) + u / 4.
alignas(16) constexpr std::uint8_t kUnitOrder[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// The bits of the units below n, in the order of kUnitOrder.
constexpr std::uint16_t LiveUnits(int n)
{
    std::uint16_t bits = 0;
    for (int position = 0; position < 16; ++position) {
        if (4 * (position % 4) + position / 4 < n) {
            bits = static_cast<std::uint16_t>(bits | (1u << position));
        }
    }
    return bits;
}

constexpr auto kLiveUnits = [] {
    std::array<std::uint16_t, 17> bits{};
    for (int n = 0; n <= 16; ++n) {
        bits[static_cast<std::size_t>(n)] = LiveUnits(n);
    }
    return bits;
}();

ZRD_AVX512 inline __m512i Splat8(int b)
{
    return _mm512_set1_epi8(static_cast<char>(b));
}

// Lanes where low <= x <= low + span, as unsigned dwords.
ZRD_AVX512 inline __mmask16 InRange(__m512i x, int low, int span)
{
    return _mm512_cmple_epu32_mask(_mm512_sub_epi32(x, _mm512_set1_epi32(low)), _mm512_set1_epi32(span));
}

// x * k for dwords whose product fits in 16 bits.
ZRD_AVX512 inline __m512i Times(__m512i x, int k)
{
    return _mm512_mullo_epi16(x, _mm512_set1_epi32(k));
}

// The 16 units at the bottom of `units`, one to a dword, in the order of
// kUnitOrder.
ZRD_AVX512 inline __m512i Widen(__m512i units)
{
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kUnitOrder));
    return _mm512_cvtepu8_epi32(_mm_shuffle_epi8(_mm512_castsi512_si128(units), order));
}

// Sixteen units (lead byte, the three after it, and the length of a whole
// character or 0 for a broken sequence), the first `live` of them real.
ZRD_AVX512 inline std::uint8_t* WriteReferences(__m512i lead_bytes, __m512i first, __m512i second, __m512i third,
                                                __m512i lengths, int live, std::uint8_t* o,
                                                web_scan::ReferenceCounts& counts)
{
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i six_bits = _mm512_set1_epi32(0x3F);
    const __m512i length = Widen(lengths);
    const __mmask16 whole = _mm512_test_epi32_mask(length, length);
    // The payload bits of a four-byte sequence, shifted down for shorter ones;
    // the lead byte keeps 7 - length bits.
    const __m512i lead = _mm512_and_si512(Widen(lead_bytes), _mm512_srlv_epi32(_mm512_set1_epi32(0xFF), _mm512_add_epi32(length, one)));
    __m512i c = _mm512_or_si512(
        _mm512_or_si512(_mm512_slli_epi32(lead, 18), _mm512_slli_epi32(_mm512_and_si512(Widen(first), six_bits), 12)),
        _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(Widen(second), six_bits), 6), _mm512_and_si512(Widen(third), six_bits)));
    c = _mm512_srlv_epi32(c, _mm512_mullo_epi32(_mm512_sub_epi32(_mm512_set1_epi32(4), length), _mm512_set1_epi32(6)));
    c = _mm512_mask_blend_epi32(whole, _mm512_set1_epi32(0xFFFD), c);

    // The Windows-874 byte: the C1 controls the code page leaves alone, Thai,
    // and nine punctuation marks from U+2013 to U+20AC.
    const __mmask16 control = InRange(c, 0x81, 0xA0 - 0x81) & ~InRange(c, 0x91, 6) &
                              _mm512_cmpneq_epi32_mask(c, _mm512_set1_epi32(0x85));
    const __mmask16 thai = InRange(c, 0x0E01, 0x0E5B - 0x0E01) & ~InRange(c, 0x0E3B, 3);
    const __mmask16 mark = InRange(c, 0x2010, 31);
    const __m512i marks_low = _mm512_setr_epi32(0, 0, 0, 0x96, 0x97, 0, 0, 0, 0x91, 0x92, 0, 0, 0x93, 0x94, 0, 0);
    const __m512i marks_high = _mm512_setr_epi32(0, 0, 0x95, 0, 0, 0, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m512i byte = _mm512_maskz_mov_epi32(control, c);
    byte = _mm512_mask_sub_epi32(byte, thai, c, _mm512_set1_epi32(0x0D60));
    byte = _mm512_mask_mov_epi32(byte, mark,
                                 _mm512_permutex2var_epi32(marks_low, _mm512_sub_epi32(c, _mm512_set1_epi32(0x2010)), marks_high));
    byte = _mm512_mask_mov_epi32(byte, _mm512_cmpeq_epi32_mask(c, _mm512_set1_epi32(0x20AC)), _mm512_set1_epi32(0x80));
    const __mmask16 single = _mm512_test_epi32_mask(byte, byte);

    // Seven decimal digits: c / 10000 in single precision (exact for every
    // code point with the half added), the rest with 16-bit multiplies.
    const __m512i high = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(c), _mm512_set1_ps(0.5f)), _mm512_set1_ps(1e-4f)));
    const __m512i low = _mm512_sub_epi32(c, _mm512_mullo_epi32(high, _mm512_set1_epi32(10000)));
    const __m512i d6 = _mm512_srli_epi32(Times(high, 41), 12);
    const __m512i h2 = _mm512_sub_epi32(high, Times(d6, 100));
    const __m512i d5 = _mm512_srli_epi32(Times(h2, 103), 10);
    const __m512i d4 = _mm512_sub_epi32(h2, Times(d5, 10));
    const __m512i l4 = _mm512_srli_epi32(_mm512_mulhi_epu16(low, _mm512_set1_epi32(5243)), 3);
    const __m512i l2 = _mm512_sub_epi32(low, Times(l4, 100));
    const __m512i d3 = _mm512_srli_epi32(Times(l4, 103), 10);
    const __m512i d2 = _mm512_sub_epi32(l4, Times(d3, 10));
    const __m512i d1 = _mm512_srli_epi32(Times(l2, 103), 10);
    const __m512i d0 = _mm512_sub_epi32(l2, Times(d1, 10));
    __m512i head = _mm512_add_epi32(_mm512_or_si512(_mm512_slli_epi32(d6, 16), _mm512_slli_epi32(d5, 24)),
                                    _mm512_set1_epi32(0x30302326)); // & # d6 d5
    head = _mm512_mask_mov_epi32(head, single, byte);
    const __m512i middle = _mm512_add_epi32(
        _mm512_or_si512(_mm512_or_si512(d4, _mm512_slli_epi32(d3, 8)), _mm512_or_si512(_mm512_slli_epi32(d2, 16), _mm512_slli_epi32(d1, 24))),
        _mm512_set1_epi32(0x30303030));
    const __m512i tail = _mm512_add_epi32(d0, _mm512_set1_epi32(0x3B30)); // d0 ;

    // The bytes to keep: `&#`, the digits from the first that counts, `;`.
    __m512i zeros = _mm512_setzero_si512();
    for (const int bound : {1000, 10000, 100000, 1000000}) {
        zeros = _mm512_mask_add_epi32(zeros, _mm512_cmplt_epu32_mask(c, _mm512_set1_epi32(bound)), zeros, one);
    }
    __m512i keep = _mm512_andnot_si512(_mm512_slli_epi32(_mm512_sub_epi32(_mm512_sllv_epi32(one, zeros), one), 2),
                                       _mm512_set1_epi32(0x3FF));
    keep = _mm512_mask_mov_epi32(keep, single, one);
    const __mmask16 live_units = kLiveUnits[static_cast<std::size_t>(live)];
    keep = _mm512_maskz_mov_epi32(live_units, keep);

    const __m512i t0 = _mm512_unpacklo_epi32(head, middle);
    const __m512i t1 = _mm512_unpackhi_epi32(head, middle);
    const __m512i t2 = _mm512_unpacklo_epi32(tail, tail);
    const __m512i t3 = _mm512_unpackhi_epi32(tail, tail);
    alignas(32) std::uint64_t masks[4];
    const __m512i natural = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    _mm256_store_si256(reinterpret_cast<__m256i*>(masks), _mm512_cvtepi32_epi16(_mm512_permutexvar_epi32(natural, keep)));
    const __m512i pieces[4] = {_mm512_unpacklo_epi64(t0, t2), _mm512_unpackhi_epi64(t0, t2),
                               _mm512_unpacklo_epi64(t1, t3), _mm512_unpackhi_epi64(t1, t3)};
    for (int k = 0; k < 4; ++k) {
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(masks[k], pieces[k]));
        o += _mm_popcnt_u64(masks[k]);
    }
    const auto characters = static_cast<unsigned>(_mm_popcnt_u32(single & live_units));
    counts.characters += characters;
    counts.references += static_cast<unsigned>(_mm_popcnt_u32(whole & live_units)) - characters;
    return o;
}

ZRD_AVX512 const std::uint8_t* WebReferences(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                             web_scan::ReferenceCounts& counts)
{
    using scan::avx512::Between;
    using scan::avx512::Equal;
    std::uint8_t* o = out;
    while (p < end) {
        // The bytes one to three places on too; lanes past `end` read 0.
        const std::ptrdiff_t left = end - p;
        __m512i v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = left >= 64 + k ? _mm512_loadu_si512(p + k) : _mm512_maskz_loadu_epi8(FirstLanes(left - k), p + k);
        }
        const std::uint64_t high = _mm512_movepi8_mask(v[0]);
        const std::uint64_t lead2 = Between(v[0], Splat8(0xC2), Splat8(0xDF - 0xC2));
        const std::uint64_t lead3 = Between(v[0], Splat8(0xE0), Splat8(0x0F));
        const std::uint64_t lead4 = Between(v[0], Splat8(0xF0), Splat8(0x04));
        const std::uint64_t e0 = Equal(v[0], Splat8(0xE0));
        // The range the byte after a lead byte must fall in.
        __m512i lower = _mm512_mask_mov_epi8(Splat8(0x80), e0, Splat8(0xA0));
        lower = _mm512_mask_mov_epi8(lower, Equal(v[0], Splat8(0xF0)), Splat8(0x90));
        __m512i upper = _mm512_mask_mov_epi8(Splat8(0xBF), Equal(v[0], Splat8(0xED)), Splat8(0x9F));
        upper = _mm512_mask_mov_epi8(upper, Equal(v[0], Splat8(0xF4)), Splat8(0x8F));
        const std::uint64_t ok1 = (lead2 | lead3 | lead4) &
                                  _mm512_cmple_epu8_mask(_mm512_sub_epi8(v[1], lower), _mm512_sub_epi8(upper, lower));
        const std::uint64_t ok2 = ok1 & (lead3 | lead4) & Between(v[2], Splat8(0x80), Splat8(0x3F));
        const std::uint64_t ok3 = ok2 & lead4 & Between(v[3], Splat8(0x80), Splat8(0x3F));
        const std::uint64_t starts = high & ~((ok1 << 1) | (ok2 << 2) | (ok3 << 3));
        const std::uint64_t whole = (lead2 & ok1) | (lead3 & ok2) | (lead4 & ok3);
        // A sequence that has taken every byte up to `end` may go on.
        const std::uint64_t open = ((lead2 | lead3 | lead4) & ~FirstLanes(left - 1)) |
                                   (ok1 & (lead3 | lead4) & ~FirstLanes(left - 2)) | (ok2 & lead4 & ~FirstLanes(left - 3));
        const std::uint64_t thai =
            e0 & ok2 &
            ((Equal(v[1], Splat8(0xB8)) & (Between(v[2], Splat8(0x81), Splat8(0x39)) | Equal(v[2], Splat8(0xBF)))) |
             (Equal(v[1], Splat8(0xB9)) & Between(v[2], Splat8(0x80), Splat8(0x1B))));
        const std::uint64_t halt = ~high | open | thai;
        const auto stop = static_cast<unsigned>(_tzcnt_u64(halt));
        const std::uint64_t units = stop >= 64 ? starts : starts & _bzhi_u64(~0ULL, stop);
        __m512i length = _mm512_maskz_mov_epi8(whole, Splat8(2));
        length = _mm512_mask_add_epi8(length, whole & (lead3 | lead4), length, Splat8(1));
        length = _mm512_mask_add_epi8(length, whole & lead4, length, Splat8(1));
        __m512i lead_bytes = _mm512_maskz_compress_epi8(units, v[0]);
        __m512i first = _mm512_maskz_compress_epi8(units, v[1]);
        __m512i second = _mm512_maskz_compress_epi8(units, v[2]);
        __m512i third = _mm512_maskz_compress_epi8(units, v[3]);
        __m512i lengths = _mm512_maskz_compress_epi8(units, length);
        counts.invalid += static_cast<std::uint64_t>(_mm_popcnt_u64(units & ~whole));
        const __m512i none = _mm512_setzero_si512();
        for (auto left_units = static_cast<int>(_mm_popcnt_u64(units)); left_units > 0; left_units -= 16) {
            o = WriteReferences(lead_bytes, first, second, third, lengths, left_units < 16 ? left_units : 16, o, counts);
            lead_bytes = _mm512_alignr_epi32(none, lead_bytes, 4);
            first = _mm512_alignr_epi32(none, first, 4);
            second = _mm512_alignr_epi32(none, second, 4);
            third = _mm512_alignr_epi32(none, third, 4);
            lengths = _mm512_alignr_epi32(none, lengths, 4);
        }
        if (stop < 64) {
            p += stop;
            break;
        }
        // The sequences that start near the end of the window and end past it.
        p += 64 + _mm_popcnt_u64(((ok1 >> 63) | (ok2 >> 62) | (ok3 >> 61)) & 7);
    }
    out = o;
    return p;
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
    WebReferences,
};

} // namespace zererod::engine::levels

#endif
