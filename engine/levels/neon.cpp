// The NEON level (Advanced SIMD, part of every AArch64 processor): bulk copy
// of ordinary bytes and Thai letters sixteen at a time in the streaming
// converter, line ends and the web mode's scans sixteen bytes a step. NEON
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

std::size_t ExpandLineFeeds(const std::uint8_t* from, std::size_t size, std::uint8_t* to)
{
    const std::uint8_t* const end = from + size;
    std::uint8_t* o = to;
    // Each step reads up to 31 bytes ahead.
    while (end - from >= 32) {
        const uint8x16_t v = Load(from);
        const uint8x16_t feeds = Equal(v, kLf);
        if (!Any(feeds)) {
            Store(o, v);
            o += 16;
        } else if (vminvq_u8(feeds) != 0) {
            // Nothing but line feeds: a CR before each, interleaved on store.
            vst2q_u8(o, (uint8x16x2_t{{Splat(kCr), v}}));
            o += 32;
        } else {
            // Copy the vector, then at each line feed put a CR and copy the
            // rest again one byte further on.
            Store(o, v);
            std::uint64_t lanes = Nibbles(feeds) & 0x8888888888888888ULL; // one bit a lane
            while (lanes != 0) {
                const unsigned at = FirstLane(lanes);
                lanes &= lanes - 1;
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
            const std::size_t taken = NeonBlocks::ConvertThaiBlock(p, o);
            if (taken == 0) {
                break;
            }
            p += 3 * taken;
            o += taken;
            letters += taken;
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
    nullptr,
    nullptr,
};

} // namespace zererod::engine::levels

#endif
