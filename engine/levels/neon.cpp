// The NEON level (Advanced SIMD, part of every AArch64 processor): bulk copy
// of ordinary bytes and Thai letters sixteen at a time in the streaming
// converter, line ends and the web mode's scans sixteen bytes a step, its
// runs of references and broken bytes 64 bytes a window. NEON
// has no byte mask move; a compare result narrowed to four bits a lane
// (Nibbles) stands in for it, or for 64 lanes, one bit a lane (Mask64).

#include "engine/levels/kernels.h"

#ifdef ZRD_LEVEL_NEON

#include <arm_neon.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/levels/stream_convert.h"
#include "engine/web_reference_run.h"
#include "engine/web_tag_walk.h"

namespace zererod::engine::levels {

namespace {

using scalar::kCr;
using scalar::kEndOfText;
using scalar::kLf;

uint8x16_t Load(const std::uint8_t* p)
{
    return vld1q_u8(p);
}

void Store(std::uint8_t* p, uint8x16_t v)
{
    vst1q_u8(p, v);
}

uint8x16_t Splat(std::uint8_t byte)
{
    return vdupq_n_u8(byte);
}

uint8x16_t Equal(uint8x16_t v, std::uint8_t byte)
{
    return vceqq_u8(v, Splat(byte));
}

bool Any(uint8x16_t lanes)
{
    return vmaxvq_u8(lanes) != 0;
}

// A compare result as four bits a lane, lane 0 lowest.
std::uint64_t Nibbles(uint8x16_t lanes)
{
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(lanes), 4)), 0);
}

// The first lane set in a nonzero Nibbles value.
unsigned FirstLane(std::uint64_t nibbles)
{
    return static_cast<unsigned>(std::countr_zero(nibbles)) / 4;
}

// The 64 lanes of four compare results of a four-way interleaved load
// (vld4q_u8: lane j of `lanes.val[k]` stands for byte 4j + k) as one bit a
// byte: each step of shift-and-insert gathers twice as many bits a lane.
std::uint64_t Mask64(uint8x16x4_t lanes)
{
    const uint8x16_t pairs_low = vsriq_n_u8(lanes.val[1], lanes.val[0], 1);
    const uint8x16_t pairs_high = vsriq_n_u8(lanes.val[3], lanes.val[2], 1);
    const uint8x16_t fours = vsriq_n_u8(pairs_high, pairs_low, 2);
    const uint8x16_t both = vsriq_n_u8(fours, fours, 4);
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(both), 4)), 0);
}

// The lanes of `v` from 0x80 up.
uint8x16_t High(uint8x16_t v)
{
    return vcltzq_s8(vreinterpretq_s8_u8(v));
}

// One bit a lane, for masks of eight lanes.
constexpr std::uint8_t kLaneBits[8] = {1, 2, 4, 8, 16, 32, 64, 128};

std::uint8_t Mask8(uint8x8_t lanes)
{
    return vaddv_u8(vand_u8(lanes, vld1_u8(kLaneBits)));
}

// For each set of carriage-return lanes among eight: the lanes that stay,
// in order. The rest of a row picks lane 0; those bytes land past the kept
// ones, where the next store or the caller's count leaves them unused.
constexpr std::array<std::array<std::uint8_t, 8>, 256> MakeCompactRows()
{
    std::array<std::array<std::uint8_t, 8>, 256> rows{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned kept = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((mask & (1U << lane)) == 0) {
                rows[mask][kept++] = static_cast<std::uint8_t>(lane);
            }
        }
    }
    return rows;
}
constexpr auto kCompactRows = MakeCompactRows();

// Eight bytes at `to` with the carriage returns among them (`returns`) left
// out; returns the new end. Stores all eight.
std::uint8_t* CompactEight(std::uint8_t* to, uint8x8_t bytes, uint8x8_t returns)
{
    const std::uint8_t mask = Mask8(returns);
    vst1_u8(to, vtbl1_u8(bytes, vld1_u8(kCompactRows[mask].data())));
    return to + 8 - std::popcount(mask);
}

std::size_t RemoveCarriageReturns(std::uint8_t* data, std::size_t size)
{
    std::uint8_t* const first = scalar::FirstCarriageReturn(data, size);
    if (first == nullptr) {
        return size;
    }
    std::uint8_t* to = first;
    const std::uint8_t* from = first;
    const std::uint8_t* const end = data + size;
    // `to` trails `from` and every store of a step lands below from + 16,
    // all of it loaded before: only bytes already read are overwritten.
    while (end - from >= 16) {
        const uint8x16_t v = Load(from);
        const uint8x16_t returns = Equal(v, kCr);
        if (!Any(returns)) {
            Store(to, v);
            to += 16;
        } else {
            to = CompactEight(to, vget_low_u8(v), vget_low_u8(returns));
            to = CompactEight(to, vget_high_u8(v), vget_high_u8(returns));
        }
        from += 16;
    }
    return static_cast<std::size_t>(scalar::Compact(to, from, end) - data);
}

// The lanes of 64 bytes that hold `byte`, one bit a lane.
std::uint64_t Matches64(const std::uint8_t* p, std::uint8_t byte)
{
    const uint8x16x4_t v = vld4q_u8(p);
    return Mask64({{Equal(v.val[0], byte), Equal(v.val[1], byte), Equal(v.val[2], byte), Equal(v.val[3], byte)}});
}

// Sixteen bytes from `from` at `o`, each line feed as CR LF; returns the
// new end. Reads up to 31 bytes ahead and writes up to 32.
std::uint8_t* ExpandSixteen(const std::uint8_t* from, std::uint8_t* o)
{
    const uint8x16_t v = Load(from);
    const uint8x16_t feeds = Equal(v, kLf);
    if (!Any(feeds)) {
        Store(o, v);
        return o + 16;
    }
    if (vminvq_u8(feeds) != 0) {
        // Nothing but line feeds: a CR before each, interleaved on store.
        vst2q_u8(o, (uint8x16x2_t{{Splat(kCr), v}}));
        return o + 32;
    }
    // Copy the vector, then at each line feed put a CR and copy the rest
    // again one byte further on.
    Store(o, v);
    std::uint64_t lanes = Nibbles(feeds) & 0x8888888888888888ULL; // one bit a lane
    while (lanes != 0) {
        const unsigned at = FirstLane(lanes);
        lanes &= lanes - 1;
        o[at] = kCr;
        ++o;
        Store(o + at, Load(from + at));
    }
    return o + 16;
}

std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    const std::uint8_t* const end = from + size;
    std::uint8_t* o = to;
    // Markup has a line feed every few dozen bytes: 64 bytes a step, each
    // line feed a CR and the rest copied again one byte further on. Each
    // step reads up to 127 bytes ahead, and writes no further than the
    // output of the next step reaches.
    while (end - from >= 128) {
        std::uint64_t feeds = Matches64(from, kLf);
        if (std::popcount(feeds) > 8) {
            // Many short lines: sixteen bytes a step serve them better.
            for (int quarter = 0; quarter < 4; ++quarter) {
                o = ExpandSixteen(from, o);
                from += 16;
            }
            continue;
        }
        vst1q_u8_x4(o, vld1q_u8_x4(from));
        for (; feeds != 0; feeds &= feeds - 1) {
            const auto at = static_cast<unsigned>(std::countr_zero(feeds));
            o[at] = kCr;
            ++o;
            vst1q_u8_x4(o + at, vld1q_u8_x4(from + at));
        }
        o += 64;
        from += 64;
    }
    for (; end - from >= 32; from += 16) {
        o = ExpandSixteen(from, o);
    }
    return static_cast<std::size_t>(scalar::Expand(o, from, end) - to);
}

