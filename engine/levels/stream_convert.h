#pragma once

// The streaming converter, written once for every instruction-set level: a
// vector kernel of the level's width copies ordinary bytes and converts Thai
// letters in bulk; what it cannot take goes one unit at a time through the
// same rules as the reference, applied to a window that always reaches
// kMaxLookahead bytes past the current position (or to the true end of the
// input). Each level's file (engine/levels/) instantiates it for its level.

#include <bit>
#include <cstring>

#include "engine/byte_scan.h"
#include "engine/byte_scan_avx2.h"
#include "engine/byte_scan_avx512.h"
#include "engine/character_references.h"
#include "engine/charset_meta.h"
#include "engine/cpu/features.h"
#include "engine/thai_code_page.h"
#include "engine/transcoder.h"

namespace zererod::engine::stream {

// Input handled per reservation in the sink, so that the sink's buffer stays
// at its ordinary size however much the caller passes in.
inline constexpr std::size_t kSlice = 64 * 1024;

// The 16-byte kernels a level lends the loops below: a bulk copy of ordinary
// bytes, and Thai letters a block at a time once one letter has matched
// (kThaiBlocks; the wider x86 levels convert letters in their own kernels).
// The x86 levels use the SSE2 ones of byte_scan.h; a level with kernels of
// its own passes a type like this one to Convert.
template <ScanLevel kLevel>
struct ByteScanBlocks {
    static constexpr bool kThaiBlocks = kLevel == ScanLevel::kSse2;

    template <scan::Stops kStops>
    static void CopyOrdinary(const std::uint8_t*& p, const std::uint8_t* stop, const std::uint8_t* end,
                             std::uint8_t*& o)
    {
        scan::CopyOrdinary<kLevel != ScanLevel::kPortable, kStops>(p, stop, end, o);
    }

    static std::size_t ConvertThaiBlock(const std::uint8_t* p, std::uint8_t* o)
    {
        return scan::ConvertThaiBlock<true>(p, o);
    }
};

// Length of the well-formed UTF-8 sequence at `p`, or 0.
inline std::size_t WellFormedLength(const std::uint8_t* p, std::size_t available)
{
    const std::uint8_t b0 = p[0];
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) {
            low = 0xA0;
        } else if (b0 == 0xED) {
            high = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) {
            low = 0x90;
        } else if (b0 == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (available < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Keeps the line count of `stats` up to date over a run of copied bytes.
inline void CountLines(TranscodeStats& stats, const std::uint8_t* base, const std::uint8_t* from,
                const std::uint8_t* to)
{
    const std::uint8_t* p = from;
    while (p < to) {
        const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(to - p));
        if (hit == nullptr) {
            return;
        }
        p = static_cast<const std::uint8_t*>(hit) + 1;
        ++stats.line;
        stats.line_start = stats.offset + static_cast<std::uint64_t>(p - base);
    }
}

// Converts the Thai letters and other sequences that follow each other from
// `p` (a byte from 0x80 up) while they start before `stop`. Returns where the
// run ended: at `p` itself when no sequence starts there.
template <class Blocks, bool kCount>
const std::uint8_t* ConvertSequenceRun(const std::uint8_t* p, const std::uint8_t* stop,
                                       const std::uint8_t* end, std::uint8_t*& o, TranscodeStats* stats)
{
    while (true) {
        const SequenceMatch match = MatchSequence(p, static_cast<std::size_t>(end - p));
        if (match.length == 0) {
            return p;
        }
        *o++ = match.byte;
        p += match.length;
        if constexpr (kCount) {
            ++stats->characters;
        }
        // Once one letter has matched, more are likely: take them in blocks.
        if constexpr (Blocks::kThaiBlocks) {
            while (stop - p >= static_cast<std::ptrdiff_t>(scan::kThaiBlockBytes)) {
                const std::size_t letters = Blocks::ConvertThaiBlock(p, o);
                o += letters;
                p += 3 * letters;
                if constexpr (kCount) {
                    stats->characters += letters;
                }
                if (letters != scan::kThaiBlockLetters) {
                    break;
                }
            }
        }
        if (p >= stop) {
            return p;
        }
    }
}

// Whether the `&` at `p` certainly opens no reference: a name ends at a `;`
// within its first eight bytes. Needs nine bytes from `p`.
inline bool NoSemicolonFollows(const std::uint8_t* p)
{
    std::uint64_t word = 0;
    std::memcpy(&word, p + 1, sizeof word);
    word ^= 0x3B3B3B3B3B3B3B3BULL; // a `;` becomes a zero byte
    return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) == 0;
}

// Converts the unit at `p` that stopped a run of ordinary bytes (a byte that
// may start a rule, or when counting any byte from 0x80 up), and the units
// after it while they need the same: such units often come in a row (`&&`,
// `<<`, broken UTF-8). Returns where it ended and moves `o` past what it
// wrote. Kept out of line so that the vector loops that call it stay small.
template <class Blocks, bool kCount>
struct Step {
    static constexpr scan::Stops kStops = kCount ? scan::Stops::kNonAscii : scan::Stops::kRules;

    const std::uint8_t* base;
    const std::uint8_t* stop;
    const std::uint8_t* end;
    TranscodeStats* stats;

