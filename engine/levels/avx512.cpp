// The AVX-512 level (AVX512F, BW, VBMI, VBMI2): every converted sequence too,
// 64 bytes a step; line feeds expanded with no branch per line feed.
// Compiled for the baseline; the functions that use AVX-512 carry the target.

#include "engine/levels/kernels.h"

#if defined(__SSE2__) || defined(_M_X64)

#include <array>
#include <bit>
#include <cstring>
#include <immintrin.h>

#include "engine/byte_scan_avx512.h"
#include "engine/levels/stream_convert.h"
#include "engine/web_tag_walk.h"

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
        ReadAhead(p);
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

ZRD_AVX512 inline __m512i Splat8(int b)
{
    return _mm512_set1_epi8(static_cast<char>(b));
}

// GCC 12 takes the placeholder that some intrinsics start from (a vector
// initialized from itself) for a value used uninitialized once they are
// inlined into the reference writer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The tables of the reference writer: the tens and ones digit of 0 to 99,
// and which bytes of the four 16-byte pieces in a vector come from where.
struct ReferenceTables {
    alignas(64) std::uint8_t tens[128];
    alignas(64) std::uint8_t ones[128];
    // Dword j gets byte j of a vector in each of its bytes.
    alignas(64) std::uint8_t spread[64];
    // Piece k (units 4k to 4k + 3) from the tens (0 up) and the ones (64 up):
    // the first byte, `#`, seven digits, `;`. The `#` and `;` stand in the
    // table itself, which the permute keeps where it does not look up.
    alignas(64) std::uint8_t piece[4][64];
    // Each lane's place in a window, 0 to 63.
    alignas(64) std::uint8_t places[64];
    // `&#65533;` eight times.
    alignas(64) std::uint8_t replacements[64];
    // The range of the byte after a lead byte (by its low six bits): from
    // `second_lower` to `second_lower` + `second_span`.
    alignas(64) std::uint8_t second_lower[64];
    alignas(64) std::uint8_t second_span[64];
};

