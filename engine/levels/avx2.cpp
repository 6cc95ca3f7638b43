// The AVX2 level (with BMI1, BMI2 and POPCNT): ordinary bytes and Thai letters
// mixed, 32 bytes a step; line feeds expanded and stops found 32 bytes a step;
// the web mode's runs of other characters and broken bytes 64 bytes a step.
// Compiled for the baseline; the functions that use AVX2 carry the target.

#include "engine/levels/kernels.h"

#if defined(__SSE2__) || defined(_M_X64)

#include <bit>
#include <cstring>
#include <immintrin.h>

#include "engine/byte_scan_avx2.h"
#include "engine/levels/stream_convert.h"
#include "engine/web_reference_run.h"
#include "engine/web_tag_walk.h"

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
        ReadAhead(p);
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

// The bytes that are events, by their low four bits: each value of those
// stands for at most one of them but for C and D (\f and `<`, \r and `=`),
// so one table holds the byte and its kind of event for all but `<` and `=`,
// which are compared on their own (`<` is anyway). A value that stands for
// none holds 0x80, which no byte matches (a shuffle gives 0 for the bytes
// from 0x80 up). The kinds are held as their distance from kEventNone, so
// that the kinds of a lane's matches add up with no select.
struct alignas(32) EventTables {
    std::uint8_t bytes[32], kinds[32];
};
constexpr EventTables MakeEventTables()
{
    EventTables t{};
    for (int i = 0; i < 32; ++i) {
        t.bytes[i] = 0x80;
        t.kinds[i] = 0;
    }
    const auto set = [&](int byte, std::uint8_t kind) {
        t.bytes[byte & 15] = t.bytes[16 + (byte & 15)] = static_cast<std::uint8_t>(byte);
        t.kinds[byte & 15] = t.kinds[16 + (byte & 15)] = static_cast<std::uint8_t>(kind - web_scan::kEventNone);
    };
    for (const int b : {' ', '\t', '\n', '\f', '\r'}) {
        set(b, web_scan::kEventSpace);
    }
    set('"', web_scan::kEventDouble);
    set('\'', web_scan::kEventSingle);
    set('>', web_scan::kEventGreater);
    set('/', web_scan::kEventSlash);
    return t;
}
alignas(32) constexpr EventTables kEventTables = MakeEventTables();

ZRD_AVX2 inline __m256i LoadRow(const std::uint8_t* row)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
}

// The constants of the window kernel, kept in memory so that each is an
// operand straight from there: built in registers instead (as the compiler
// does with a splat), they cost three instructions each in every window.
struct alignas(32) WebRows {
    scan::avx2::Row none, lt, slash, one, nibble, x20, a, letter_span, after_others, pair_weights;
    scan::avx2::Row equals, equals_kind, start_tag_kind; // the kinds as their distance from kEventNone
    scan::avx2::Row last_event[2];                       // a vector whose last lane is, or is not, an event
};
constexpr scan::avx2::Row PairWeightsRow()
{
    scan::avx2::Row row{};
    for (int i = 0; i < 32; i += 2) {
        row.bytes[i] = 32;
        row.bytes[i + 1] = 1;
    }
    return row;
}
// The compiler reads through a constant it can see and builds it in a
// register all the same: it is handed the address with the values hidden.
template <typename T>
[[gnu::always_inline]] inline const T& Opaque(const T& constants)
{
    const T* address = &constants;
    asm("" : "+r"(address));
    return *address;
}

alignas(32) constexpr WebRows kWebRows = {
    scan::avx2::SplatRow(web_scan::kEventNone), scan::avx2::SplatRow('<'), scan::avx2::SplatRow('/'),
    scan::avx2::SplatRow(1), scan::avx2::SplatRow(0x0F), scan::avx2::SplatRow(0x20),
    scan::avx2::SplatRow('a'), scan::avx2::SplatRow('z' - 'a'), scan::avx2::SplatRow(web_scan::kEventAfterOthers),
    PairWeightsRow(), scan::avx2::SplatRow('='),
    scan::avx2::SplatRow(static_cast<std::uint8_t>(web_scan::kEventEquals - web_scan::kEventNone)),
    scan::avx2::SplatRow(static_cast<std::uint8_t>(web_scan::kEventStartTag - web_scan::kEventNone)),
    {scan::avx2::SplatRow(0), scan::avx2::SplatRow(0xFF)},
};

// Where Thai letters start in the 32 bytes at `p` and what the bytes become.
ZRD_AVX2 inline void ThaiLetters(const std::uint8_t* p, __m256i& starts, __m256i& value)
{
    // As the letter test of ScanMixed, with its constants from memory.
    using scan::avx2::Load;
    const scan::avx2::Vectors& k = Opaque(scan::avx2::kVectors);
    const __m256i v = Load(p);
    const __m256i next = Load(p + 1);
    const __m256i after_next = Load(p + 2);
    const __m256i after_b9 = scan::avx2::Equal(next, Load(k.xb9));
    const __m256i middle_ok = scan::avx2::Equal(_mm256_or_si256(next, Load(k.x01)), Load(k.xb9));
    const __m256i y = _mm256_add_epi8(after_next, _mm256_and_si256(after_b9, Load(k.x40)));
    const __m256i continuation = _mm256_cmpgt_epi8(Load(k.xc0), after_next);
    const __m256i in_range = _mm256_cmpgt_epi8(Load(k.xdb), _mm256_add_epi8(y, Load(k.xff)));
    const __m256i in_hole = _mm256_cmpgt_epi8(Load(k.x84), _mm256_add_epi8(y, Load(k.xc5)));
    starts = _mm256_andnot_si256(in_hole, _mm256_and_si256(_mm256_and_si256(in_range, continuation),
                                                           _mm256_and_si256(middle_ok, scan::avx2::Equal(v, Load(k.xe0)))));
    value = _mm256_blendv_epi8(v, _mm256_add_epi8(y, Load(k.x20)), starts);
}