    [[gnu::noinline]] const std::uint8_t* operator()(const std::uint8_t* p, std::uint8_t*& o) const
    {
        std::uint8_t* out = o; // a local the compiler can keep in a register
        do {
            p = One(p, out);
        } while (p < stop && end - p >= 3 && scan::NeedsStep<kStops>(p));
        o = out;
        return p;
    }

    const std::uint8_t* One(const std::uint8_t* p, std::uint8_t*& o) const
    {
        const std::uint8_t b0 = *p;
        const auto available = static_cast<std::size_t>(end - p);
        if (b0 >= 0x80) {
            const std::uint8_t* after = ConvertSequenceRun<Blocks, kCount>(p, stop, end, o, stats);
            if (after != p) {
                return after;
            }
            std::size_t length = 1;
            if constexpr (kCount) {
                length = WellFormedLength(p, available);
                if (length == 0) {
                    ++stats->invalid;
                    length = 1;
                } else {
                    ++stats->unconverted;
                    if (stats->first_unconverted.size() < TranscodeStats::kMaxPositions) {
                        const std::uint64_t at = stats->offset + static_cast<std::uint64_t>(p - base);
                        stats->first_unconverted.push_back({stats->line, at - stats->line_start + 1});
                    }
                }
            }
            // The bytes after a lead byte that starts nothing can start
            // nothing either (they are 0x80..0xBF), so they go out together.
            std::memcpy(o, p, length);
            o += length;
            return p + length;
        }
        if (b0 == '&') {
            // Most `&` that convert nothing are told apart here at once.
            if (std::endian::native != std::endian::little || available < 9 || !NoSemicolonFollows(p)) {
                std::size_t position = 0;
                std::uint8_t byte = 0;
                if (ConvertReferenceQuickly(p, available, position, byte) == 1) {
                    *o++ = byte;
                    if constexpr (kCount) {
                        ++stats->references;
                    }
                    return p + position;
                }
            }
        } else if (b0 == '<') {
            // The declaration has a blank after `meta`.
            if (available < 6 || p[5] == ' ') {
                std::size_t position = 0;
                if (OpensMetaTag(p, available) && IsCharsetMeta(p, available, position) == 1) {
                    if constexpr (kCount) {
                        ++stats->declarations;
                    }
                    return p + position;
                }
            }
        }
        *o++ = b0;
        return p + 1;
    }
};

// Converts from `p` while it is before `stop`; the input really ends at
// `end`, which lies at least kMaxLookahead bytes past `stop` unless the input
// ends there. Returns where it stopped.
template <ScanLevel kLevel, class Blocks, bool kCount>
const std::uint8_t* ConvertRange(const std::uint8_t* base, const std::uint8_t* p, const std::uint8_t* stop,
                                 const std::uint8_t* end, std::uint8_t*& o, TranscodeStats* stats)
{
    constexpr scan::Stops kStops = kCount ? scan::Stops::kNonAscii : scan::Stops::kRules;
    const Step<Blocks, kCount> step{base, stop, end, stats};
    while (p < stop) {
#ifdef ZRD_HAVE_SSE2
        // The kernels run while enough input is left for their vectors.
        const scan::ScanCounts counts{stats, base};
        if constexpr (kLevel == ScanLevel::kAvx512) {
            p = scan::MixedRunAvx512<kStops>(p, stop, end, o, counts, step);
        }
        if constexpr (kLevel >= ScanLevel::kAvx2) {
            p = scan::MixedRunAvx2<kStops>(p, stop, end, o, counts, step);
            if (p >= stop) {
                break;
            }
        }
#endif
        const std::uint8_t* run = p;
        Blocks::template CopyOrdinary<kStops>(p, stop, end, o);
        if constexpr (kCount) {
            CountLines(*stats, base, run, p);
        }
        if (p >= stop) {
            break;
        }
        p = step(p, o);
    }
    return p;
}

template <ScanLevel kLevel, class Blocks = ByteScanBlocks<kLevel>>
std::size_t Convert(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                    TranscodeStats* stats)
{
    const std::uint8_t* const end = input + size;
    const std::uint8_t* stop = end;
    if (!final) {
        stop = size > kMaxLookahead ? end - kMaxLookahead : input;
    }
    const std::uint8_t* p = input;
    while (p < stop) {
        const std::uint8_t* slice_stop = stop - p > static_cast<std::ptrdiff_t>(kSlice) ? p + kSlice : stop;
        const auto slice = static_cast<std::size_t>(slice_stop - p);
        // Every step writes at most one byte per input byte it consumes, and
        // a step starts only before slice_stop.
        std::uint8_t* o = out.Reserve(slice + scan::kStoreSlack);
        if (stats != nullptr) {
            p = ConvertRange<kLevel, Blocks, true>(input, p, slice_stop, end, o, stats);
        } else {
            p = ConvertRange<kLevel, Blocks, false>(input, p, slice_stop, end, o, stats);
        }
        out.Commit(o);
    }
    const auto consumed = static_cast<std::size_t>(p - input);
    if (stats != nullptr) {
        stats->offset += consumed;
    }
    return consumed;
}

} // namespace zererod::engine::stream