constexpr ReferenceTables MakeReferenceTables()
{
    ReferenceTables t{};
    for (int i = 0; i < 128; ++i) {
        t.tens[i] = static_cast<std::uint8_t>('0' + (i / 10) % 10);
        t.ones[i] = static_cast<std::uint8_t>('0' + i % 10);
    }
    for (int i = 0; i < 64; ++i) {
        t.spread[i] = static_cast<std::uint8_t>(i / 4);
        t.places[i] = static_cast<std::uint8_t>(i);
        t.replacements[i] = static_cast<std::uint8_t>("&#65533;"[i % 8]);
        const int lead = 0xC0 + i;
        const int lower = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const int upper = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        t.second_lower[i] = static_cast<std::uint8_t>(lower);
        t.second_span[i] = static_cast<std::uint8_t>(upper - lower);
    }
    // Each unit's dword in the digit vectors: byte 0 = low / 100, 1 = low % 100,
    // 2 = high / 100, 3 = high % 100, where c = 10000 high + low; the tens'
    // byte 2 (always 0) carries the piece's first byte instead.
    constexpr int kFrom[10] = {2, 0, 64 + 2, 3, 64 + 3, 0, 64 + 0, 1, 64 + 1, 0};
    for (int k = 0; k < 4; ++k) {
        for (int slot = 0; slot < 4; ++slot) {
            const int unit = 4 * k + slot;
            for (int j = 0; j < 10; ++j) {
                const int from = kFrom[j];
                t.piece[k][16 * slot + j] = static_cast<std::uint8_t>((from & 64) + 4 * unit + (from & 3));
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        for (int slot = 0; slot < 4; ++slot) {
            t.piece[k][16 * slot + 1] = '#';
            t.piece[k][16 * slot + 9] = ';';
        }
    }
    return t;
}

alignas(64) constexpr ReferenceTables kReferenceTables = MakeReferenceTables();

// The splats of the reference writer, read through a pointer the optimizer
// cannot follow: it then takes each from memory where it is used, rather
// than building it in a register again in every window (a port that the
// permutes and compares need).
struct ReferenceSplats {
    scan::avx512::Row c2, x32, e0, f0, c0, b9;
    std::uint32_t d81, d0e01, d0e3b, thai_shift, ten_thousand, joins, d1, d3, d31, d5a, amp;
    std::uint16_t w5243, w100, w0140;
    float scale, half;
};
constexpr ReferenceSplats MakeReferenceSplats()
{
    using scan::avx512::Splat;
    return {Splat(0xC2), Splat(0xF4 - 0xC2), Splat(0xE0), Splat(0xF0), Splat(0xC0), Splat(0xB9),
            0x81, 0x0E01, 0x0E3B, 0x0E01 - 0xA1, 10000, 0x00011000, 1, 3, 31, 0x0E5B - 0x0E01, '&' << 16,
            5243, 100, 0x0140,
            1e-4f, 5e-5f};
}
alignas(64) constexpr ReferenceSplats kReferenceSplats = MakeReferenceSplats();

ZRD_AVX512 inline __m512i Words(std::uint32_t value)
{
    return _mm512_set1_epi32(static_cast<int>(value));
}

// Lanes where low <= x <= low + span, as unsigned dwords.
ZRD_AVX512 inline __mmask16 InRangeOf(__m512i x, std::uint32_t low, std::uint32_t span)
{
    return _mm512_cmple_epu32_mask(_mm512_sub_epi32(x, Words(low)), Words(span));
}

// Each of up to sixteen whole characters' four bytes, its lead byte lowest,
// a dword each, from the places of their first bytes in `window` (64 bytes,
// `after` the 64 after it).
ZRD_AVX512 inline __m512i CharacterBytes(__m512i window, __m512i after, __m512i places)
{
    const __m512i at = _mm512_add_epi8(_mm512_permutexvar_epi8(_mm512_load_si512(kReferenceTables.spread), places),
                                       _mm512_set1_epi32(0x03020100));
    return _mm512_permutex2var_epi8(window, at, after);
}

// The pieces of sixteen whole characters (their bytes as CharacterBytes
// gives them; a dword of 0 makes a piece that is not used), sixteen bytes
// each: the Windows-874 byte, or `&#`, seven digits with the leading zeros
// and `;`. `keep` gets which bytes of each piece count (a 16-bit mask in
// each dword); returns the pieces that are one byte.
ZRD_AVX512 inline __mmask16 MakePieces(__m512i bytes, __m512i* pieces, __m512i& keep)
{
    const ReferenceTables& t = kReferenceTables;
    const ReferenceSplats* const sp = scan::InMemory(kReferenceSplats);
    // The payload bits (the lead byte keeps 7 - length of them), joined
    // 6 + 6 bits to 12 and 12 + 12 to 24, then shifted down for the
    // sequences shorter than four bytes; both looked up by the lead byte's
    // high four bits (C and D: two bytes, E: three, F: four).
    const __m512i lead_kind = _mm512_srli_epi32(bytes, 4);
    const __m512i payload = _mm512_permutexvar_epi32(
        lead_kind, _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F3F3F1F, 0x3F3F3F1F, 0x3F3F3F0F, 0x3F3F3F07));
    const __m512i shift =
        _mm512_permutexvar_epi32(lead_kind, _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12, 6, 0));
    __m512i c = _mm512_maddubs_epi16(_mm512_and_si512(bytes, payload), _mm512_set1_epi16(static_cast<short>(sp->w0140)));
    c = _mm512_srlv_epi32(_mm512_madd_epi16(c, Words(sp->joins)), shift);

    // The Windows-874 byte: the C1 controls the code page leaves alone, nine
    // punctuation marks from U+2013 to U+20AC, and Thai.
    const __m512i controls_low = _mm512_setr_epi32(0x81, 0x82, 0x83, 0x84, 0, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C,
                                                   0x8D, 0x8E, 0x8F, 0x90);
    const __m512i controls_high = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0);
    // The marks differ in their low five bits: a table of 32 by those bits
    // gives the mark that may stand there and its byte.
    const __m512i mark_codes_low = _mm512_setr_epi32(-1, -1, 0x2022, -1, -1, -1, 0x2026, -1, -1, -1, -1, -1, 0x20AC, -1, -1, -1);
    const __m512i mark_codes_high =
        _mm512_setr_epi32(-1, -1, -1, 0x2013, 0x2014, -1, -1, -1, 0x2018, 0x2019, -1, -1, 0x201C, 0x201D, -1, -1);
    const __m512i marks_low = _mm512_setr_epi32(0, 0, 0x95, 0, 0, 0, 0x85, 0, 0, 0, 0, 0, 0x80, 0, 0, 0);
    const __m512i marks_high = _mm512_setr_epi32(0, 0, 0, 0x96, 0x97, 0, 0, 0, 0x91, 0x92, 0, 0, 0x93, 0x94, 0, 0);
    const __m512i from_controls = _mm512_sub_epi32(c, Words(sp->d81));
    __m512i byte = _mm512_maskz_permutex2var_epi32(_mm512_cmple_epu32_mask(from_controls, Words(sp->d31)), controls_low,
                                                   from_controls, controls_high);
    const __mmask16 mark = _mm512_cmpeq_epi32_mask(c, _mm512_permutex2var_epi32(mark_codes_low, c, mark_codes_high));
    byte = _mm512_or_si512(byte, _mm512_maskz_permutex2var_epi32(mark, marks_low, c, marks_high));
    byte = _mm512_mask_sub_epi32(byte, InRangeOf(c, sp->d0e01, sp->d5a) & ~InRangeOf(c, sp->d0e3b, sp->d3), c,
                                 Words(sp->thai_shift));
    const __mmask16 single = _mm512_test_epi32_mask(byte, byte);

    // c = 10000 high + low: c / 10000 in single precision (exact for every
    // code point), then 100 x + y for high and low in 16-bit halves, and the
    // digits of x and y from the tables.
    const __m512 c_float = _mm512_cvtepi32_ps(c);
    const __m512i high =
        _mm512_cvttps_epi32(_mm512_fmadd_ps(c_float, _mm512_set1_ps(sp->scale), _mm512_set1_ps(sp->half)));
    const __m512i low = _mm512_sub_epi32(c, _mm512_madd_epi16(high, Words(sp->ten_thousand)));
    const __m512i halves = _mm512_or_si512(low, _mm512_slli_epi32(high, 16));
    const __m512i hundreds =
        _mm512_srli_epi16(_mm512_mulhi_epu16(halves, _mm512_set1_epi16(static_cast<short>(sp->w5243))), 3);
    const __m512i rest =
        _mm512_sub_epi16(halves, _mm512_mullo_epi16(hundreds, _mm512_set1_epi16(static_cast<short>(sp->w100))));
    const __m512i pairs = _mm512_or_si512(hundreds, _mm512_slli_epi16(rest, 8));
    const __m512i first = _mm512_mask_mov_epi32(Words(sp->amp), single, _mm512_slli_epi32(byte, 16));
    const __m512i tens = _mm512_mask_mov_epi8(
        _mm512_permutex2var_epi8(_mm512_load_si512(t.tens), pairs, _mm512_load_si512(t.tens + 64)),
        0x4444444444444444ULL, first);
    const __m512i ones = _mm512_permutex2var_epi8(_mm512_load_si512(t.ones), pairs, _mm512_load_si512(t.ones + 64));
    for (int k = 0; k < 4; ++k) {
        pieces[k] = _mm512_mask2_permutex2var_epi8(tens, _mm512_load_si512(t.piece[k]), ~__mmask64{0x0202020202020202ULL},
                                                   ones);
    }

    // The bytes to keep: `&#`, the digits from the first that counts, `;`;
    // or the one byte.
    // The number of digits by the power of two below c (the exponent of
    // c as a float, from 2^7 up, its low four bits told apart): a power of
    // ten within that octave moves c to the next one's count.
    __m512i octave = _mm512_srli_epi32(_mm512_castps_si512(c_float), 23);
    const __m512i tens_power = _mm512_permutexvar_epi32(
        octave, _mm512_setr_epi32(-1, -1, 1000000, -1, -1, -1, -1, -1, 1000, -1, -1, -1, 10000, -1, -1, 100000));
    octave = _mm512_mask_add_epi32(octave, _mm512_cmpge_epu32_mask(c, tens_power), octave, Words(sp->d1));
    keep = _mm512_permutexvar_epi32(octave, _mm512_setr_epi32(0x3FB, 0x3FB, 0x3FB, 0x3FF, 0x3FF, 0, 0x3C3, 0x3C3, 0x3C3, 0x3E3,
                                                              0x3E3, 0x3E3, 0x3E3, 0x3F3, 0x3F3, 0x3F3));
    keep = _mm512_mask_mov_epi32(keep, single, Words(sp->d1));
    return single;
}