// The lanes that hold an ASCII letter.
ZRD_AVX2 inline __m256i AsciiLetters(__m256i x)
{
    using scan::avx2::Load;
    const WebRows& c = Opaque(kWebRows);
    const __m256i offset = _mm256_sub_epi8(_mm256_or_si256(x, Load(c.x20)), Load(c.a));
    return scan::avx2::Equal(_mm256_min_epu8(offset, Load(c.letter_span)), offset);
}

// The groups of web_scan::NameLetters by the low four bits of each letter
// alone: a start tag whose letters share no group here names none of those
// elements, and the few that do are looked at one by one.
struct alignas(32) NameNibbles {
    std::uint8_t first[32], second[32], third[32];
};
constexpr NameNibbles MakeNameNibbles()
{
    NameNibbles t{};
    const web_scan::NameLetters& names = web_scan::kNameLetters;
    for (int i = 0; i < 64; ++i) {
        for (const int half : {0, 16}) {
            t.first[half + (i & 15)] |= names.first[i];
            t.second[half + (i & 15)] |= names.second[i];
            t.third[half + (i & 15)] |= names.third[i];
        }
    }
    return t;
}
alignas(32) constexpr NameNibbles kNameNibbles = MakeNameNibbles();

ZRD_AVX2 inline __m256i NameNibbleGroups(const std::uint8_t* table, __m256i x)
{
    return _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(table)),
                               _mm256_and_si256(x, scan::avx2::Load(Opaque(kWebRows).nibble)));
}

// The lanes whose bit is set in `bits`, as a byte mask.
ZRD_AVX2 inline __m256i LanesSet(std::uint32_t bits)
{
    const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                                               _mm256_setr_epi64x(0, 0x0101010101010101LL, 0x0202020202020202LL,
                                                                  0x0303030303030303LL));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    return scan::avx2::Equal(_mm256_and_si256(spread, bit), bit);
}

// The lanes of `x` one byte on, lane 0 taking the last lane of `before`.
ZRD_AVX2 inline __m256i ShiftInLast(__m256i before, __m256i x)
{
    return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(before, x, 0x21), 15);
}

