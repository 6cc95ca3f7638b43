// The AVX-512 level (AVX512F, BW, VBMI, VBMI2): every converted sequence too,
// 64 bytes a step; line feeds expanded with no branch per line feed.
// Compiled for the baseline; the functions that use AVX-512 carry the target.

#include "engine/levels/kernels.h"

#if defined(__SSE2__) || defined(_M_X64)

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
    row.bytes['/'] = web_scan::kEventSlash;
    row.bytes['>'] = web_scan::kEventGreater;
    row.bytes['='] = web_scan::kEventEquals;
    row.bytes['"'] = web_scan::kEventDouble;
    row.bytes['\''] = web_scan::kEventSingle;
    row.bytes['<'] = web_scan::kEventLessThan;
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
    if (at == page::kTagEnd && (less_than | stops) == 0) {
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

// As the portable level's TextWindowsScalar, with the window kernel above.
ZRD_AVX512 void WebTextWindows(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* out,
                               web_scan::TextWindows& result)
{
    web_scan::TextWindows windows;
    web_scan::TextWindow window;
    const std::uint8_t* q = p;
    std::uint8_t* o = out;
    std::uint64_t letters = 0;
    std::uint8_t at = page::kTagEnd;
    unsigned carry = 0;
    while (end - q >= 72) {
        at = WebTextWindow(q, o, carry, at, window);
        if (at == page::kTagFail) {
            q += 64;
            break;
        }
        q += window.stop;
        o += window.written;
        letters += window.letters;
        if (window.stop < 64) {
            // In text before a byte the window may not take.
            windows.taken = static_cast<std::size_t>(q - p);
            windows.written = static_cast<std::size_t>(o - out);
            windows.letters = letters;
            break;
        }
        carry = window.carry;
        if (at == page::kTagEnd && carry >> 1 == 0) {
            windows.taken = static_cast<std::size_t>(q - p);
            windows.written = static_cast<std::size_t>(o - out);
            windows.letters = letters;
        }
    }
    windows.reached = static_cast<std::size_t>(q - p);
    result = windows;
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
};

} // namespace zererod::engine::levels

#endif