const std::uint8_t* FindCarriageReturnOrEndOfText(const std::uint8_t* from, const std::uint8_t* end)
{
    for (; end - from >= 16; from += 16) {
        const uint8x16_t v = Load(from);
        const uint8x16_t hits = vorrq_u8(Equal(v, kCr), Equal(v, kEndOfText));
        if (Any(hits)) {
            return from + FirstLane(Nibbles(hits));
        }
    }
    return scalar::FindCarriageReturnOrEndOfText(from, end);
}

std::size_t CountLineFeeds(const std::uint8_t* data, std::size_t size)
{
    std::size_t count = 0;
    std::size_t at = 0;
    // Each lane counts up to 255 matches in a byte (a match is all ones, so
    // subtracting adds one), summed into the total before it can wrap.
    const uint8x16_t line_feed = Splat(kLf);
    while (size - at >= 16) {
        const std::size_t blocks = std::min<std::size_t>((size - at) / 16, 255);
        uint8x16_t lanes = vdupq_n_u8(0);
        for (std::size_t i = 0; i < blocks; ++i, at += 16) {
            lanes = vsubq_u8(lanes, vceqq_u8(Load(data + at), line_feed));
        }
        count += vaddlvq_u8(lanes);
    }
    return count + scalar::CountLineFeeds(data + at, data + size);
}

// The lanes of `v` (the 16 bytes at `p`) holding a `<` before an `m` or `M`;
// reads p[16].
uint8x16_t MetaOpenings(const std::uint8_t* p, uint8x16_t v)
{
    const uint8x16_t next = Load(p + 1);
    return vandq_u8(Equal(v, '<'), Equal(vorrq_u8(next, Splat(0x20)), 'm'));
}

const std::uint8_t* FindMetaOpening(const std::uint8_t* from, const std::uint8_t* end)
{
    // Only a `<` before an `m` or `M` can open one; most markup has few.
    for (; end - from >= 17; from += 16) {
        const uint8x16_t candidates = MetaOpenings(from, Load(from));
        if (Any(candidates)) {
            return from + FirstLane(Nibbles(candidates));
        }
    }
    return scalar::FindMetaOpening(from, end);
}

// The converter's kernels: what scan::CopyOrdinary and scan::ConvertThaiBlock
// do for SSE2, with the same limits on what they read and write.
struct NeonBlocks {
    static constexpr bool kThaiBlocks = true;

    // The lanes of `v` (the 16 bytes at `p`) that stop a run of ordinary
    // bytes; reads p[16] for the `<` test.
    template <scan::Stops kStops>
    static uint8x16_t StopLanes(const std::uint8_t* p, uint8x16_t v)
    {
        uint8x16_t stop = vorrq_u8(Equal(v, '&'), MetaOpenings(p, v));
        if constexpr (kStops == scan::Stops::kRules) {
            // E0 and E2 differ in one bit.
            stop = vorrq_u8(stop, Equal(vandq_u8(v, Splat(0xFD)), 0xE0));
            stop = vorrq_u8(stop, vorrq_u8(Equal(v, 0xC2), Equal(v, 0xEF)));
        } else {
            stop = vorrq_u8(stop, vcgeq_u8(v, Splat(0x80)));
        }
        return stop;
    }

    // With `kCrLf`, each line feed is written as CR LF: the vectors stop at
    // it, and a run of them goes out here before the copy goes on.
    template <scan::Stops kStops, bool kCrLf>
    static void CopyOrdinary(const std::uint8_t*& p, const std::uint8_t* stop, const std::uint8_t* end,
                             std::uint8_t*& o)
    {
        // Bytes that need a rule often come in a row: no vector work for them.
        if (p < stop && !scan::kOrdinary<kStops>[*p]) {
            return;
        }
        // Two vectors a step, and the byte after them for the `<` test.
        const std::ptrdiff_t needed = end > stop ? 32 : 33;
        while (stop - p >= needed) {
            const uint8x16_t a = Load(p);
            const uint8x16_t b = Load(p + 16);
            Store(o, a);
            Store(o + 16, b);
            uint8x16_t stop_a = StopLanes<kStops>(p, a);
            uint8x16_t stop_b = StopLanes<kStops>(p + 16, b);
            if constexpr (kCrLf) {
                stop_a = vorrq_u8(stop_a, Equal(a, scan::kLineFeed));
                stop_b = vorrq_u8(stop_b, Equal(b, scan::kLineFeed));
            }
            if (Any(vorrq_u8(stop_a, stop_b))) {
                const std::uint64_t in_a = Nibbles(stop_a);
                const unsigned skip = in_a != 0 ? FirstLane(in_a) : 16 + FirstLane(Nibbles(stop_b));
                p += skip;
                o += skip;
                if constexpr (kCrLf) {
                    if (*p == scan::kLineFeed) {
                        do {
                            scan::PutByte<true>(o, *p++);
                        } while (p < stop && *p == scan::kLineFeed);
                        continue;
                    }
                }
                return;
            }
            p += 32;
            o += 32;
        }
        while (p < stop && scan::kOrdinary<kStops>[*p]) {
            scan::PutByte<kCrLf>(o, *p++);
        }
    }

    // Loads the 48 bytes as leads, middles and last bytes of sixteen
    // letters. A letter is E0, then B8 or B9, then a continuation byte; with
    // y = last + (0x40 after B9) it is valid when y is in 81..DB but not
    // BB..BE (after B8: 81..BA or BF; after B9: 80..9B), and becomes y + 0x20.
    static std::size_t ConvertThaiBlock(const std::uint8_t* p, std::uint8_t* o)
    {
        const uint8x16x3_t parts = vld3q_u8(p);
        const uint8x16_t lead = parts.val[0];
        const uint8x16_t middle = parts.val[1];
        const uint8x16_t last = parts.val[2];
        const uint8x16_t after_b9 = Equal(middle, 0xB9);
        const uint8x16_t y = vaddq_u8(last, vandq_u8(after_b9, Splat(0x40)));
        const uint8x16_t continuation = Equal(vandq_u8(last, Splat(0xC0)), 0x80);
        const uint8x16_t in_range = vcleq_u8(vsubq_u8(y, Splat(0x81)), Splat(0xDB - 0x81));
        const uint8x16_t in_hole = vcleq_u8(vsubq_u8(y, Splat(0xBB)), Splat(0xBE - 0xBB));
        const uint8x16_t shape = vandq_u8(Equal(lead, 0xE0), vorrq_u8(Equal(middle, 0xB8), after_b9));
        const uint8x16_t ok = vbicq_u8(vandq_u8(shape, vandq_u8(continuation, in_range)), in_hole);
        Store(o, vaddq_u8(y, Splat(0x20)));
        const std::uint64_t bad = Nibbles(vmvnq_u8(ok));
        return bad == 0 ? scan::kThaiBlockLetters : FirstLane(bad);
    }
};