// The window of text with its tags, as the AVX-512 level's WebTextWindow, in
// two halves of 32 bytes: Thai letters by the test of ScanMixed, the bytes
// kept packed by byte shuffles, the kinds of event by shuffles on the low
// four bits, the start tags that may name an element by the same on their
// letters (the few found are looked at one by one), and the walk as a tree of
// the functions of every pair of lanes, so that it needs no list of events.
ZRD_AVX2 inline std::uint8_t WebTextWindow(const std::uint8_t* p, std::uint8_t* out,
                                                                  unsigned carry, std::uint8_t at,
                                                                  web_scan::TextWindow& w)
{
    using scan::avx2::Equal;
    using scan::avx2::Lanes;
    using scan::avx2::Load;
    const WebRows& c = Opaque(kWebRows);
    // The window's bytes are loaded again where needed rather than kept:
    // the stores between tell the compiler to, and keeping them all would
    // spill them.
    const __m256i low = Load(p);
    const __m256i high_half = Load(p + 32);
    const std::uint64_t high = Lanes(low) | std::uint64_t{Lanes(high_half)} << 32;
    __m256i letter_starts[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    std::uint64_t starts = 0;
    // The last letter of the window before ends in these lanes.
    std::uint64_t inside = (std::uint64_t{1} << (carry >> 1)) - 1;
    std::uint64_t stops = 0;
    const __m256i lt = Load(c.lt);
    const std::uint64_t less_than = Lanes(Equal(low, lt)) | std::uint64_t{Lanes(Equal(high_half, lt))} << 32;
    if (high != 0) {
        __m256i value[2];
        ThaiLetters(p, letter_starts[0], value[0]);
        ThaiLetters(p + 32, letter_starts[1], value[1]);
        starts = Lanes(letter_starts[0]) | std::uint64_t{Lanes(letter_starts[1])} << 32;
        inside |= (starts << 1) | (starts << 2);
        // Each byte before the first of these is ASCII or in a whole letter.
        stops = high & ~starts & ~inside;
        scan::avx2::Pack(value[1], static_cast<std::uint32_t>(~inside >> 32),
                         scan::avx2::Pack(value[0], static_cast<std::uint32_t>(~inside), out));
    } else if (inside == 0) {
        // No letter: the bytes as they are (markup in English, mostly).
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), high_half);
    } else {
        scan::avx2::Pack(high_half, static_cast<std::uint32_t>(~inside >> 32),
                         scan::avx2::Pack(low, static_cast<std::uint32_t>(~inside), out));
    }
    const std::uint64_t keep = ~inside;
    // Where the walk stands asked last (page::TextStaysText).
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

    const EventTables& t = kEventTables;
    const NameNibbles& names = kNameNibbles;
    __m256i kinds[2];
    __m256i events[2];
    std::uint64_t events_mask = 0;
    std::uint64_t letters = 0;    // ASCII letters
    std::uint64_t less_slash = 0; // `<` and `/`
    std::uint64_t unnamed = 0;    // where the three bytes after name none of the elements below
    for (int i = 0; i < 2; ++i) {
        const __m256i v = Load(p + 32 * i);
        const __m256i next = Load(p + 32 * i + 1);
        const __m256i after_next = Load(p + 32 * i + 2);
        const __m256i first = Equal(_mm256_shuffle_epi8(LoadRow(t.bytes), v), v);
        const __m256i equals = Equal(v, Load(c.equals));
        const __m256i less = Equal(v, lt);
        const __m256i slash_after = _mm256_and_si256(less, Equal(next, Load(c.slash)));
        // Before the window's first stop, each `<` opens a start tag, or an
        // end tag where `/` follows it; a letter's first byte holds
        // kEventNone, and the letter's kind lies just below.
        static_assert(web_scan::kEventStartTag + 1 == web_scan::kEventEndTag &&
                      web_scan::kEventLetter + 1 == web_scan::kEventNone);
        __m256i kind = _mm256_add_epi8(Load(c.none), _mm256_and_si256(first, _mm256_shuffle_epi8(LoadRow(t.kinds), v)));
        kind = _mm256_add_epi8(kind, _mm256_and_si256(equals, Load(c.equals_kind)));
        kind = _mm256_add_epi8(kind, _mm256_and_si256(less, Load(c.start_tag_kind)));
        kind = _mm256_add_epi8(kind, _mm256_and_si256(slash_after, Load(c.one)));
        kinds[i] = _mm256_sub_epi8(kind, _mm256_and_si256(letter_starts[i], Load(c.one)));
        events[i] = _mm256_or_si256(_mm256_or_si256(first, equals), _mm256_or_si256(less, letter_starts[i]));
        const __m256i groups = _mm256_and_si256(
            _mm256_and_si256(NameNibbleGroups(names.first, next), NameNibbleGroups(names.second, after_next)),
            NameNibbleGroups(names.third, Load(p + 32 * i + 3)));
        const int shift = 32 * i;
        letters |= std::uint64_t{Lanes(AsciiLetters(v))} << shift;
        less_slash |= std::uint64_t{Lanes(slash_after)} << shift;
        unnamed |= std::uint64_t{Lanes(Equal(groups, _mm256_setzero_si256()))} << shift;
        events_mask |= std::uint64_t{Lanes(events[i])} << shift;
    }
    // `<` and a letter; `<`, `/` and a letter: told by the masks of the
    // letters, moved down a lane or two, with the two bytes after the window.
    const std::uint64_t letter_64 = web_scan::IsAsciiLetter(p[64]);
    const std::uint64_t letter_65 = web_scan::IsAsciiLetter(p[65]);
    const std::uint64_t starts_tag = less_than & ((letters >> 1) | letter_64 << 63);
    const std::uint64_t ends_tag = less_slash & ((letters >> 2) | letter_64 << 62 | letter_65 << 63);
    // A start tag that may name an element that changes how the page goes
    // on, and a `<` that opens neither a start tag nor an end tag, are left
    // to the tag walk.
    std::uint64_t named = starts_tag & ~unnamed;
    stops |= less_than & ~starts_tag & ~ends_tag;
    for (; named != 0; named = _blsr_u64(named)) {
        const auto lane = static_cast<unsigned>(_tzcnt_u64(named));
        stops |= std::uint64_t{web_scan::MayNameElement(p + lane)} << lane;
    }
    // Each event's kind with whether the byte before it is an event. A lane
    // with no event keeps the state, so the walk takes all 64 lanes with no
    // list of events; the lanes from the first stop on are made such lanes.
    // Whether the window before ended in an event, as lane 31 of a row picked
    // by a load, not a branch: it goes either way with no pattern.
    const __m256i before_first = Load(c.last_event[carry & 1]);
    const __m256i after_others[2] = {
        _mm256_andnot_si256(ShiftInLast(before_first, events[0]), events[0]),
        _mm256_andnot_si256(ShiftInLast(events[0], events[1]), events[1]),
    };
    // The lanes before the first stop (all when there is none).
    const std::uint64_t before_stop = (stops & (0 - stops)) - 1;
    alignas(32) std::uint16_t offsets[32];
    for (int i = 0; i < 2; ++i) {
        __m256i kind = _mm256_or_si256(kinds[i], _mm256_and_si256(after_others[i], Load(c.after_others)));
        if (stops != 0) {
            kind = _mm256_blendv_epi8(Load(c.none), kind,
                                      LanesSet(static_cast<std::uint32_t>(before_stop >> (32 * i))));
        }
        // As pairs: the byte offset of each pair's function, the first kind
        // times 32 plus the second by one multiply-add of each pair of lanes.
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + 16 * i),
                           _mm256_slli_epi16(_mm256_maddubs_epi16(kind, Load(c.pair_weights)), 4));
    }
    // The 32 functions composed as a tree, with no chain of 32 steps. The
    // offsets are read back from memory: taken out of the vectors instead,
    // they would load the shuffle unit the tree needs. Four at a load, taken
    // apart by shifts: a load for each would make the loads, the most of
    // them the tables', the unit the window waits for.
    asm("" : : "r"(offsets) : "memory");
    const auto* const functions = reinterpret_cast<const std::uint8_t*>(page::kWindowPairFunctions.data());
    __m128i f[16];
    for (int j = 0; j < 16; j += 2) {
        std::uint64_t four;
        std::memcpy(&four, offsets + 2 * j, 8);
        const __m128i e0 = _mm_load_si128(reinterpret_cast<const __m128i*>(functions + (four & 0xFFFF)));
        const __m128i l0 = _mm_load_si128(reinterpret_cast<const __m128i*>(functions + ((four >> 16) & 0xFFFF)));
        const __m128i e1 = _mm_load_si128(reinterpret_cast<const __m128i*>(functions + ((four >> 32) & 0xFFFF)));
        const __m128i l1 = _mm_load_si128(reinterpret_cast<const __m128i*>(functions + (four >> 48)));
        f[j] = _mm_shuffle_epi8(l0, e0);
        f[j + 1] = _mm_shuffle_epi8(l1, e1);
    }
    for (int n = 16; n > 1; n /= 2) {
        for (int j = 0; j < n / 2; ++j) {
            f[j] = _mm_shuffle_epi8(f[2 * j + 1], f[2 * j]);
        }
    }
    at = static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(f[0], _mm_set1_epi8(static_cast<char>(at)))));
    if (stops != 0) {
        w.written = static_cast<unsigned>(_mm_popcnt_u64(keep & before_stop));
        w.letters = static_cast<unsigned>(_mm_popcnt_u64(starts & before_stop));
        w.stop = static_cast<unsigned>(_tzcnt_u64(stops));
        return at == page::kTagEnd ? at : std::uint8_t{page::kTagFail};
    }
    // Counted apart from the stops, which come last: the next window's
    // output then need not wait for them.
    w.written = static_cast<unsigned>(_mm_popcnt_u64(keep));
    w.letters = static_cast<unsigned>(_mm_popcnt_u64(starts));
    w.stop = 64;
    w.carry = web_scan::WindowCarry(static_cast<unsigned>((starts >> 62) & 1) + 2 * static_cast<unsigned>(starts >> 63),
                                    (events_mask >> 63) != 0);
    return at;
}

