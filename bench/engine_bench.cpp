// The converter in memory, without files, over each kind of input the
// whole-file benchmark uses: ConvertBytes at every instruction-set level the
// processor has (the portable level is plain C++), ConvertBytes
// with the statistics that --report prints, the line-by-line reference
// ConvertLines; the web mode (WebConverter, with and without statistics, and
// its one-byte-at-a-time reference ConvertWebPage); then the text-stream line
// ends on either side of it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/sample_text.h"
#include "engine/line_ends.h"
#include "engine/scan_level.h"
#include "engine/transcoder.h"
#include "engine/web_converter.h"

namespace {

using namespace zererod;
using engine::ScanLevel;

// 4,194,304 bytes, so WebConvert makes 16 calls of 256 KiB a pass and ExpandLineFeeds 32 calls of
// 128 KiB.
constexpr std::size_t kTextSize = 4 * 1024 * 1024;

// Throws the bytes away, as /dev/null does.
class DiscardSink final : public engine::ByteSink {
protected:
    void Drain(const std::uint8_t*, std::size_t size) override { benchmark::DoNotOptimize(size); }
};

const std::uint8_t* Data(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Call it after the loop, when iterations() is the number of passes run. The rate counts input
// bytes, whatever the output size, so levels and modes compare on the same text: 10 passes over 4
// MiB count as 40 MiB.
void Finish(benchmark::State& state, const std::string& text)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

struct Input {
    const char* name;
    std::string text;
};

// The order matters: main takes entries 2 and 3, the ASCII markup and the line feeds, by index for
// the line-end benchmarks.
std::vector<Input> Inputs()
{
    return {
        {"thai-dense", bench::ThaiDenseText(kTextSize)},
        {"thai-page", bench::ThaiPage(kTextSize)},
        {"ascii-markup", bench::AsciiMarkup(kTextSize)},
        {"line-feeds", bench::LineFeeds(kTextSize)},
        {"amp-lt-runs", bench::AmpersandAndLessThanRuns(kTextSize)},
        {"invalid-utf8", bench::InvalidUtf8(kTextSize)},
    };
}

// Highest first, named as ZRD_CPU_LEVEL names them.
struct Level {
    const char* name;
    ScanLevel level;
};
// main also picks entries 2 to 4 by position for RemoveCarriageReturns, so a level added or moved
// here can shift that choice.
constexpr Level kLevels[] = {
    {"avx512", ScanLevel::kAvx512},
    {"avx2", ScanLevel::kAvx2},
    {"sse2", ScanLevel::kSse2},
    {"neon", ScanLevel::kNeon},
    {"portable", ScanLevel::kPortable},
};

void ConvertBytesAt(benchmark::State& state, const std::string* text, ScanLevel level)
{
    DiscardSink sink;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine::ConvertBytesAt(level, Data(*text), text->size(), true, sink));
        sink.Flush();
    }
    Finish(state, *text);
}

void ConvertBytesCounting(benchmark::State& state, const std::string* text)
{
    DiscardSink sink;
    for (auto _ : state) {
        // New for each pass, so counts do not add up over passes; setting it up is part of the
        // time measured.
        engine::TranscodeStats stats;
        benchmark::DoNotOptimize(engine::ConvertBytes(Data(*text), text->size(), true, sink, &stats));
        sink.Flush();
    }
    Finish(state, *text);
}

// The web mode, as a file conversion drives it: 256 KiB a call.
void WebConvert(benchmark::State& state, const std::string* text, bool count)
{
    constexpr std::size_t kChunk = 256 * 1024;
    DiscardSink sink;
    for (auto _ : state) {
        // The chunks of one pass go through the same object, and the next pass starts with a new
        // one, since the last chunk has ended the text for this one.
        engine::WebConverter converter;
        engine::TranscodeStats stats;
        for (std::size_t at = 0; at < text->size(); at += kChunk) {
            const std::size_t piece = std::min(kChunk, text->size() - at);
            // The flag is true for the last chunk alone: at 3,932,160 the 262,144 bytes left reach
            // 4,194,304, the size of the text. The last chunk is shorter when the size is not a
            // multiple of kChunk; an empty text would make no call at all.
            converter.Convert(Data(*text) + at, piece, at + piece == text->size(), sink, count ? &stats : nullptr);
        }
        sink.Flush();
    }
    Finish(state, *text);
}

void ConvertWebPage(benchmark::State& state, const std::string* text)
{
    DiscardSink sink;
    for (auto _ : state) {
        engine::ConvertWebPage(Data(*text), text->size(), sink);
        sink.Flush();
    }
    Finish(state, *text);
}