// Writes a window's slots that count, in its first `groups` groups of
// eight: `keep` holds the bytes to keep of each slot, `piece_slots` the slots
// that take the next eight bytes of the pieces at `made`, the others
// `&#65533;`.
ZRD_AVX512 inline std::uint8_t* WriteSlots(const std::uint64_t* keep, std::uint64_t piece_slots, const std::uint8_t*& made,
                                           std::uint8_t* o, int groups)
{
    const __m512i replacements = _mm512_load_si512(kReferenceTables.replacements);
    for (int m = 0; m < groups; ++m) {
        const std::uint64_t kept = keep[m];
        const auto here = static_cast<__mmask8>(piece_slots >> (8 * m));
        const __m512i slot_bytes = _mm512_mask_expandloadu_epi64(replacements, here, made);
        made += 8 * _mm_popcnt_u32(here);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(kept, slot_bytes));
        o += _mm_popcnt_u64(kept);
    }
    return o;
}

// Each byte of a window stands for eight bytes of output (a "slot"): a broken
// sequence writes `&#65533;` in the slot of its first byte, a whole character
// its piece (up to ten bytes) in the slots of its first two bytes; the other
// slots are left out. Each 64 bytes of slots is then compressed to what counts.
// Broken text holds a character every few bytes, too few to fill the sixteen
// lanes of MakePieces in one window: a block of windows is looked at first,
// then the pieces of all its characters are made sixteen at a time, then the
// block's slots are written.
ZRD_AVX512 const std::uint8_t* WebReferences(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                             web_scan::ReferenceCounts& counts)
{
    using scan::avx512::Between;
    using scan::avx512::Equal;
    using scan::avx512::Load;
    const ReferenceTables& t = kReferenceTables;
    constexpr int kBlock = 8;           // windows
    constexpr int kMost = 32 * kBlock;  // characters: each takes two bytes at least
    // Each character's four bytes; the second half of a window's list may
    // be stored whole past the end of the first.
    alignas(64) std::uint8_t bytes[4 * kMost + 64];
    alignas(64) std::uint8_t made[16 * kMost];
    // Which bytes of each piece count, sixteen bits a piece: its first
    // eight, then its last eight, in the order the slots take them.
    alignas(64) std::uint16_t keep_words[kMost];
    std::uint64_t window_broken[kBlock];
    std::uint64_t window_characters[kBlock];
    std::uint64_t piece_slots[kBlock];
    alignas(64) std::uint64_t keep_bytes[kBlock][8];
    std::uint8_t* o = out;
    bool halted = false;
    while (p < end && !halted) {
        int windows = 0;
        unsigned queued = 0;
        // The first lanes of this window that continue a sequence begun in
        // the window before (within a block, windows follow 64 bytes apart).
        std::uint64_t carried = 0;
        while (p < end && windows < kBlock) {
            ReadAhead(p);
            // The bytes one to three places on too; lanes past `end` read 0.
            const std::ptrdiff_t left = end - p;
            __m512i v[4];
            for (int k = 0; k < 4; ++k) {
                v[k] = left >= 64 + k ? _mm512_loadu_si512(p + k) : _mm512_maskz_loadu_epi8(FirstLanes(left - k), p + k);
            }
            const std::uint64_t high = _mm512_movepi8_mask(v[0]);
            const ReferenceSplats* const sp = scan::InMemory(kReferenceSplats);
            const __mmask64 lead = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v[0], Load(sp->c2)), Load(sp->x32));
            const std::uint64_t lead34 = _mm512_mask_cmpge_epu8_mask(lead, v[0], Load(sp->e0));
            const std::uint64_t lead4 = _mm512_mask_cmpge_epu8_mask(lead, v[0], Load(sp->f0));
            const std::uint64_t lead2 = lead & ~lead34;
            const std::uint64_t lead3 = lead34 & ~lead4;
            const std::uint64_t e0 = Equal(v[0], Load(sp->e0));
            // The range the byte after a lead byte must fall in, looked up by
            // the lead byte's low six bits (0xC0 to 0xFF).
            const __m512i lower = _mm512_permutexvar_epi8(v[0], _mm512_load_si512(t.second_lower));
            const __m512i span = _mm512_permutexvar_epi8(v[0], _mm512_load_si512(t.second_span));
            const std::uint64_t ok1 = lead & _mm512_cmple_epu8_mask(_mm512_sub_epi8(v[1], lower), span);
            // A continuation byte is below 0xC0 as a signed byte too.
            const std::uint64_t ok2 = ok1 & lead34 & _mm512_cmplt_epi8_mask(v[2], Load(sp->c0));
            const std::uint64_t ok3 = ok2 & lead4 & _mm512_cmplt_epi8_mask(v[3], Load(sp->c0));
            const std::uint64_t starts = high & ~((ok1 << 1) | (ok2 << 2) | (ok3 << 3) | carried);
            const std::uint64_t whole = (lead2 & ok1) | (lead3 & ok2) | (lead4 & ok3);
            // A sequence that has taken every byte up to `end` may go on.
            const std::uint64_t open = ((lead2 | lead3 | lead4) & ~FirstLanes(left - 1)) |
                                       (ok1 & (lead3 | lead4) & ~FirstLanes(left - 2)) |
                                       (ok2 & lead4 & ~FirstLanes(left - 3));
            // Thai letters by the scan's table, on the low bit of the second
            // byte and the third byte's payload, where the second is B8 or B9.
            const scan::avx512::Vectors& scan_vectors = *scan::InMemory(scan::avx512::kVectors);
            const __m512i thai_byte = _mm512_permutex2var_epi8(
                Load(scan_vectors.thai_low), scan::avx512::Merge(v[2], _mm512_slli_epi16(v[1], 6), Load(scan_vectors.x3f)),
                Load(scan_vectors.thai_high));
            __mmask64 thai = _mm512_mask_test_epi8_mask(_kand_mask64(e0, ok2), thai_byte, thai_byte);
            thai = _mm512_mask_cmpeq_epi8_mask(thai, _mm512_or_si512(v[1], Load(scan_vectors.x01)), Load(sp->b9));
            // Thai text goes back to the scan, which is faster at it: a letter
            // alone among the others is taken here.
            // A C1 control no reference keeps stops the run too (IsUnkeptControl).
            const __mmask64 unkept_second =
                _mm512_cmpeq_epi8_mask(v[1], _mm512_set1_epi8(static_cast<char>(0x80))) |
                _mm512_cmpeq_epi8_mask(v[1], _mm512_set1_epi8(static_cast<char>(0x85))) |
                _mm512_cmple_epu8_mask(_mm512_sub_epi8(v[1], _mm512_set1_epi8(static_cast<char>(0x91))),
                                       _mm512_set1_epi8(6));
            const std::uint64_t unkept =
                _mm512_mask_cmpeq_epi8_mask(unkept_second, v[0], _mm512_set1_epi8(static_cast<char>(0xC2))) & ok1;
            const std::uint64_t halt = ~high | open | (thai & (thai >> 3)) | unkept;
            // The window ends before the first of these. A whole character
            // in its last byte puts the second half of its piece in the next
            // window's first slot, except in the block's last window, which
            // then ends before it: the next block starts there.
            const std::uint64_t split = windows == kBlock - 1 ? whole & (std::uint64_t{1} << 63) : 0;
            const auto stop = static_cast<unsigned>(_tzcnt_u64(halt | split));
            const std::uint64_t units = stop >= 64 ? starts : starts & _bzhi_u64(~0ULL, stop);
            const std::uint64_t characters = units & whole;
            const std::uint64_t broken = units & ~whole;
            const auto count = static_cast<unsigned>(_mm_popcnt_u64(characters));
            if (count != 0) {
                // The three bytes after the window that a sequence at its end takes.
                const __m512i after = _mm512_maskz_loadu_epi8(FirstLanes(left - 64) & 7, p + 64);
                const __m512i places = _mm512_maskz_compress_epi8(characters, _mm512_load_si512(t.places));
                _mm512_storeu_si512(bytes + 4 * queued, CharacterBytes(v[0], after, places));
                // More than sixteen in a window come in text of one script,
                // window after window, where the branch is then foreseen; in
                // broken text, where a window holds about ten, hardly ever.
                if (count > 16) {
                    _mm512_storeu_si512(bytes + 4 * queued + 64,
                                        CharacterBytes(v[0], after, _mm512_alignr_epi32(_mm512_setzero_si512(), places, 4)));
                }
                queued += count;
            }
            counts.invalid += static_cast<std::uint64_t>(_mm_popcnt_u64(broken));
            window_broken[windows] = broken;
            window_characters[windows] = characters;
            ++windows;
            if (stop < 64) {
                p += stop;
                if ((std::uint64_t{1} << stop & halt) != 0) {
                    halted = true;
                    break;
                }
                continue;
            }
            // The sequences that start near the end of the window and end
            // past it: the next window starts 64 bytes on whatever they hold,
            // so that its loads need not wait for this window's masks; the
            // last window of a block steps over them.
            carried = (ok1 >> 63) | (ok2 >> 62) | (ok3 >> 61);
            p += windows == kBlock ? 64 + _mm_popcnt_u64(carried) : 64;
        }

        // The block's pieces, sixteen at a time.
        unsigned singles = 0;
        for (unsigned j = 0; j < queued; j += 16) {
            // (bzhi reads only the low byte of the count.)
            const auto here = static_cast<__mmask16>(queued - j >= 16 ? 0xFFFF : _bzhi_u32(0xFFFF, queued - j));
            __m512i pieces[4];
            __m512i piece_keep;
            const __mmask16 single = MakePieces(_mm512_maskz_loadu_epi32(here, bytes + 4 * j), pieces, piece_keep);
            singles += static_cast<unsigned>(_mm_popcnt_u32(single & here));
            for (int k = 0; k < 4; ++k) {
                _mm512_store_si512(made + 16 * j + 64 * k, pieces[k]);
            }
            _mm512_mask_cvtepi32_storeu_epi16(keep_words + j, here, piece_keep);
        }
        counts.characters += singles;
        counts.references += queued - singles;

        // Which bytes of each slot count: the broken sequences' eight, and
        // each piece's over the slots of its character's first two bytes,
        // which no other unit takes: one expand of the pieces' keep words in
        // order fills both. A piece split between two windows takes the
        // first slot of the second.
        const auto* keep_at = reinterpret_cast<const std::uint8_t*>(keep_words);
        std::uint64_t split = 0;
        for (int w = 0; w < windows; ++w) {
            const std::uint64_t characters = window_characters[w];
            piece_slots[w] = characters | characters << 1 | split;
            split = characters >> 63;
            const __m512i keep = _mm512_mask_expandloadu_epi8(_mm512_maskz_mov_epi8(window_broken[w], Splat8(0xFF)),
                                                              piece_slots[w], keep_at);
            keep_at += _mm_popcnt_u64(piece_slots[w]);
            _mm512_store_si512(keep_bytes[w], keep);
        }
        const std::uint8_t* pieces_at = made;
        for (int w = 0; w < windows; ++w) {
            // A short run (a word in another script between spaces) fills
            // only the first groups of its window: the rest are not written.
            // A whole window goes through the loop unrolled.
            const int groups = (71 - std::countl_zero(window_broken[w] | piece_slots[w])) / 8;
            o = groups == 8 ? WriteSlots(keep_bytes[w], piece_slots[w], pieces_at, o, 8)
                            : WriteSlots(keep_bytes[w], piece_slots[w], pieces_at, o, groups);
        }
    }
    out = o;
    return p;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif


// The kinds of event of the ASCII bytes.
struct alignas(64) EventKinds {
    std::uint8_t bytes[128];
};
constexpr EventKinds MakeEventKinds()
{
    EventKinds row{};
    for (auto& kind : row.bytes) {
        kind = web_scan::kEventNone;
    }
    for (const int b : {' ', '\t', '\n', '\f', '\r'}) {
        row.bytes[b] = web_scan::kEventSpace;
    }
    row.bytes[static_cast<unsigned char>('/')] = web_scan::kEventSlash;
    row.bytes[static_cast<unsigned char>('>')] = web_scan::kEventGreater;
    row.bytes[static_cast<unsigned char>('=')] = web_scan::kEventEquals;
    row.bytes[static_cast<unsigned char>('"')] = web_scan::kEventDouble;
    row.bytes[static_cast<unsigned char>('\'')] = web_scan::kEventSingle;
    row.bytes[static_cast<unsigned char>('<')] = web_scan::kEventLessThan;
    return row;
}
alignas(64) constexpr EventKinds kEventKinds = MakeEventKinds();


// The window of text with its tags: Thai letters converted by the table and
// byte compress of ScanMixed, the events classified and compressed into their
// list, with no branch on what the window holds but whether it has Thai.
// Where the window holds a byte it may not take (another character, a `<`
// that opens no plain tag), it takes the bytes before the first such byte
// if the walk stands in text there (`w.stop`).
ZRD_AVX512 inline std::uint8_t WebTextWindow(const std::uint8_t* p, std::uint8_t* out, unsigned carry, std::uint8_t at,
                                             web_scan::TextWindow& w)
{
    using namespace scan::avx512;
    const Vectors& k = kVectors;
    const __m512i v = Load(p);
    const __m512i next = Load(p + 1);
    const __m512i after_next = Load(p + 2);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    __m512i value = v;
    std::uint64_t starts = 0;
    // The last letter of the window before ends in these lanes.
    std::uint64_t inside = (std::uint64_t{1} << (carry >> 1)) - 1;
    std::uint64_t stops = 0;
    if (high != 0) {
        const __mmask64 last_ok = Between(after_next, Load(k.x80), Load(k.x3f));
        const __mmask64 e0 = Equal(v, Load(k.xe0));
        const __m512i thai = _mm512_permutex2var_epi8(
            Load(k.thai_low), Merge(after_next, _mm512_slli_epi16(next, 6), Load(k.x3f)), Load(k.thai_high));
        __mmask64 letters = _mm512_mask_test_epi8_mask(_kand_mask64(last_ok, e0), thai, thai);
        letters = _mm512_mask_cmpeq_epi8_mask(letters, _mm512_or_si512(next, Load(k.x01)), Load(k.xb9));
        starts = letters;
        inside |= (starts << 1) | (starts << 2);
        // Each byte before the first of these is ASCII or in a whole letter.
        stops = high & ~starts & ~inside;
        value = _mm512_mask_mov_epi8(v, letters, thai);
    }
    const std::uint64_t keep = ~inside;
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, value));
    const std::uint64_t less_than = Equal(v, _mm512_set1_epi8('<'));
    if ((less_than | stops) == 0 && page::TextStaysText(at)) {
        // Text throughout: the walk stays in it, whatever the next window's
        // first event follows.
        w.written = static_cast<unsigned>(_mm_popcnt_u64(keep));
        w.letters = static_cast<unsigned>(_mm_popcnt_u64(starts));
        w.stop = 64;
        // A letter that starts in lane 62 or 63 ends in the next window.
        w.carry = web_scan::WindowCarry(static_cast<unsigned>((starts >> 62) & 1) + 2 * static_cast<unsigned>(starts >> 63),
                                        false);
        return at;
    }

    // The kind of each ASCII byte by one lookup in a table of 128; lanes from
    // 0x80 up read it too, and are then set apart.
    const __m512i kinds_by_byte = _mm512_permutex2var_epi8(Load(kEventKinds.bytes), v, Load(kEventKinds.bytes + 64));
    const std::uint64_t others = Equal(kinds_by_byte, _mm512_set1_epi8(web_scan::kEventNone));
    const __m512i a = _mm512_set1_epi8('a');
    const __m512i span = _mm512_set1_epi8('z' - 'a');
    const std::uint64_t letter_next = Between(_mm512_or_si512(next, Load(k.x20)), a, span);
    const std::uint64_t letter_after_next = Between(_mm512_or_si512(after_next, Load(k.x20)), a, span);
    const std::uint64_t start_tag = less_than & letter_next;
    const std::uint64_t end_tag = less_than & Equal(next, _mm512_set1_epi8('/')) & letter_after_next;
    // A start tag that may name an element that changes how the page goes
    // on, and a `<` that opens neither a start tag nor an end tag, are left
    // to the tag walk.
    const __m512i x20 = Load(k.x20);
    const __m512i groups = _mm512_ternarylogic_epi32(
        _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_or_si512(next, x20), Load(web_scan::kNameLetters.first)),
        _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_or_si512(after_next, x20), Load(web_scan::kNameLetters.second)),
        _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_or_si512(Load(p + 3), x20), Load(web_scan::kNameLetters.third)),
        0x80); // a & b & c
    stops |= _mm512_mask_test_epi8_mask(start_tag, groups, groups) | (less_than & ~start_tag & ~end_tag);
    // The lanes before the first stop (all when there is none).
    const std::uint64_t before_stop = (stops & (0 - stops)) - 1;
    __m512i kinds = _mm512_mask_mov_epi8(kinds_by_byte, starts, _mm512_set1_epi8(web_scan::kEventLetter));
    kinds = _mm512_mask_mov_epi8(kinds, start_tag, _mm512_set1_epi8(web_scan::kEventStartTag));
    kinds = _mm512_mask_mov_epi8(kinds, end_tag, _mm512_set1_epi8(web_scan::kEventEndTag));
    const std::uint64_t events = (~others & ~high) | starts;
    const std::uint64_t after_others = events & ~((events << 1) | (carry & 1));
    kinds = _mm512_or_si512(kinds, _mm512_maskz_mov_epi8(after_others, _mm512_set1_epi8(web_scan::kEventAfterOthers)));
    // A space right after a space moves no state the first one did not
    // (indentation, blank lines): the walk leaves it out.
    const std::uint64_t spaces = Equal(kinds_by_byte, _mm512_setzero_si512()) & ~high;
    const std::uint64_t walked = events & ~(spaces & (spaces << 1)) & before_stop;
    // The events' kinds in order, then kinds that change nothing, as pairs:
    // the byte offset of each pair's function, so that the walk takes eight
    // events a step.
    const __m512i none = _mm512_set1_epi8(web_scan::kEventNone);
    const __m512i pairs = _mm512_mask_compress_epi8(none, walked, kinds);
    alignas(64) std::uint16_t offsets[64];
    _mm512_store_si512(offsets, _mm512_slli_epi16(_mm512_or_si512(_mm512_slli_epi16(_mm512_maskz_mov_epi8(0x5555555555555555, pairs), 5),
                                                                   _mm512_srli_epi16(pairs, 8)),
                                                  4));
    _mm512_store_si512(offsets + 32, _mm512_set1_epi16((web_scan::kEventNone << 5 | web_scan::kEventNone) << 4));
    const auto count = static_cast<unsigned>(_mm_popcnt_u64(walked));
    // From text, the walk starts at the first `<` (or the event before it):
    // the events before it leave text as text.
    unsigned i = at == page::kTagEnd
                     ? static_cast<unsigned>(_mm_popcnt_u64(walked & ((less_than & (0 - less_than)) - 1))) & ~1u
                     : 0;
    const auto* const functions = reinterpret_cast<const std::uint8_t*>(page::kWindowPairFunctions.data());
    __m128i state = _mm_set1_epi8(static_cast<char>(at));
    for (; i < count; i += 8) {
        const auto function = [&](unsigned pair) {
            return _mm_load_si128(reinterpret_cast<const __m128i*>(functions + offsets[pair]));
        };
        const __m128i first = function(i / 2);
        const __m128i second = function(i / 2 + 1);
        const __m128i third = function(i / 2 + 2);
        const __m128i fourth = function(i / 2 + 3);
        state = _mm_shuffle_epi8(fourth, _mm_shuffle_epi8(third, _mm_shuffle_epi8(second, _mm_shuffle_epi8(first, state))));
    }
    at = static_cast<std::uint8_t>(_mm_cvtsi128_si32(state));
    w.written = static_cast<unsigned>(_mm_popcnt_u64(keep & before_stop));
    w.letters = static_cast<unsigned>(_mm_popcnt_u64(starts & before_stop));
    if (stops != 0) {
        w.stop = static_cast<unsigned>(_tzcnt_u64(stops));
        return at == page::kTagEnd ? at : std::uint8_t{page::kTagFail};
    }
    w.stop = 64;
    w.carry = web_scan::WindowCarry(static_cast<unsigned>((starts >> 62) & 1) + 2 * static_cast<unsigned>(starts >> 63),
                                    (events >> 63) != 0);
    return at;
}

// The windows driven as at every level, with the window kernel above.
ZRD_AVX512 [[gnu::flatten]] void WebTextWindows(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* out,
                                                web_scan::TextWindows& result)
{
    page::TakeTextWindows<WebTextWindow>(p, end, out, result);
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
    WebTextWindows,
    WebReferences,
};

} // namespace zererod::engine::levels

#endif