// The windows driven as at every level, with the window kernel above.
ZRD_AVX2 [[gnu::flatten]] void WebTextWindows(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* out,
                                              web_scan::TextWindows& result)
{
    page::TakeTextWindows<WebTextWindow>(p, end, out, result);
}

} // namespace

namespace avx2 {

// A step of 32 bytes with none or one line feed, written with no branch on
// which: the 32 bytes, then the input again from the line feed on, one byte
// further, and the CR before it. With none, the last two land past the step,
// where the next one writes. Reads up to 63 bytes from `from`; writes up to
// 33 past the end it returns.
ZRD_AVX2 inline std::uint8_t* ExpandAtMostOne(const std::uint8_t* from, __m256i v, std::uint32_t feeds,
                                              std::uint8_t* o)
{
    const unsigned at = _tzcnt_u32(feeds);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + at + 1),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at)));
    o[at] = kCr;
    return o + 32 + (feeds != 0);
}

ZRD_AVX2 std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    const std::uint8_t* const end = from + size;
    std::uint8_t* o = to;
    const __m256i lf = _mm256_set1_epi8(static_cast<char>(kLf));
    // Where lines are short (markup), which steps hold a line feed is
    // random, and a branch on it would be mispredicted every few lines: there
    // a step with none or one takes the same stores. Where lines are long,
    // the branch is right nearly every time and the plain store is cheaper.
    // Which way is chosen per block of 1 KiB by how many line feeds the block
    // before held.
    constexpr std::ptrdiff_t kBlock = 1024;
    constexpr std::ptrdiff_t kShortLines = 4; // line feeds a block, from which the lines count as short
    std::ptrdiff_t feeds_before = 0;
    while (end - from >= kBlock + 32) {
        std::uint8_t* const block_start = o;
        const std::uint8_t* const block_end = from + kBlock;
        if (feeds_before >= kShortLines) {
            for (; from < block_end; from += 32) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
                const auto feeds = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
                o = (feeds & (feeds - 1)) == 0 ? ExpandAtMostOne(from, v, feeds, o)
                                               : scan::avx2::StoreExpanded(o, v, feeds);
            }
        } else {
            for (; from < block_end; from += 32) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
                const auto feeds = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
                if (feeds == 0) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
                    o += 32;
                } else {
                    // Eight bytes at a time by byte shuffles, with no branch per line feed.
                    o = scan::avx2::StoreExpanded(o, v, feeds);
                }
            }
        }
        feeds_before = (o - block_start) - kBlock;
    }
    // The last KiB, and short buffers: each step by the shuffles, which
    // write what stays within a few bytes of the end. (The blocks above
    // leave at least 32 bytes for here, so what they wrote past their end
    // lies within this output or the slack after it.)
    while (end - from >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const auto feeds = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
        o = scan::avx2::StoreExpanded(o, v, feeds);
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


namespace {

// The whole characters of a few windows (up to 32 a window: each takes two
// bytes at least), as the run kernel takes them: the four bytes from each
// one's first, the broken units before it, then its piece of sixteen bytes
// (the Windows-874 byte, or `&#`, the digits and `;`) and the piece's
// length. Pieces are made eight at a time, so a few windows' characters
// fill the eight lanes better than one window's.
inline constexpr unsigned kRunWindows = 4;
struct alignas(32) RunCharacters {
    static constexpr unsigned kMost = 32 * kRunWindows;
    std::uint32_t bytes[kMost + 8];
    std::uint32_t gaps[kMost];
    std::uint32_t lengths[kMost];
    std::uint8_t pieces[kMost][16];
};

// Whether a <= b, unsigned, lane by lane of 32 bits.
ZRD_AVX2 inline __m256i AtMost32(__m256i a, __m256i b)
{
    return _mm256_cmpeq_epi32(_mm256_min_epu32(a, b), a);
}

// The tens and ones of each 16-bit lane (below 100), in its two bytes.
ZRD_AVX2 inline __m256i TensAndOnes(__m256i below_100)
{
    const __m256i tens = _mm256_srli_epi16(_mm256_mullo_epi16(below_100, _mm256_set1_epi16(103)), 10);
    const __m256i ones = _mm256_sub_epi16(below_100, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
    return _mm256_or_si256(tens, _mm256_slli_epi16(ones, 8));
}

// What MakePieces compares and computes with, kept in memory and read
// where used (through scan::InMemory): held in registers, the
// many constants would be made afresh on each step.
struct alignas(32) Row32 {
    std::uint32_t lanes[8];
};
constexpr Row32 Lanes32(std::uint32_t value)
{
    Row32 row{};
    for (auto& lane : row.lanes) {
        lane = value;
    }
    return row;
}
constexpr Row32 Lanes64(std::uint64_t value)
{
    Row32 row{};
    for (int i = 0; i < 8; ++i) {
        row.lanes[i] = static_cast<std::uint32_t>(i % 2 == 0 ? value : value >> 32);
    }
    return row;
}
// Bytes in both 128-bit halves.
constexpr Row32 Halves(const std::uint8_t (&bytes)[16])
{
    Row32 row{};
    for (int i = 0; i < 32; ++i) {
        row.lanes[i / 4] |= std::uint32_t{bytes[i % 16]} << (8 * (i % 4));
    }
    return row;
}
struct PieceConstants {
    Row32 xff, xdf, xef, two, x7f, x3f, twelve, six;
    Row32 kept_controls, x81, one, thai_hole, three, thai_first, thai_span, thai_offset;
    Row32 marks_first, mark_index, fifteen, sixteen, euro, x80, marks_low, marks_high;
    Row32 ten_thousand, ten_thousandth, half_ten_thousandth, hundredth, hundred;
    Row32 below_digits[4];
    Row32 eight, semicolon, opening, ascii_zero, order;
};
constexpr std::uint8_t kMarksLow[16] = {0, 0, 0, 0x96, 0x97, 0, 0, 0, 0x91, 0x92, 0, 0, 0x93, 0x94, 0, 0};
constexpr std::uint8_t kMarksHigh[16] = {0, 0, 0x95, 0, 0, 0, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDigitOrder[16] = {2, 3, 6, 7, 0, 1, 4, 5, 10, 11, 14, 15, 8, 9, 12, 13};
alignas(32) constexpr PieceConstants kPieceConstants = {
    Lanes32(0xFF), Lanes32(0xDF), Lanes32(0xEF), Lanes32(2), Lanes32(0x7F), Lanes32(0x3F), Lanes32(12), Lanes32(6),
    Lanes32(0xFF80FFEFu), Lanes32(0x81), Lanes32(1), Lanes32(0x0E3B), Lanes32(3), Lanes32(0x0E01),
    Lanes32(0x0E5B - 0x0E01), Lanes32(0x0E01 - 0xA1),
    Lanes32(0x2010), Lanes32(0x80808000u), Lanes32(15), Lanes32(16), Lanes32(0x20AC), Lanes32(0x80),
    Halves(kMarksLow), Halves(kMarksHigh),
    Lanes32(10000), Lanes32(std::bit_cast<std::uint32_t>(1e-4f)), Lanes32(std::bit_cast<std::uint32_t>(5e-5f)),
    Lanes32(5243 * 0x10001u), Lanes32(100 * 0x10001u),
    {Lanes32(999), Lanes32(9999), Lanes32(99999), Lanes32(999999)},
    Lanes64(8), Lanes64(';'), Lanes64('&' | '#' << 8), Lanes32(0x30303030u), Halves(kDigitOrder),
};

ZRD_AVX2 inline __m256i Load(const Row32& row)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(row.lanes));
}

// The pieces of the eight characters from `first` in `run`; returns which
// of them are one byte (a bit each).
ZRD_AVX2 [[gnu::always_inline]] inline unsigned MakePieces(const PieceConstants& k, RunCharacters& run, unsigned first)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(run.bytes + first));
    // The code point: four bytes' payloads joined, those past the sequence
    // shifted out; the lead byte keeps 7 - length bits.
    const __m256i lead = _mm256_and_si256(x, Load(k.xff));
    const __m256i three = _mm256_cmpgt_epi32(lead, Load(k.xdf));
    const __m256i four = _mm256_cmpgt_epi32(lead, Load(k.xef));
    const __m256i size = _mm256_sub_epi32(_mm256_sub_epi32(Load(k.two), three), four);
    __m256i c = _mm256_slli_epi32(_mm256_and_si256(lead, _mm256_srlv_epi32(Load(k.x7f), size)), 18);
    c = _mm256_or_si256(c, _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(x, 8), Load(k.x3f)), 12));
    c = _mm256_or_si256(c, _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(x, 16), Load(k.x3f)), 6));
    c = _mm256_or_si256(c, _mm256_and_si256(_mm256_srli_epi32(x, 24), Load(k.x3f)));
    const __m256i shift = _mm256_sub_epi32(_mm256_sub_epi32(Load(k.twelve), _mm256_and_si256(three, Load(k.six))),
                                           _mm256_and_si256(four, Load(k.six)));
    c = _mm256_srlv_epi32(c, shift);

    // The Windows-874 byte: the C1 controls the code page leaves alone (a
    // bit each from U+0081; shifts of 32 or more give 0), Thai, the marks
    // from U+2010 (a table a half) and the euro sign.
    const __m256i kept = _mm256_and_si256(_mm256_srlv_epi32(Load(k.kept_controls), _mm256_sub_epi32(c, Load(k.x81))),
                                          Load(k.one));
    __m256i byte = _mm256_and_si256(c, _mm256_sub_epi32(zero, kept));
    const __m256i thai = _mm256_andnot_si256(AtMost32(_mm256_sub_epi32(c, Load(k.thai_hole)), Load(k.three)),
                                             AtMost32(_mm256_sub_epi32(c, Load(k.thai_first)), Load(k.thai_span)));
    byte = _mm256_or_si256(byte, _mm256_and_si256(thai, _mm256_sub_epi32(c, Load(k.thai_offset))));
    const __m256i mark = _mm256_sub_epi32(c, Load(k.marks_first));
    const __m256i mark_index = _mm256_or_si256(mark, Load(k.mark_index));
    byte = _mm256_or_si256(byte, _mm256_and_si256(AtMost32(mark, Load(k.fifteen)), _mm256_shuffle_epi8(Load(k.marks_low), mark_index)));
    byte = _mm256_or_si256(byte, _mm256_and_si256(AtMost32(_mm256_sub_epi32(mark, Load(k.sixteen)), Load(k.fifteen)),
                                                  _mm256_shuffle_epi8(Load(k.marks_high), mark_index)));
    byte = _mm256_or_si256(byte, _mm256_and_si256(_mm256_cmpeq_epi32(c, Load(k.euro)), Load(k.x80)));
    const __m256i single = _mm256_cmpgt_epi32(byte, zero);

    // c = 10000 high + low: c / 10000 in single precision (exact for every
    // code point), then 100 x + y for high and low in 16-bit halves, and the
    // tens and ones of x and y.
    const __m256i high = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(c), _mm256_castsi256_ps(Load(k.ten_thousandth))), _mm256_castsi256_ps(Load(k.half_ten_thousandth))));
    const __m256i low = _mm256_sub_epi32(c, _mm256_madd_epi16(high, Load(k.ten_thousand)));
    const __m256i halves = _mm256_or_si256(low, _mm256_slli_epi32(high, 16));
    const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(halves, Load(k.hundredth)), 3);
    const __m256i rest = _mm256_sub_epi16(halves, _mm256_mullo_epi16(hundreds, Load(k.hundred)));
    // Bytes 0 to 3 of each: the digits of low / 100 and of high / 100;
    // of low % 100 and high % 100.
    const __m256i pairs_hundreds = TensAndOnes(hundreds);
    const __m256i pairs_rest = TensAndOnes(rest);
    // Digits and their count in the 64-bit lanes, the first digit lowest
    // (with the leading zeros: eight of them).
    __m256i count = Load(k.three);
    for (const Row32& bound : k.below_digits) {
        count = _mm256_sub_epi32(count, _mm256_cmpgt_epi32(c, Load(bound)));
    }
    const __m256i length = _mm256_blendv_epi8(_mm256_add_epi32(count, Load(k.three)), Load(k.one), single);
    _mm256_store_si256(reinterpret_cast<__m256i*>(run.lengths + first), length);
    // Two sets of four characters: 0, 1, 4, 5 and 2, 3, 6, 7.
    for (int set = 0; set < 2; ++set) {
        const __m256i digits = _mm256_shuffle_epi8(
            set == 0 ? _mm256_unpacklo_epi32(pairs_hundreds, pairs_rest) : _mm256_unpackhi_epi32(pairs_hundreds, pairs_rest),
            Load(k.order));
        const __m256i n = set == 0 ? _mm256_unpacklo_epi32(count, zero) : _mm256_unpackhi_epi32(count, zero);
        const __m256i one = set == 0 ? _mm256_unpacklo_epi32(byte, zero) : _mm256_unpackhi_epi32(byte, zero);
        const __m256i zeros = _mm256_sub_epi64(Load(k.eight), n);
        const __m256i text = _mm256_or_si256(
            _mm256_srlv_epi64(_mm256_add_epi8(digits, Load(k.ascii_zero)), _mm256_slli_epi64(zeros, 3)),
            _mm256_sllv_epi64(Load(k.semicolon), _mm256_slli_epi64(n, 3)));
        __m256i front = _mm256_or_si256(_mm256_slli_epi64(text, 16), Load(k.opening));
        front = _mm256_blendv_epi8(front, one, _mm256_cmpgt_epi64(one, zero));
        const __m256i back = _mm256_srli_epi64(text, 48);
        const __m256i even = _mm256_unpacklo_epi64(front, back);
        const __m256i odd = _mm256_unpackhi_epi64(front, back);
        std::uint8_t(*const piece)[16] = run.pieces + first + 2 * set;
        _mm_store_si128(reinterpret_cast<__m128i*>(piece[0]), _mm256_castsi256_si128(even));
        _mm_store_si128(reinterpret_cast<__m128i*>(piece[1]), _mm256_castsi256_si128(odd));
        _mm_store_si128(reinterpret_cast<__m128i*>(piece[4]), _mm256_extracti128_si256(even, 1));
        _mm_store_si128(reinterpret_cast<__m128i*>(piece[5]), _mm256_extracti128_si256(odd, 1));
    }
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(single)));
}

