// The web page converter: the streaming converter, fed whole or cut at
// random points into sinks of any size, with or without counting, must give
// the bytes and counts of the one-byte-at-a-time reference; and converting
// its output again must change nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "engine/web_converter.h"
#include "fuzz/fuzz_support.h"

namespace {

using zererod::engine::TranscodeStats;
using zererod::engine::VectorSink;
using zererod::engine::WebConverter;
using zererod::fuzz::ExpectSame;
using zererod::fuzz::Fail;
using zererod::fuzz::Random;
using Bytes = std::vector<std::uint8_t>;

Bytes Reference(const Bytes& text, TranscodeStats* stats)
{
    VectorSink sink;
    zererod::engine::ConvertWebPage(text.data(), text.size(), sink, stats);
    return sink.Bytes();
}

// Cut at random points, each piece in a block of exactly its size.
Bytes Streamed(const Bytes& text, Random& random, TranscodeStats* stats)
{
    VectorSink sink(random.Between(1, 4096));
    // At a level the processor runs, picked by the seed.
    const zererod::engine::ScanLevel level = zererod::fuzz::RunningLevel(random);
    WebConverter converter(true, level);
    std::size_t next = 0;
    while (true) {
        std::size_t take = 0;
        switch (random.Next() % 4) {
        case 0: take = random.Between(0, 3); break;
        case 1: take = random.Between(1, 64); break;
        case 2: take = random.Between(1000, 1100); break; // around the held start
        default: take = random.Between(0, text.size() - next); break;
        }
        take = std::min(take, text.size() - next);
        const Bytes piece(text.begin() + static_cast<std::ptrdiff_t>(next),
                          text.begin() + static_cast<std::ptrdiff_t>(next + take));
        next += take;
        const bool final = next == text.size() && random.Next() % 4 != 0;
        converter.Convert(piece.data(), piece.size(), final, sink, stats);
        if (final) {
            return sink.Bytes();
        }
    }
}

void ExpectSameStats(const TranscodeStats& a, const TranscodeStats& b)
{
    bool same = a.characters == b.characters && a.references == b.references && a.declarations == b.declarations &&
                a.inserted_declarations == b.inserted_declarations && a.not_kept == b.not_kept &&
                a.invalid == b.invalid && a.copied_unchanged == b.copied_unchanged && a.offset == b.offset &&
                a.line == b.line && a.line_start == b.line_start && a.first_not_kept.size() == b.first_not_kept.size();
    for (std::size_t i = 0; same && i < a.first_not_kept.size(); ++i) {
        same = a.first_not_kept[i].at.line == b.first_not_kept[i].at.line &&
               a.first_not_kept[i].at.column == b.first_not_kept[i].at.column &&
               a.first_not_kept[i].code_point == b.first_not_kept[i].code_point;
    }
    if (!same) {
        Fail("the counts depend on the path or on where the input was cut");
    }
}

void Check(const Bytes& text, Random& random)
{
    TranscodeStats reference_stats;
    const Bytes reference = Reference(text, &reference_stats);
    if (reference_stats.offset != text.size()) {
        Fail("the counted position is not the end of the input");
    }

    // Whole, at every level the processor runs: each has kernels of its own.
    for (const zererod::engine::ScanLevel level : zererod::fuzz::RunningLevels()) {
        VectorSink whole_sink(random.Between(1, 128));
        WebConverter whole(true, level);
        whole.Convert(text.data(), text.size(), true, whole_sink);
        ExpectSame("whole input, fast path at one level, against the reference", reference, whole_sink.Bytes());
    }

    if (random.OneIn(2)) {
        TranscodeStats split_stats;
        ExpectSame("split input, counting", reference, Streamed(text, random, &split_stats));
        ExpectSameStats(reference_stats, split_stats);
    } else {
        ExpectSame("split input", reference, Streamed(text, random, nullptr));
    }

    TranscodeStats again_stats;
    ExpectSame("the output converted again", reference, Reference(reference, &again_stats));
    if (!again_stats.copied_unchanged) {
        Fail("the output does not declare windows-874 where browsers look");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = zererod::fuzz::SplitInput(data, size);
    Random random(input.seed);
    Check(input.text, random);
    if (zererod::fuzz::LongTextDue()) {
        // Past the bulk path's slices and the sink's buffer.
        Check(zererod::fuzz::Repeated(input.text, random.Between(64 * 1024, 72 * 1024)), random);
    }
    return 0;
}
