#pragma once

// The walk that the vector kernels for runs outside ASCII share (Kernels'
// `web_references` at the levels that take such runs a window at a time by
// the masks of each 64-byte window): which units of a window start, which
// are whole characters, where the run stops, and the list of characters with
// the broken units before each that the level's writer then turns into
// output. Plain C++, inlined into each level's kernel, so that every level
// walks the same way and only the masks are the level's own.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/read_ahead.h"
#include "engine/web_scan.h"

namespace zererod::engine::web_scan {

// A window's masks, a bit a lane, as the level's classifier makes them.
// `lead`, `long1` and `long2` are only needed (and only made) near the end
// of the input, where they say which sequences may go on past it.
struct RunWindow {
    std::uint64_t high;  // bytes from 0x80 up
    std::uint64_t lead;  // C2 to F4
    std::uint64_t ok1;   // a lead byte the next byte follows
    std::uint64_t ok2;   // ... with a third byte for a sequence that needs one
    std::uint64_t ok3;   // ... with a fourth byte for a sequence that needs one
    std::uint64_t whole; // a lead byte with its whole sequence
    std::uint64_t long1; // a lead byte of three or four bytes the next byte follows
    std::uint64_t long2; // a lead byte of four bytes with its next two
    std::uint64_t thai;  // a Thai letter the code page holds
    // A C1 control no reference keeps (IsUnkeptControl), where the
    // classifier marks them (kMarksUnkept); else the walk looks itself.
    std::uint64_t unkept = 0;
};

// What the windows taken so far hold: the first four bytes of each whole
// character and the broken units before it (`count` of them, in the
// caller's lists), the broken units after the last one (both for one call
// of TakeRunWindows), and the totals (over all calls).
struct RunTally {
    unsigned count = 0;
    unsigned pending = 0;
    std::uint64_t invalid = 0;
    std::uint64_t whole = 0;
};

namespace detail {

// The lanes before `n` (none for n <= 0, all for n >= 64).
inline std::uint64_t LanesBefore(std::ptrdiff_t n)
{
    return n <= 0 ? 0 : n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// The bits of `bits` below bit `n` (n below 64).
inline std::uint64_t Below(std::uint64_t bits, unsigned n)
{
    return bits & ((std::uint64_t{1} << n) - 1);
}

} // namespace detail

// Takes up to kWindows windows of the run from `p`, adding their whole
// characters to `bytes` and `gaps` (room for 32 a window) and counting the
// rest in `tally`; returns true where the run stops (at ASCII, at two Thai
// letters in a row, which the scan takes faster, or at a sequence that may
// go on past `end`), `p` then standing there. `classifier.Window<near_end>`
// makes a window's masks; the windows of the last 66 bytes are read from
// `last`, a copy with zeros after the end, which stop there as before any
// other ASCII byte.
template <unsigned kWindows, class Classifier>
[[gnu::always_inline]] inline bool TakeRunWindows(const std::uint8_t*& p, const std::uint8_t* end,
                                                  const Classifier& classifier, std::uint8_t (&last)[128],
                                                  std::uint32_t* bytes, std::uint32_t* gaps, RunTally& tally)
{
    using detail::Below;
    using detail::LanesBefore;
    tally.count = 0;
    tally.pending = 0;
    for (unsigned window = 0; window < kWindows && p < end; ++window) {
        ReadAhead(p);
        const std::ptrdiff_t left = end - p;
        const std::uint8_t* q = p;
        RunWindow w;
        if (left < 67) {
            std::memset(last, 0, sizeof last);
            std::memcpy(last, p, static_cast<std::size_t>(left));
            q = last;
            classifier.template Window<true>(q, w);
        } else {
            classifier.template Window<false>(q, w);
        }
        const std::uint64_t starts = w.high & ~((w.ok1 << 1) | (w.ok2 << 2) | (w.ok3 << 3));
        std::uint64_t halt = ~w.high | (w.thai & (w.thai >> 3));
        if (left < 67) {
            // A sequence that has taken every byte up to `end` may go on.
            halt |= (w.lead & ~LanesBefore(left - 1)) | (w.long1 & ~LanesBefore(left - 2)) |
                    (w.long2 & ~LanesBefore(left - 3));
        }
        // A C1 control no reference keeps (IsUnkeptControl) stops the run
        // before it: the one-at-a-time path reports it.
        if constexpr (Classifier::kMarksUnkept) {
            halt |= w.unkept & w.whole;
        }
        auto stop = static_cast<unsigned>(std::countr_zero(halt));
        const std::uint64_t units = stop >= 64 ? starts : Below(starts, stop);
        std::uint64_t characters = units & w.whole;
        // Each character's bytes and the broken units since the one before.
        std::uint64_t broken = units & ~w.whole;
        unsigned taken = 0;
        while (characters != 0) {
            const auto i = static_cast<unsigned>(std::countr_zero(characters));
            if (!Classifier::kMarksUnkept && q[i] == 0xC2 && IsUnkeptControl(q[i + 1])) {
                stop = i;
                broken = Below(broken, i);
                break;
            }
            characters &= characters - 1;
            const std::uint64_t before = Below(broken, i);
            broken ^= before;
            gaps[tally.count] = tally.pending + static_cast<unsigned>(std::popcount(before));
            tally.pending = 0;
            std::memcpy(&bytes[tally.count++], q + i, 4);
            ++taken;
        }
        const std::uint64_t units_taken = stop >= 64 ? units : Below(units, stop);
        tally.invalid += static_cast<unsigned>(std::popcount(units_taken)) - taken;
        tally.whole += taken;
        tally.pending += static_cast<unsigned>(std::popcount(broken));
        if (stop < 64) {
            p += stop;
            return true;
        }
        // The sequences that start near the end of the window and end past it.
        p += 64 + std::popcount(((w.ok1 >> 63) | (w.ok2 >> 62) | (w.ok3 >> 61)) & 7);
    }
    return false;
}

} // namespace zererod::engine::web_scan