// Writes `count` replacement references at `o`, and may write up to 64
// bytes from `o` whatever the count.
ZRD_AVX2 [[gnu::always_inline]] inline std::uint8_t* WriteReplacements(std::uint8_t* o, unsigned count)
{
    const __m256i four = _mm256_setr_epi8('&', '#', '6', '5', '5', '3', '3', ';', '&', '#', '6', '5', '5', '3', '3', ';',
                                          '&', '#', '6', '5', '5', '3', '3', ';', '&', '#', '6', '5', '5', '3', '3', ';');
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), four);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), four);
    for (unsigned i = 8; i < count; i += 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 8 * i), four);
    }
    return o + 8 * count;
}

// The bytes ClassifyRunWindow compares with, read from memory as those of
// MakePieces are.
struct RunBytes {
    Row32 xc2, lead_span, xe0, lead34_span, xf0, four, x80, x20, x10, xbf, xed, xf4, x30, xc0;
    Row32 xb8, x81, letters_span, xb9, marks_span, x85, x91, six;
};
constexpr Row32 Bytes32(std::uint8_t byte)
{
    return Lanes32(byte * 0x01010101u);
}
alignas(32) constexpr RunBytes kRunBytes = {
    Bytes32(0xC2), Bytes32(0xF4 - 0xC2), Bytes32(0xE0), Bytes32(0xF4 - 0xE0), Bytes32(0xF0), Bytes32(0xF4 - 0xF0),
    Bytes32(0x80), Bytes32(0x20), Bytes32(0x10), Bytes32(0xBF), Bytes32(0xED), Bytes32(0xF4), Bytes32(0x30), Bytes32(0xC0),
    Bytes32(0xB8), Bytes32(0x81), Bytes32(0xBA - 0x81), Bytes32(0xB9), Bytes32(0x9B - 0x80),
    Bytes32(0x85), Bytes32(0x91), Bytes32(0x97 - 0x91),
};