// The web mode's kernels: what the SSE2 ones do, sixteen bytes a step (and
// Thai letters sixteen a step in the scan), the masks of a 64-byte window
// from its bytes loaded four-way interleaved.

const std::uint8_t* WebScan(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                            web_scan::Stops stops, std::uint64_t& letters)
{
    const uint8x16_t sa = Splat(stops.a);
    const uint8x16_t sb = Splat(stops.b);
    const uint8x16_t sc = Splat(stops.c);
    // Signed: bytes from 0x80 up count as below the space, so that with
    // the controls they stop by one compare; without, the limit is 0.
    const int8x16_t limit = vdupq_n_s8(static_cast<std::int8_t>(stops.controls ? 0x21 : 0));
    std::uint8_t* o = out;
    while (p < end) {
        // ASCII sixteen bytes a step, then one unit at a time.
        while (end - p >= 16) {
            const uint8x16_t v = Load(p);
            const uint8x16_t hit =
                vorrq_u8(vorrq_u8(vceqq_u8(v, sa), vceqq_u8(v, sb)),
                         vorrq_u8(vceqq_u8(v, sc), vcltq_s8(vreinterpretq_s8_u8(v), limit)));
            Store(o, v);
            if (const std::uint64_t lanes = Nibbles(hit)) {
                const unsigned skip = FirstLane(lanes);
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
        // Thai words sixteen letters a step, as the converter takes them.
        if (*p == 0xE0 && end - p >= static_cast<std::ptrdiff_t>(scan::kThaiBlockBytes)) {
            if (!web_scan::TakeThaiBlock<NeonBlocks::ConvertThaiBlock>(p, o, letters)) {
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

// The bytes up to the space that matter inside a tag: white space (\t \n
// \f \r and the space; \v is none here), `/`, `>`, `=` and the quotes.
constexpr std::array<std::uint8_t, 64> MakeTagStructureBytes()
{
    std::array<std::uint8_t, 64> table{};
    for (const char b : {' ', '\t', '\n', '\f', '\r', '/', '>', '=', '"', '\''}) {
        table[static_cast<std::uint8_t>(b)] = 0xFF;
    }
    return table;
}
alignas(16) constexpr std::array<std::uint8_t, 64> kTagStructureBytes = MakeTagStructureBytes();

void WebTagMasks(const std::uint8_t* window, const std::uint8_t* end, web_scan::TagMasks& masks)
{
    if (end - window < 64) {
        web_scan::TagMasksScalar(window, end, masks);
        return;
    }
    const uint8x16x4_t table = vld1q_u8_x4(kTagStructureBytes.data());
    const uint8x16x4_t v = vld4q_u8(window);
    uint8x16x4_t text;
    uint8x16x4_t structure;
    for (int k = 0; k < 4; ++k) {
        const uint8x16_t high = High(v.val[k]);
        text.val[k] = vorrq_u8(Equal(v.val[k], '<'), high);
        // A lookup past the table's 64 bytes gives 0.
        structure.val[k] = vorrq_u8(vqtbl4q_u8(table, v.val[k]), high);
    }
    masks.text = Mask64(text);
    masks.structure = Mask64(structure);
}

std::uint64_t WebAloneMask(const std::uint8_t* window, const std::uint8_t* end)
{
    // Each step looks at the byte after its 64 too.
    if (end - window <= 64) {
        return web_scan::AloneMaskScalar(window, end);
    }
    const uint8x16x4_t v = vld4q_u8(window);
    const uint8x16x4_t next = vld4q_u8(window + 1);
    uint8x16x4_t alone;
    for (int k = 0; k < 4; ++k) {
        const uint8x16_t b = v.val[k];
        const uint8x16_t lead = vcleq_u8(vsubq_u8(b, Splat(0xC2)), Splat(0xF4 - 0xC2));
        // The range the byte after a lead byte must fall in.
        const uint8x16_t lower = vaddq_u8(vaddq_u8(Splat(0x80), vandq_u8(Equal(b, 0xE0), Splat(0x20))),
                                          vandq_u8(Equal(b, 0xF0), Splat(0x10)));
        const uint8x16_t upper = vsubq_u8(vsubq_u8(Splat(0xBF), vandq_u8(Equal(b, 0xED), Splat(0x20))),
                                          vandq_u8(Equal(b, 0xF4), Splat(0x30)));
        const uint8x16_t follows =
            vandq_u8(lead, vcleq_u8(vsubq_u8(next.val[k], lower), vsubq_u8(upper, lower)));
        alone.val[k] = vbicq_u8(High(b), follows);
    }
    return Mask64(alone);
}

void LoneCarriageReturnsToLineFeeds(std::uint8_t* data, std::size_t size)
{
    std::uint8_t* p = data;
    std::uint8_t* const end = data + size;
    // Each step looks at the byte after its sixteen, which the next step
    // has not changed yet.
    for (; end - p > 16; p += 16) {
        const uint8x16_t v = Load(p);
        const uint8x16_t lone = vbicq_u8(Equal(v, kCr), Equal(Load(p + 1), kLf));
        if (Any(lone)) {
            Store(p, vsubq_u8(v, vandq_u8(lone, Splat(kCr - kLf))));
        }
    }
    scalar::LoneCarriageReturnsToLineFeeds(p, end);
}

// The window of text with its tags (web_scan::TextWindow), as the x86
// levels take it, on the 64 bytes loaded four-way interleaved: Thai letters
// by the converter's letter test, the bytes kept packed eight at a time by
// table lookups, the kinds of event by a lookup on the byte, and the walk as
// a tree of the functions of every pair of lanes, composed by lookups, so
// that it needs no list of events.

// The event of each byte below 0x40 (none above) as the kind ^ kEventNone
// with kEventAfterOthers set, 0 for none: a lookup past the table gives no
// event, and the bit tells the lanes of events apart.
constexpr std::uint8_t EventByte(std::uint8_t kind)
{
    return (kind ^ web_scan::kEventNone) | web_scan::kEventAfterOthers;
}
static_assert(web_scan::kEventLessThan < web_scan::kEventAfterOthers && web_scan::kEventNone < web_scan::kEventAfterOthers);

constexpr std::array<std::uint8_t, 64> MakeEventKinds()
{
    std::array<std::uint8_t, 64> table{};
    const auto set = [&](char byte, std::uint8_t kind) { table[static_cast<std::uint8_t>(byte)] = EventByte(kind); };
    for (const char b : {' ', '\t', '\n', '\f', '\r'}) {
        set(b, web_scan::kEventSpace);
    }
    set('/', web_scan::kEventSlash);
    set('>', web_scan::kEventGreater);
    set('=', web_scan::kEventEquals);
    set('"', web_scan::kEventDouble);
    set('\'', web_scan::kEventSingle);
    set('<', web_scan::kEventLessThan);
    return table;
}
alignas(16) constexpr std::array<std::uint8_t, 64> kEventKinds = MakeEventKinds();

// The lane each byte of a four-way interleaved load stands for.
constexpr std::array<std::uint8_t, 64> MakeInterleavedLanes()
{
    std::array<std::uint8_t, 64> lanes{};
    for (unsigned k = 0; k < 4; ++k) {
        for (unsigned j = 0; j < 16; ++j) {
            lanes[16 * k + j] = static_cast<std::uint8_t>(4 * j + k);
        }
    }
    return lanes;
}
alignas(16) constexpr std::array<std::uint8_t, 64> kInterleavedLanes = MakeInterleavedLanes();

// How many of eight lanes stay where `mask` marks the ones left out.
constexpr std::array<std::uint8_t, 256> MakeKeptCounts()
{
    std::array<std::uint8_t, 256> counts{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        counts[mask] = static_cast<std::uint8_t>(8 - std::popcount(mask));
    }
    return counts;
}
constexpr auto kKeptCounts = MakeKeptCounts();

// The 64 bytes at `bytes` without the lanes of `left_out`, written at `o`
// eight lanes a step: writes up to the 64th byte after `o`.
void Pack64(const std::uint8_t* bytes, std::uint64_t left_out, std::uint8_t* o)
{
    for (int group = 0; group < 8; ++group) {
        const auto mask = static_cast<std::uint8_t>(left_out >> (8 * group));
        vst1_u8(o, vtbl1_u8(vld1_u8(bytes + 8 * group), vld1_u8(kCompactRows[mask].data())));
        o += kKeptCounts[mask];
    }
}

// The lanes that hold an ASCII letter.
uint8x16_t AsciiLetters(uint8x16_t x)
{
    return vcleq_u8(vsubq_u8(vorrq_u8(x, Splat(0x20)), Splat('a')), Splat('z' - 'a'));
}

// Where Thai letters start among the bytes `v` (`next` and `after_next`
// the bytes one and two on) and what the bytes become: the letter test of
// ConvertThaiBlock, on the bytes as they lie.
void ThaiLetters(uint8x16_t v, uint8x16_t next, uint8x16_t after_next, uint8x16_t& starts, uint8x16_t& value)
{
    const uint8x16_t after_b9 = Equal(next, 0xB9);
    const uint8x16_t middle_ok = Equal(vorrq_u8(next, Splat(0x01)), 0xB9);
    const uint8x16_t y = vaddq_u8(after_next, vandq_u8(after_b9, Splat(0x40)));
    const uint8x16_t continuation = Equal(vandq_u8(after_next, Splat(0xC0)), 0x80);
    const uint8x16_t in_range = vcleq_u8(vsubq_u8(y, Splat(0x81)), Splat(0xDB - 0x81));
    const uint8x16_t in_hole = vcleq_u8(vsubq_u8(y, Splat(0xBB)), Splat(0xBE - 0xBB));
    starts = vbicq_u8(vandq_u8(vandq_u8(Equal(v, 0xE0), middle_ok), vandq_u8(continuation, in_range)), in_hole);
    value = vbslq_u8(starts, vaddq_u8(y, Splat(0x20)), v);
}

// The window's counts where it is taken up to the lanes of `taken`.
void Count(web_scan::TextWindow& w, std::uint64_t kept, std::uint64_t starts, std::uint64_t taken)
{
    w.written = static_cast<unsigned>(std::popcount(kept & taken));
    w.letters = static_cast<unsigned>(std::popcount(starts & taken));
}

[[gnu::always_inline]] inline std::uint8_t WebTextWindow(const std::uint8_t* p, std::uint8_t* out, unsigned carry,
                                                         std::uint8_t at, web_scan::TextWindow& w)
{
    const uint8x16x4_t v = vld4q_u8(p);
    uint8x16x4_t high_lanes;
    uint8x16x4_t less_lanes;
    for (int k = 0; k < 4; ++k) {
        high_lanes.val[k] = High(v.val[k]);
        less_lanes.val[k] = Equal(v.val[k], '<');
    }
    const std::uint64_t high = Mask64(high_lanes);
    const std::uint64_t less_than = Mask64(less_lanes);
    uint8x16x4_t letter_starts = {{vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0)}};
    std::uint64_t starts = 0;
    // The last letter of the window before ends in these lanes.
    std::uint64_t inside = (std::uint64_t{1} << (carry >> 1)) - 1;
    std::uint64_t stops = 0;
    if (high != 0) {
        const uint8x16x4_t next = vld4q_u8(p + 1);
        const uint8x16x4_t after_next = vld4q_u8(p + 2);
        uint8x16x4_t value;
        for (int k = 0; k < 4; ++k) {
            ThaiLetters(v.val[k], next.val[k], after_next.val[k], letter_starts.val[k], value.val[k]);
        }
        starts = Mask64(letter_starts);
        inside |= (starts << 1) | (starts << 2);
        // Each byte before the first of these is ASCII or in a whole letter.
        stops = high & ~starts & ~inside;
        alignas(16) std::uint8_t bytes[64];
        vst4q_u8(bytes, value);
        Pack64(bytes, inside, out);
    } else {
        // No letter, and none carried (its bytes would be from 0x80 up): the
        // bytes as they are (markup in English, mostly).
        vst1q_u8_x4(out, vld1q_u8_x4(p));
    }
    const std::uint64_t kept = ~inside;
    // A letter that starts in lane 62 or 63 ends in the next window.
    const unsigned carried = static_cast<unsigned>((starts >> 62) & 1) + 2 * static_cast<unsigned>(starts >> 63);
    // Text up to the first stop (a character other than a Thai letter,
    // mostly), or throughout where there is none: the walk stays in it,
    // whatever the next window's first event follows.
    if (const std::uint64_t before_stop = (stops & (0 - stops)) - 1;
        (less_than & before_stop) == 0 && page::TextStaysText(at)) {
        Count(w, kept, starts, before_stop);
        if (stops != 0) {
            w.stop = static_cast<unsigned>(std::countr_zero(stops));
            return at;
        }
        w.stop = 64;
        w.carry = web_scan::WindowCarry(carried, false);
        return at;
    }

    const uint8x16x4_t table = vld1q_u8_x4(kEventKinds.data());
    const uint8x16x4_t next = vld4q_u8(p + 1);
    const uint8x16x4_t after_next = vld4q_u8(p + 2);
    uint8x16x4_t kinds;
    uint8x16x4_t events;
    uint8x16x4_t start_tags;
    uint8x16x4_t other_less;
    // A `<` holds kEventLessThan: the kinds of the tags it opens lie just
    // below, and a lane of all ones takes one off.
    static_assert(web_scan::kEventStartTag + 2 == web_scan::kEventLessThan &&
                  web_scan::kEventEndTag + 1 == web_scan::kEventLessThan);
    // The ASCII letters among the bytes, then one and two bytes on: lane j
    // of quarter k + 1 holds the byte after lane j of quarter k.
    const uint8x16_t letters[6] = {AsciiLetters(v.val[0]), AsciiLetters(v.val[1]), AsciiLetters(v.val[2]),
                                   AsciiLetters(v.val[3]), AsciiLetters(next.val[3]), AsciiLetters(after_next.val[3])};
    for (int k = 0; k < 4; ++k) {
        const uint8x16_t less = less_lanes.val[k];
        // `<` and a letter; `<`, `/` and a letter.
        const uint8x16_t starts_tag = vandq_u8(less, letters[k + 1]);
        const uint8x16_t ends_tag = vandq_u8(vandq_u8(less, Equal(next.val[k], '/')), letters[k + 2]);
        // A letter's first byte is from 0x80 up: no event in the table.
        const uint8x16_t event = vbslq_u8(letter_starts.val[k], Splat(EventByte(web_scan::kEventLetter)),
                                          vqtbl4q_u8(table, v.val[k]));
        events.val[k] = vandq_u8(event, Splat(web_scan::kEventAfterOthers));
        // Each event's kind; a lane with no event gets kEventNone with
        // kEventAfterOthers set, which keeps the state just the same.
        const uint8x16_t kind = veorq_u8(event, Splat(web_scan::kEventNone | web_scan::kEventAfterOthers));
        kinds.val[k] = vaddq_u8(vaddq_u8(kind, ends_tag), vaddq_u8(starts_tag, starts_tag));
        start_tags.val[k] = starts_tag;
        other_less.val[k] = vbicq_u8(less, vorrq_u8(starts_tag, ends_tag));
    }
    // A start tag that may name an element that changes how the page goes
    // on, and a `<` that opens neither a start tag nor an end tag, are left
    // to the tag walk.
    stops |= Mask64(other_less);
    for (std::uint64_t named = Mask64(start_tags); named != 0; named &= named - 1) {
        const auto lane = static_cast<unsigned>(std::countr_zero(named));
        stops |= std::uint64_t{web_scan::MayNameElement(p + lane)} << lane;
    }
    // Each event with whether the byte before it is an event: lane 4j + k
    // follows lane 4j + k - 1, and lane 4j the lane 4j - 1 of the last
    // quarter, one lane down. A lane with no event keeps the state, so the
    // walk takes all 64 lanes with no list of events; the lanes from the
    // first stop on are made such lanes.
    const uint8x16_t before_first = vdupq_n_u8((carry & 1) != 0 ? web_scan::kEventAfterOthers : 0);
    const uint8x16_t before[4] = {vextq_u8(before_first, events.val[3], 15), events.val[0], events.val[1],
                                  events.val[2]};
    for (int k = 0; k < 4; ++k) {
        // The bit stays set where the lane before holds no event.
        kinds.val[k] = vorrq_u8(kinds.val[k], vbicq_u8(events.val[k], before[k]));
    }
    const unsigned first_stop = stops != 0 ? static_cast<unsigned>(std::countr_zero(stops)) : 64;
    if (stops != 0) {
        const uint8x16x4_t lanes = vld1q_u8_x4(kInterleavedLanes.data());
        for (int k = 0; k < 4; ++k) {
            kinds.val[k] = vbslq_u8(vcltq_u8(lanes.val[k], vdupq_n_u8(static_cast<std::uint8_t>(first_stop))),
                                    kinds.val[k], Splat(web_scan::kEventNone));
        }
    }
    // The byte offset of each pair's function: lanes 4j and 4j + 1, then
    // 4j + 2 and 4j + 3.
    alignas(16) std::uint16_t pairs[2][16];
    for (int half = 0; half < 2; ++half) {
        const uint8x16_t first = kinds.val[2 * half];
        const uint8x16_t second = kinds.val[2 * half + 1];
        vst1q_u16(pairs[half], vshlq_n_u16(vaddw_u8(vshll_n_u8(vget_low_u8(first), 5), vget_low_u8(second)), 4));
        vst1q_u16(pairs[half] + 8, vshlq_n_u16(vaddw_high_u8(vshll_high_n_u8(first, 5), second), 4));
    }
    // The 32 functions composed as a tree, with no chain of 32 steps. The
    // offsets are read back from memory: taken out of the vectors instead,
    // each would cost a move.
    asm("" : : "r"(pairs) : "memory");
    const auto* const functions = reinterpret_cast<const std::uint8_t*>(page::kWindowPairFunctions.data());
    const auto function = [&](unsigned offset) { return vld1q_u8(functions + offset); };
    uint8x16_t f[16];
    for (int j = 0; j < 16; ++j) {
        f[j] = vqtbl1q_u8(function(pairs[1][j]), function(pairs[0][j]));
    }
    for (int n = 16; n > 1; n /= 2) {
        for (int j = 0; j < n / 2; ++j) {
            f[j] = vqtbl1q_u8(f[2 * j + 1], f[2 * j]);
        }
    }
    at = vgetq_lane_u8(vqtbl1q_u8(f[0], vdupq_n_u8(at)), 0);
    if (stops != 0) {
        Count(w, kept, starts, (stops & (0 - stops)) - 1);
        w.stop = first_stop;
        return at == page::kTagEnd ? at : std::uint8_t{page::kTagFail};
    }
    Count(w, kept, starts, ~std::uint64_t{0});
    w.stop = 64;
    w.carry = web_scan::WindowCarry(carried, vgetq_lane_u8(events.val[3], 15) != 0);
    return at;
}

// The windows driven as at every level, with the window kernel above.
[[gnu::flatten]] void WebTextWindows(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* out,
                                     web_scan::TextWindows& result)
{
    page::TakeTextWindows<WebTextWindow>(p, end, out, result);
}

// The web mode's runs of characters outside ASCII and broken bytes, 64
// bytes a window, as the AVX2 level takes them: each window classified from
// a four-way interleaved load (where each unit starts, which units are whole
// characters, where the run must stop), the whole characters of up to eight
// windows made into pieces four at a time, then written in order, each as one
// 16-byte store after the replacement references of the broken units before
// it, eight references a step. No branch asks what each unit is.

// The whole characters of a few windows (up to 32 a window: each takes two
// bytes at least): the four bytes from each one's first, the broken units
// before it, then its piece of sixteen bytes (the Windows-874 byte, or `&#`,
// the digits and `;`) and the piece's length. More windows a batch leave
// fewer lanes of the last four unused.
constexpr unsigned kRunWindows = 8;
struct alignas(16) RunCharacters {
    static constexpr unsigned kMost = 32 * kRunWindows;
    std::uint32_t bytes[kMost + 4];
    std::uint32_t gaps[kMost];
    std::uint32_t lengths[kMost + 4];
    std::uint8_t pieces[kMost + 4][16];
};

// Unsigned a <= b, for lanes of 32 bits.
uint32x4_t AtMost32(uint32x4_t a, std::uint32_t b)
{
    return vcleq_u32(a, vdupq_n_u32(b));
}

// The Windows-874 bytes of the marks from U+2010 (a table of 32 lanes).
alignas(16) constexpr std::uint8_t kMarks[32] = {0, 0, 0, 0x96, 0x97, 0, 0, 0, 0x91, 0x92, 0, 0, 0x93, 0x94, 0, 0,
                                     0, 0, 0x95, 0, 0, 0, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The constants of MakePieces that no one instruction makes, read from
// memory four rows a load (through scan::InMemory): the compiler
// would otherwise make each afresh on each step, in two instructions.
struct alignas(16) PieceConstants {
    std::uint32_t rows[20][4];
};
enum PieceRow : unsigned {
    kPayloads, kKeptControls, kThaiFirst, kThaiHole, kThaiOffset, kMarksFirst, kEuro, kTenThousandth,
    kHalfTenThousandth, kTenThousand, kHundredth, kAbove3, kAbove4, kAbove5, kAbove6, kSixtyFour, kSemicolon,
    kOpening, kMinusSix, kHundred,
};
constexpr PieceConstants MakePieceConstants()
{
    PieceConstants k{};
    const auto lanes32 = [&k](PieceRow row, std::uint32_t value) {
        for (auto& lane : k.rows[row]) {
            lane = value;
        }
    };
    const auto lanes64 = [&k](PieceRow row, std::uint64_t value) {
        for (int i = 0; i < 4; ++i) {
            k.rows[row][i] = static_cast<std::uint32_t>(i % 2 == 0 ? value : value >> 32);
        }
    };
    lanes32(kPayloads, 0x3F3F3F00);
    lanes32(kKeptControls, 0xFF80FFEFu);
    lanes32(kThaiFirst, 0x0E01);
    lanes32(kThaiHole, 0x0E3B);
    lanes32(kThaiOffset, 0x0E01 - 0xA1);
    lanes32(kMarksFirst, 0x2010);
    lanes32(kEuro, 0x20AC);
    lanes32(kTenThousandth, std::bit_cast<std::uint32_t>(1e-4f));
    lanes32(kHalfTenThousandth, std::bit_cast<std::uint32_t>(5e-5f));
    lanes32(kTenThousand, 10000);
    lanes32(kHundredth, 5243);
    lanes32(kAbove3, 999);
    lanes32(kAbove4, 9999);
    lanes32(kAbove5, 99999);
    lanes32(kAbove6, 999999);
    lanes64(kSixtyFour, 64);
    lanes64(kSemicolon, ';');
    lanes64(kOpening, '&' | '#' << 8);
    lanes32(kMinusSix, static_cast<std::uint32_t>(-6));
    lanes32(kHundred, 100);
    return k;
}
constexpr PieceConstants kPieceConstants = MakePieceConstants();

// The pieces of the four characters from `first` in `run`, their lengths;
// returns the lanes written as one byte (all ones each).
[[gnu::always_inline]] inline uint32x4_t MakePieces(const PieceConstants& constants, RunCharacters& run,
                                                    unsigned first)
{
    uint32x4_t k[20];
    for (unsigned row = 0; row < 20; row += 4) {
        const uint32x4x4_t four = vld1q_u32_x4(constants.rows[row]);
        for (unsigned i = 0; i < 4; ++i) {
            k[row + i] = four.val[i];
        }
    }
    const uint32x4_t x = vld1q_u32(run.bytes + first);
    // The code point: four bytes' payloads joined, those past the sequence
    // shifted out; the lead byte keeps 7 - length bits.
    const uint32x4_t lead = vandq_u32(x, vdupq_n_u32(0xFF));
    const uint32x4_t three = vcgtq_u32(lead, vdupq_n_u32(0xDF));
    const uint32x4_t four = vcgtq_u32(lead, vdupq_n_u32(0xEF));
    // Two, three or four bytes: the lead's bits and the shift that drops the
    // missing payloads, as negative (right) shift counts.
    const int32x4_t longer = vreinterpretq_s32_u32(vaddq_u32(three, four)); // 0, -1 or -2
    const int32x4_t size_shift = vsubq_s32(longer, vdupq_n_s32(2));        // -(length)
    uint32x4_t c = vshlq_n_u32(vandq_u32(lead, vshlq_u32(vdupq_n_u32(0x7F), size_shift)), 18);
    const uint32x4_t payload = vandq_u32(x, k[kPayloads]);
    c = vorrq_u32(c, vshlq_n_u32(vandq_u32(payload, vdupq_n_u32(0x3F00)), 4));
    c = vorrq_u32(c, vshrq_n_u32(vandq_u32(payload, vdupq_n_u32(0x3F0000)), 10));
    c = vorrq_u32(c, vshrq_n_u32(payload, 24));
    // Right by 12, 6 or 0.
    c = vshlq_u32(c, vmlaq_s32(vdupq_n_s32(-12), longer, vreinterpretq_s32_u32(k[kMinusSix])));

    // The Windows-874 byte: the C1 controls the code page leaves alone (a
    // bit each from U+0081), Thai, the marks from U+2010 (a table) and the
    // euro sign.
    const uint32x4_t control = vsubq_u32(c, vdupq_n_u32(0x81));
    const uint32x4_t kept = vandq_u32(
        AtMost32(control, 31),
        vtstq_u32(vshlq_u32(k[kKeptControls], vnegq_s32(vreinterpretq_s32_u32(vandq_u32(control, vdupq_n_u32(31))))),
                  vdupq_n_u32(1)));
    uint32x4_t byte = vandq_u32(c, kept);
    const uint32x4_t thai = vbicq_u32(AtMost32(vsubq_u32(c, k[kThaiFirst]), 0x0E5B - 0x0E01),
                                      AtMost32(vsubq_u32(c, k[kThaiHole]), 3));
    byte = vorrq_u32(byte, vandq_u32(thai, vsubq_u32(c, k[kThaiOffset])));
    const uint32x4_t mark = vsubq_u32(c, k[kMarksFirst]);
    // Lanes past the table and the upper bytes of each look up nothing.
    const uint32x4_t mark_index = vorrq_u32(vorrq_u32(mark, vdupq_n_u32(0xFFFFFF00u)),
                                            vmvnq_u32(AtMost32(mark, 31)));
    byte = vorrq_u32(byte, vreinterpretq_u32_u8(vqtbl2q_u8(vld1q_u8_x2(kMarks), vreinterpretq_u8_u32(mark_index))));
    byte = vorrq_u32(byte, vandq_u32(vceqq_u32(c, k[kEuro]), vdupq_n_u32(0x80)));
    const uint32x4_t single = vtstq_u32(byte, byte);

    // c = 10000 high + low: c / 10000 in single precision (exact for every
    // code point); then each of high and low as 100 x + y, and the tens and
    // ones of the four parts, in that order: the eight digits with leading
    // zeros.
    const uint32x4_t high = vcvtq_u32_f32(vaddq_f32(vmulq_f32(vcvtq_f32_u32(c), vreinterpretq_f32_u32(k[kTenThousandth])),
                                                    vreinterpretq_f32_u32(k[kHalfTenThousandth])));
    const uint32x4_t low = vmlsq_u32(c, high, k[kTenThousand]);
    // x / 100 as (x * 5243) >> 19, for x below 10000.
    const uint32x4_t high_hundreds = vshrq_n_u32(vmulq_u32(high, k[kHundredth]), 19);
    const uint32x4_t low_hundreds = vshrq_n_u32(vmulq_u32(low, k[kHundredth]), 19);
    const uint32x4_t high_rest = vmlsq_u32(high, high_hundreds, k[kHundred]);
    const uint32x4_t low_rest = vmlsq_u32(low, low_hundreds, k[kHundred]);
    uint32x4_t parts = vorrq_u32(high_hundreds, vshlq_n_u32(high_rest, 8));
    parts = vorrq_u32(parts, vshlq_n_u32(low_hundreds, 16));
    parts = vorrq_u32(parts, vshlq_n_u32(low_rest, 24));
    const uint8x16_t below_100 = vreinterpretq_u8_u32(parts);
    // x / 10 as (x * 103) >> 10, for x below 100.
    const uint8x16_t tens =
        vuzp1q_u8(vreinterpretq_u8_u16(vshrq_n_u16(vmull_u8(vget_low_u8(below_100), vdup_n_u8(103)), 10)),
                  vreinterpretq_u8_u16(vshrq_n_u16(vmull_high_u8(below_100, vdupq_n_u8(103)), 10)));
    const uint8x16_t ones = vmlsq_u8(below_100, tens, vdupq_n_u8(10));
    const uint8x16_t zero_char = vdupq_n_u8('0');
    // Lanes of 64 bits, a character each, the first digit lowest.
    const uint64x2_t digits[2] = {vreinterpretq_u64_u8(vaddq_u8(vzip1q_u8(tens, ones), zero_char)),
                                  vreinterpretq_u64_u8(vaddq_u8(vzip2q_u8(tens, ones), zero_char))};
    // Digits: three (every reference is of U+0080 or above) and one more
    // above each of 999, 9999, 99999 and 999999.
    uint32x4_t count = vdupq_n_u32(3);
    for (const PieceRow above : {kAbove3, kAbove4, kAbove5, kAbove6}) {
        count = vsubq_u32(count, vcgtq_u32(c, k[above]));
    }
    const uint32x4_t length = vbslq_u32(single, vdupq_n_u32(1), vaddq_u32(count, vdupq_n_u32(3)));
    vst1q_u32(run.lengths + first, length);
    const uint64x2_t counts[2] = {vmovl_u32(vget_low_u32(count)), vmovl_high_u32(count)};
    const uint64x2_t bytes[2] = {vmovl_u32(vget_low_u32(byte)), vmovl_high_u32(byte)};
    const uint64x2_t singles[2] = {vreinterpretq_u64_s64(vmovl_s32(vget_low_s32(vreinterpretq_s32_u32(single)))),
                                   vreinterpretq_u64_s64(vmovl_high_s32(vreinterpretq_s32_u32(single)))};
    for (int pair = 0; pair < 2; ++pair) {
        const int64x2_t bits = vreinterpretq_s64_u64(vshlq_n_u64(counts[pair], 3));
        // The digits without the leading zeros (right by 64 - 8 n), then `;`.
        const uint64x2_t text =
            vorrq_u64(vshlq_u64(digits[pair], vsubq_s64(bits, vreinterpretq_s64_u32(k[kSixtyFour]))),
                      vshlq_u64(vreinterpretq_u64_u32(k[kSemicolon]), bits));
        uint64x2_t front = vorrq_u64(vshlq_n_u64(text, 16), vreinterpretq_u64_u32(k[kOpening]));
        front = vbslq_u64(singles[pair], bytes[pair], front);
        const uint64x2_t back = vshrq_n_u64(text, 48);
        std::uint8_t(*const piece)[16] = run.pieces + first + 2 * pair;
        vst1q_u8(piece[0], vreinterpretq_u8_u64(vzip1q_u64(front, back)));
        vst1q_u8(piece[1], vreinterpretq_u8_u64(vzip2q_u64(front, back)));
    }
    return single;
}

// Writes `count` replacement references at `o`, and may write up to 64
// bytes from `o` whatever the count.
[[gnu::always_inline]] inline std::uint8_t* WriteReplacements(std::uint8_t* o, unsigned count, uint8x16_t two)
{
    // Pairs of 16-byte stores, eight references a step.
    std::uint8_t* at = o;
    std::uint8_t* const end = o + 8 * count;
    do {
        Store(at, two);
        Store(at + 16, two);
        Store(at + 32, two);
        Store(at + 48, two);
        at += 64;
    } while (at < end);
    return end;
}

// The lanes of `v` from 80 to BF: signed, the bytes below C0.
uint8x16_t Continuation(uint8x16_t v)
{
    return vcltq_s8(vreinterpretq_s8_u8(v), vdupq_n_s8(static_cast<std::int8_t>(0xC0)));
}

// For the lead bytes from E0 (a table of 32 lanes from there, 0 for the
// others): how far the range the next byte must fall in starts above 80, and
// how much shorter than 80 to BF it is.
alignas(16) constexpr std::uint8_t kLowerAbove80[32] = {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0x10};
alignas(16) constexpr std::uint8_t kRangeShorter[32] = {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0,
                                                        0x10, 0, 0, 0, 0x30};

// The masks of one set of lanes of the four-way interleaved window: `b` the
// bytes, `a1`, `a2`, `a3` the bytes one, two and three on.
struct RunLanes {
    uint8x16_t high, lead, ok1, ok2, ok3, whole, long1, long2, thai;
};
[[gnu::always_inline]] inline RunLanes ClassifyRunLanes(uint8x16_t b, uint8x16_t a1, uint8x16_t a2, uint8x16_t a3,
                                                        uint8x16x2_t lower_above, uint8x16x2_t range_shorter)
{
    RunLanes r;
    r.lead = vcleq_u8(vsubq_u8(b, Splat(0xC2)), Splat(0xF4 - 0xC2));
    const uint8x16_t from_e0 = vsubq_u8(b, Splat(0xE0));
    const uint8x16_t lead34 = vcleq_u8(from_e0, Splat(0xF4 - 0xE0));
    const uint8x16_t lead4 = vcleq_u8(vsubq_u8(b, Splat(0xF0)), Splat(0xF4 - 0xF0));
    // The byte after a lead byte, from the start of the range it must fall in.
    const uint8x16_t next = vsubq_u8(vsubq_u8(a1, Splat(0x80)), vqtbl2q_u8(lower_above, from_e0));
    const uint8x16_t span = vsubq_u8(Splat(0x3F), vqtbl2q_u8(range_shorter, from_e0));
    r.ok1 = vandq_u8(r.lead, vcleq_u8(next, span));
    r.long1 = vandq_u8(r.ok1, lead34);
    r.ok2 = vandq_u8(r.long1, Continuation(a2));
    r.long2 = vandq_u8(r.ok2, lead4);
    r.ok3 = vandq_u8(r.long2, Continuation(a3));
    r.whole = vorrq_u8(vorrq_u8(vbicq_u8(r.ok1, lead34), vbicq_u8(r.ok2, lead4)), r.ok3);
    // E0 B8 81..BA, E0 B8 BF, E0 B9 80..9B.
    const uint8x16_t b8 = vandq_u8(Equal(a1, 0xB8), vorrq_u8(vcleq_u8(vsubq_u8(a2, Splat(0x81)), Splat(0xBA - 0x81)),
                                                              Equal(a2, 0xBF)));
    const uint8x16_t b9 = vandq_u8(Equal(a1, 0xB9), vcleq_u8(vsubq_u8(a2, Splat(0x80)), Splat(0x9B - 0x80)));
    r.thai = vandq_u8(Equal(b, 0xE0), vorrq_u8(b8, b9));
    r.high = High(b);
    return r;
}

// Two sets of lanes, bytes 4j + k and 4j + k + 1, as the first step of
// Mask64 takes them.
RunLanes Pairs(const RunLanes& x, const RunLanes& y)
{
    return {vsriq_n_u8(y.high, x.high, 1),   vsriq_n_u8(y.lead, x.lead, 1),   vsriq_n_u8(y.ok1, x.ok1, 1),
            vsriq_n_u8(y.ok2, x.ok2, 1),     vsriq_n_u8(y.ok3, x.ok3, 1),     vsriq_n_u8(y.whole, x.whole, 1),
            vsriq_n_u8(y.long1, x.long1, 1), vsriq_n_u8(y.long2, x.long2, 1), vsriq_n_u8(y.thai, x.thai, 1)};
}

// The rest of Mask64, from the pairs of lanes 0, 1 and 2, 3.
std::uint64_t MaskOfPairs(uint8x16_t low, uint8x16_t high)
{
    const uint8x16_t fours = vsriq_n_u8(high, low, 2);
    const uint8x16_t both = vsriq_n_u8(fours, fours, 4);
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(both), 4)), 0);
}

// The masks of the window at `q`; those that only say where a sequence may
// go on past the end (lead, long1, long2) only `near_end`. The bytes one,
// two and three on are the same sets of lanes, the last ones a lane on.
template <bool near_end>
[[gnu::always_inline]] inline void ClassifyRunWindow(const std::uint8_t* q, web_scan::RunWindow& w,
                                                     uint8x16x2_t lower_above, uint8x16x2_t range_shorter)
{
    const uint8x16x4_t v = vld4q_u8(q);
    const uint8x16_t on0 = vextq_u8(v.val[0], vld1q_dup_u8(q + 64), 1);
    const uint8x16_t on1 = vextq_u8(v.val[1], vld1q_dup_u8(q + 65), 1);
    const uint8x16_t on2 = vextq_u8(v.val[2], vld1q_dup_u8(q + 66), 1);
    const RunLanes low = Pairs(ClassifyRunLanes(v.val[0], v.val[1], v.val[2], v.val[3], lower_above, range_shorter),
                               ClassifyRunLanes(v.val[1], v.val[2], v.val[3], on0, lower_above, range_shorter));
    const RunLanes high = Pairs(ClassifyRunLanes(v.val[2], v.val[3], on0, on1, lower_above, range_shorter),
                                ClassifyRunLanes(v.val[3], on0, on1, on2, lower_above, range_shorter));
    w.high = MaskOfPairs(low.high, high.high);
    w.ok1 = MaskOfPairs(low.ok1, high.ok1);
    w.ok2 = MaskOfPairs(low.ok2, high.ok2);
    w.ok3 = MaskOfPairs(low.ok3, high.ok3);
    w.whole = MaskOfPairs(low.whole, high.whole);
    w.thai = MaskOfPairs(low.thai, high.thai);
    if (near_end) {
        w.lead = MaskOfPairs(low.lead, high.lead);
        w.long1 = MaskOfPairs(low.long1, high.long1);
        w.long2 = MaskOfPairs(low.long2, high.long2);
    } else {
        w.lead = w.long1 = w.long2 = 0;
    }
}

// ClassifyRunWindow for the walk that every level shares.
struct RunClassifier {
    // The shared walk looks for the C1 controls no reference keeps itself.
    static constexpr bool kMarksUnkept = false;
    uint8x16x2_t lower_above;
    uint8x16x2_t range_shorter;
    template <bool near_end>
    [[gnu::always_inline]] void Window(const std::uint8_t* q, web_scan::RunWindow& w) const
    {
        ClassifyRunWindow<near_end>(q, w, lower_above, range_shorter);
    }
};

const std::uint8_t* WebReferences(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out,
                                  web_scan::ReferenceCounts& counts)
{
    // The last windows are read from a copy with zeros after the end: they
    // stop there as before any other ASCII byte.
    alignas(16) std::uint8_t last[128];
    RunCharacters run;
    const PieceConstants& constants = *scan::InMemory(kPieceConstants);
    const uint8x16x2_t lower_above = vld1q_u8_x2(kLowerAbove80);
    const uint8x16x2_t range_shorter = vld1q_u8_x2(kRangeShorter);
    const std::uint8_t reference[8] = {'&', '#', '6', '5', '5', '3', '3', ';'};
    const uint8x16_t two = vreinterpretq_u8_u64(vld1q_dup_u64(reinterpret_cast<const std::uint64_t*>(
        static_cast<const void*>(reference))));
    const RunClassifier classifier{lower_above, range_shorter};
    std::uint8_t* o = out;
    web_scan::RunTally tally;
    std::uint64_t singles = 0;
    bool halted = false;
    while (!halted && p < end) {
        halted = web_scan::TakeRunWindows<kRunWindows>(p, end, classifier, last, run.bytes, run.gaps, tally);
        const unsigned count = tally.count;
        // The lanes past the last character are made too: from zeros, which
        // are no character the code page holds.
        vst1q_u32(run.bytes + count, vdupq_n_u32(0));
        uint32x4_t single_lanes = vdupq_n_u32(0);
        for (unsigned k = 0; k < count; k += 4) {
            single_lanes = vsubq_u32(single_lanes, MakePieces(constants, run, k));
        }
        singles += vaddvq_u32(single_lanes);
        for (unsigned k = 0; k < count; ++k) {
            o = WriteReplacements(o, run.gaps[k], two);
            vst1q_u8(o, vld1q_u8(run.pieces[k]));
            o += run.lengths[k];
        }
        o = WriteReplacements(o, tally.pending, two);
    }
    counts.invalid += tally.invalid;
    counts.characters += singles;
    counts.references += tally.whole - singles;
    out = o;
    return p;
}

} // namespace

const Kernels kNeon = {
    ScanLevel::kNeon,
    stream::Convert<ScanLevel::kNeon, NeonBlocks>,
    RemoveCarriageReturns,
    ExpandLineFeeds,
    FindCarriageReturnOrEndOfText,
    CountLineFeeds,
    FindMetaOpening,
    WebScan,
    WebTagMasks,
    WebAloneMask,
    LoneCarriageReturnsToLineFeeds,
    // The converter writing CR LF line ends.
    stream::ConvertCrLf<ScanLevel::kNeon, NeonBlocks>,
    WebTextWindows,
    WebReferences,
};

} // namespace zererod::engine::levels

#endif