void ConvertLines(benchmark::State& state, const std::string* text)
{
    DiscardSink sink;
    for (auto _ : state) {
        engine::ConvertLines(Data(*text), text->size(), sink);
        sink.Flush();
    }
    Finish(state, *text);
}

// In pieces of the size the output file hands over, into a buffer that
// stays in cache as the output file's does.
void ExpandLineFeeds(benchmark::State& state, const std::string* text, ScanLevel level)
{
    constexpr std::size_t kPiece = 128 * 1024;
    // Room for a piece made of line feeds alone, each growing to two bytes: 262,144 bytes for
    // 131,072, plus the engine's slack. Every piece overwrites the one before.
    std::vector<std::uint8_t> out(2 * kPiece + engine::kLineEndSlack);
    for (auto _ : state) {
        for (std::size_t at = 0; at < text->size(); at += kPiece) {
            const std::size_t piece = std::min(kPiece, text->size() - at);
            benchmark::DoNotOptimize(engine::ExpandLineFeedsAt(level, Data(*text) + at, piece, out.data()));
        }
    }
    Finish(state, *text);
}

void RemoveCarriageReturns(benchmark::State& state, const std::string* text, ScanLevel level)
{
    std::vector<std::uint8_t> work(text->size());
    for (auto _ : state) {
        // The removal works in place, so the carriage returns must be put back before each pass,
        // or later passes would find none. The buffer has the size of the text, so the copy fits
        // exactly; the pause keeps it out of the time.
        state.PauseTiming();
        std::copy(text->begin(), text->end(), work.begin());
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine::RemoveCarriageReturnsAt(level, work.data(), work.size()));
    }
    Finish(state, *text);
}

// Expects bare line feeds, as the sample texts have: the byte before one is not looked at. "a\nb"
// grows from 3 bytes to 4, and the line-feeds text doubles to 8 MiB.
std::string WithCrLf(const std::string& text)
{
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return crlf;
}

} // namespace

int main(int argc, char** argv)
{
    // The registered benchmarks hold pointers to these texts and run only at the end of main, so
    // the vector is static and const and stays put.
    static const std::vector<Input> inputs = Inputs();
    for (const Input& input : inputs) {
        const std::string prefix = std::string("/") + input.name;
        for (const Level& level : kLevels) {
            // Levels the processor lacks get no benchmark at all. Names read like
            // ConvertBytes/thai-dense/avx2.
            if (engine::LevelRuns(level.level)) {
                benchmark::RegisterBenchmark(("ConvertBytes" + prefix + "/" + level.name).c_str(), ConvertBytesAt,
                                             &input.text, level.level);
            }
        }
        benchmark::RegisterBenchmark(("ConvertBytes+stats" + prefix).c_str(), ConvertBytesCounting, &input.text);
        benchmark::RegisterBenchmark(("ConvertLines" + prefix).c_str(), ConvertLines, &input.text);
        benchmark::RegisterBenchmark(("WebConverter" + prefix).c_str(), WebConvert, &input.text, false);
        benchmark::RegisterBenchmark(("WebConverter+stats" + prefix).c_str(), WebConvert, &input.text, true);
        benchmark::RegisterBenchmark(("ConvertWebPage" + prefix).c_str(), ConvertWebPage, &input.text);
    }
    static const std::string crlf_markup = WithCrLf(inputs[2].text);
    static const std::string all_crlf = WithCrLf(inputs[3].text);
    for (const Level& level : kLevels) {
        if (engine::LevelRuns(level.level)) {
            for (const std::size_t i : {std::size_t{2}, std::size_t{3}}) {
                benchmark::RegisterBenchmark(
                    (std::string("ExpandLineFeeds/") + inputs[i].name + "/" + level.name).c_str(), ExpandLineFeeds,
                    &inputs[i].text, level.level);
            }
        }
    }
    // The wider x86 levels remove carriage returns with the SSE2 kernel.
    for (const Level& level : {kLevels[2], kLevels[3], kLevels[4]}) {
        if (!engine::LevelRuns(level.level)) {
            continue;
        }
        benchmark::RegisterBenchmark((std::string("RemoveCarriageReturns/ascii-markup-crlf/") + level.name).c_str(),
                                     RemoveCarriageReturns, &crlf_markup, level.level);
        benchmark::RegisterBenchmark((std::string("RemoveCarriageReturns/all-crlf/") + level.name).c_str(),
                                     RemoveCarriageReturns, &all_crlf, level.level);
    }
    // Comes after registration. It takes the flags it knows out of argv, so whatever remains is
    // reported and ends the program with 1 before anything runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