// The masks of the window at `q`; those that only say where a sequence may
// go on past the end (lead, long1, long2) only `near_end`.
template <bool near_end>
ZRD_AVX2 [[gnu::always_inline]] inline void ClassifyRunWindow(const RunBytes& k, const std::uint8_t* q, web_scan::RunWindow& w)
{
    using scan::avx2::Equal;
    using scan::avx2::Lanes;
    w = web_scan::RunWindow{};
    for (int h = 0; h < 2; ++h) {
        const std::uint8_t* const at = q + 32 * h;
        const __m256i v = scan::avx2::Load(at);
        const __m256i n1 = scan::avx2::Load(at + 1);
        const __m256i n2 = scan::avx2::Load(at + 2);
        const __m256i n3 = scan::avx2::Load(at + 3);
        const __m256i lead = AtMost(_mm256_sub_epi8(v, Load(k.xc2)), Load(k.lead_span));
        const __m256i lead34 = AtMost(_mm256_sub_epi8(v, Load(k.xe0)), Load(k.lead34_span));
        const __m256i lead4 = AtMost(_mm256_sub_epi8(v, Load(k.xf0)), Load(k.four));
        const __m256i e0 = Equal(v, Load(k.xe0));
        // The range the byte after a lead byte must fall in.
        const __m256i lower = _mm256_add_epi8(_mm256_add_epi8(Load(k.x80), _mm256_and_si256(e0, Load(k.x20))),
                                              _mm256_and_si256(Equal(v, Load(k.xf0)), Load(k.x10)));
        const __m256i upper =
            _mm256_sub_epi8(_mm256_sub_epi8(Load(k.xbf), _mm256_and_si256(Equal(v, Load(k.xed)), Load(k.x20))),
                            _mm256_and_si256(Equal(v, Load(k.xf4)), Load(k.x30)));
        const __m256i ok1 = _mm256_and_si256(lead, AtMost(_mm256_sub_epi8(n1, lower), _mm256_sub_epi8(upper, lower)));
        // Signed, 80 to BF are the bytes below C0.
        const __m256i long1 = _mm256_and_si256(ok1, lead34);
        const __m256i ok2 = _mm256_and_si256(long1, _mm256_cmpgt_epi8(Load(k.xc0), n2));
        const __m256i long2 = _mm256_and_si256(ok2, lead4);
        const __m256i ok3 = _mm256_and_si256(long2, _mm256_cmpgt_epi8(Load(k.xc0), n3));
        const __m256i whole =
            _mm256_or_si256(_mm256_or_si256(_mm256_andnot_si256(lead34, ok1), _mm256_andnot_si256(lead4, ok2)), ok3);
        // E0 B8 81..BA, E0 B8 BF, E0 B9 80..9B.
        const __m256i b8 = _mm256_and_si256(
            Equal(n1, Load(k.xb8)),
            _mm256_or_si256(AtMost(_mm256_sub_epi8(n2, Load(k.x81)), Load(k.letters_span)), Equal(n2, Load(k.xbf))));
        const __m256i b9 =
            _mm256_and_si256(Equal(n1, Load(k.xb9)), AtMost(_mm256_sub_epi8(n2, Load(k.x80)), Load(k.marks_span)));
        const __m256i thai = _mm256_and_si256(e0, _mm256_or_si256(b8, b9));
        // C2 80, C2 85, C2 91..97 (web_scan::IsUnkeptControl).
        const __m256i unkept = _mm256_and_si256(
            Equal(v, Load(k.xc2)),
            _mm256_or_si256(_mm256_or_si256(Equal(n1, Load(k.x80)), Equal(n1, Load(k.x85))),
                            AtMost(_mm256_sub_epi8(n1, Load(k.x91)), Load(k.six))));
        const int shift = 32 * h;
        w.high |= std::uint64_t{Lanes(v)} << shift;
        w.ok1 |= std::uint64_t{Lanes(ok1)} << shift;
        w.ok2 |= std::uint64_t{Lanes(ok2)} << shift;
        w.ok3 |= std::uint64_t{Lanes(ok3)} << shift;
        w.whole |= std::uint64_t{Lanes(whole)} << shift;
        w.thai |= std::uint64_t{Lanes(thai)} << shift;
        w.unkept |= std::uint64_t{Lanes(unkept)} << shift;
        if (near_end) {
            w.lead |= std::uint64_t{Lanes(lead)} << shift;
            w.long1 |= std::uint64_t{Lanes(long1)} << shift;
            w.long2 |= std::uint64_t{Lanes(long2)} << shift;
        }
    }
}

