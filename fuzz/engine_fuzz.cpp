// The streaming converter against the line-by-line reference: the same text
// fed whole or cut at random points, at every instruction-set level the
// processor runs, into sinks of any size, with or without counting, must give the same
// bytes as ConvertLines and the same counts wherever it was cut.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "engine/scan_level.h"
#include "engine/transcoder.h"
#include "fuzz/fuzz_support.h"

namespace {

using zererod::engine::ByteSink;
using zererod::engine::TranscodeStats;
using zererod::engine::VectorSink;
using zererod::fuzz::ExpectSame;
using zererod::fuzz::Fail;
using zererod::fuzz::Random;

using zererod::engine::ScanLevel;

// How many new bytes the next call gets: mostly around the look-ahead, where
// the converter has to hold bytes back, sometimes none, sometimes a lot.
std::size_t NextChunk(Random& random, std::size_t left)
{
    std::size_t chunk = 0;
    switch (random.Next() % 8) {
    case 0: chunk = 0; break;
    case 1: chunk = random.Between(0, 4); break;
    case 2:
    case 3: chunk = random.Between(zererod::engine::kMaxLookahead - 4, zererod::engine::kMaxLookahead + 4); break;
    case 4:
    case 5: chunk = random.Between(1, 300); break;
    default: chunk = random.Between(0, left); break;
    }
    return std::min(chunk, left);
}

// Feeds `text` as a file reader does: new bytes behind what the previous call
// left unconsumed.
std::vector<std::uint8_t> Streamed(const std::vector<std::uint8_t>& text, Random& random, ScanLevel level,
                                   std::size_t sink_capacity, TranscodeStats* stats)
{
    VectorSink sink(sink_capacity);
    std::vector<std::uint8_t> pending;
    std::size_t next = 0;
    while (true) {
        const std::size_t take = NextChunk(random, text.size() - next);
        pending.insert(pending.end(), text.begin() + static_cast<std::ptrdiff_t>(next),
                       text.begin() + static_cast<std::ptrdiff_t>(next + take));
        next += take;
        const bool final = next == text.size() && random.Next() % 4 != 0;
        const std::size_t used =
            zererod::engine::ConvertBytesAt(level, pending.data(), pending.size(), final, sink, stats);
        if (used > pending.size()) {
            Fail("consumed more than it was given");
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        if (final) {
            if (!pending.empty()) {
                Fail("the final call left bytes unconsumed");
            }
            break;
        }
        if (pending.size() > zererod::engine::kMaxLookahead) {
            Fail("an unfinished call held back more than the look-ahead");
        }
    }
    return sink.Bytes();
}

void ExpectSameStats(const TranscodeStats& a, const TranscodeStats& b)
{
    bool same = a.characters == b.characters && a.references == b.references && a.declarations == b.declarations &&
                a.unconverted == b.unconverted && a.invalid == b.invalid && a.offset == b.offset &&
                a.line == b.line && a.line_start == b.line_start &&
                a.first_unconverted.size() == b.first_unconverted.size();
    for (std::size_t i = 0; same && i < a.first_unconverted.size(); ++i) {
        same = a.first_unconverted[i].line == b.first_unconverted[i].line &&
               a.first_unconverted[i].column == b.first_unconverted[i].column;
    }
    if (!same) {
        Fail("the counts depend on where the input was cut");
    }
}

void Check(const std::vector<std::uint8_t>& text, Random& random)
{
    VectorSink reference_sink(random.Between(1, 128));
    zererod::engine::ConvertLines(text.data(), text.size(), reference_sink);
    const std::vector<std::uint8_t>& reference = reference_sink.Bytes();

    VectorSink whole_sink;
    TranscodeStats whole_stats;
    if (zererod::engine::ConvertBytes(text.data(), text.size(), true, whole_sink, &whole_stats) != text.size()) {
        Fail("a whole input was not consumed");
    }
    ExpectSame("whole input, fast path, against the reference", reference, whole_sink.Bytes());

    const auto line_feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (whole_stats.offset != text.size() || whole_stats.line != 1 + line_feeds) {
        Fail("the counted position is not the end of the input");
    }

    // Every level the processor runs, whole: each has kernels of its own.
    for (const ScanLevel level : zererod::fuzz::RunningLevels()) {
        VectorSink level_sink(random.Between(1, 4096));
        TranscodeStats level_stats;
        zererod::engine::ConvertBytesAt(level, text.data(), text.size(), true, level_sink, &level_stats);
        ExpectSame("whole input at one level, against the reference", reference, level_sink.Bytes());
        ExpectSameStats(whole_stats, level_stats);
    }

    // One of the split roads per run keeps the runs quick; the seed picks which.
    switch (random.Next() % 3) {
    case 0:
        ExpectSame("split input, fast path", reference,
                   Streamed(text, random, zererod::engine::BestScanLevel(), random.Between(1, 200), nullptr));
        break;
    case 1: {
        // At a level the processor runs, picked by the seed.
        const ScanLevel level = zererod::fuzz::RunningLevel(random);
        ExpectSame("split input, one level", reference,
                   Streamed(text, random, level, random.Between(1, 4096), nullptr));
        break;
    }
    default: {
        TranscodeStats split_stats;
        ExpectSame("split input, counting", reference,
                   Streamed(text, random, zererod::engine::BestScanLevel(), random.Between(1, 4096), &split_stats));
        ExpectSameStats(whole_stats, split_stats);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = zererod::fuzz::SplitInput(data, size);
    Random random(input.seed);
    Check(input.text, random);
    if (zererod::fuzz::LongTextDue()) {
        // Past the converter's internal slices, with a sink that has to grow.
        Check(zererod::fuzz::Repeated(input.text, random.Between(64 * 1024, 72 * 1024)), random);
    }
    return 0;
}