// ClassifyRunWindow for the walk that every level shares.
struct RunClassifier {
    static constexpr bool kMarksUnkept = true;
    const RunBytes& k;
    template <bool near_end>
    ZRD_AVX2 void Window(const std::uint8_t* q, web_scan::RunWindow& w) const
    {
        ClassifyRunWindow<near_end>(k, q, w);
    }
};

} // namespace

// A window of 64 bytes is classified in two halves (where each unit starts,
// which units are whole characters, where the run must stop, as the AVX-512
// kernel does). The whole characters of a few windows are then made into
// pieces together and written in order, each as one 16-byte store after the
// replacement references of the broken units before it, many a store. No
// branch asks what each unit is. Flattened: the shared walk inlines the
// classifier, which needs this function's instruction set.
ZRD_AVX2 [[gnu::flatten]] const std::uint8_t* WebReferences(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                           web_scan::ReferenceCounts& counts)
{
    // The last windows are read from a copy with zeros after the end: they
    // stop there as before any other ASCII byte.
    alignas(32) std::uint8_t last[128];
    RunCharacters run;
    const PieceConstants& constants = *scan::InMemory(kPieceConstants);
    const RunBytes& bytes = *scan::InMemory(kRunBytes);
    const RunClassifier classifier{bytes};
    std::uint8_t* o = out;
    web_scan::RunTally tally;
    std::uint64_t singles = 0;
    bool halted = false;
    while (!halted && p < end) {
        halted = web_scan::TakeRunWindows<kRunWindows>(p, end, classifier, last, run.bytes, run.gaps, tally);
        const unsigned count = tally.count;
        // The lanes past the last character are made too: from zeros.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(run.bytes + count), _mm256_setzero_si256());
        for (unsigned k = 0; k < count; k += 8) {
            const unsigned single = MakePieces(constants, run, k);
            singles += static_cast<unsigned>(_mm_popcnt_u32(single & _bzhi_u32(0xFF, count - k)));
        }
        for (unsigned k = 0; k < count; ++k) {
            o = WriteReplacements(o, run.gaps[k]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_load_si128(reinterpret_cast<const __m128i*>(run.pieces[k])));
            o += run.lengths[k];
        }
        o = WriteReplacements(o, tally.pending);
    }
    counts.invalid += tally.invalid;
    counts.characters += singles;
    counts.references += tally.whole - singles;
    out = o;
    return p;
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
    WebTextWindows,
    avx2::WebReferences,
};

} // namespace zererod::engine::levels

#endif
