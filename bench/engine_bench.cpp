// The converter in memory, without files: the streaming path with its vector
// scan, the same path with the scalar scan, and the line-by-line reference,
// over each kind of input the whole-file benchmark uses.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/sample_text.h"
#include "conversion/line_ends.h"
#include "engine/scan_level.h"
#include "engine/transcoder.h"

namespace {

using namespace zererod;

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

template <std::string (*kMake)(std::size_t)>
const std::string& Text()
{
    static const std::string text = kMake(kTextSize);
    return text;
}

void Finish(benchmark::State& state, const std::string& text)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ConvertBytes at one instruction-set level (the best one the processor has
// when it lacks the one asked for).
template <std::string (*kMake)(std::size_t), engine::ScanLevel kLevel>
void Streaming(benchmark::State& state)
{
    const std::string& text = Text<kMake>();
    DiscardSink sink;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine::ConvertBytesAt(kLevel, Data(text), text.size(), true, sink));
        sink.Flush();
    }
    Finish(state, text);
}

template <std::string (*kMake)(std::size_t)>
void Reference(benchmark::State& state)
{
    const std::string& text = Text<kMake>();
    DiscardSink sink;
    for (auto _ : state) {
        engine::ConvertLines(Data(text), text.size(), sink);
        sink.Flush();
    }
    Finish(state, text);
}

// With the statistics that --report prints.
template <std::string (*kMake)(std::size_t)>
void Counting(benchmark::State& state)
{
    const std::string& text = Text<kMake>();
    DiscardSink sink;
    for (auto _ : state) {
        engine::TranscodeStats stats;
        benchmark::DoNotOptimize(engine::ConvertBytes(Data(text), text.size(), true, sink, &stats));
        sink.Flush();
    }
    Finish(state, text);
}

// The text stream conventions on either side of the converter.
// In pieces of the size the output file hands over, into a buffer that
// stays in cache as the output file's does.
template <std::string (*kMake)(std::size_t), engine::ScanLevel kLevel>
void LineFeedsToCrLf(benchmark::State& state)
{
    const std::string& text = Text<kMake>();
    constexpr std::size_t kPiece = 128 * 1024;
    std::vector<std::uint8_t> out(2 * kPiece + conversion::kLineEndSlack);
    for (auto _ : state) {
        for (std::size_t at = 0; at < text.size(); at += kPiece) {
            const std::size_t piece = std::min(kPiece, text.size() - at);
            benchmark::DoNotOptimize(conversion::ExpandLineFeedsAt(kLevel, Data(text) + at, piece, out.data()));
        }
    }
    Finish(state, text);
}

std::string CrLfText(std::size_t size)
{
    std::string text = bench::AsciiMarkup(size);
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return crlf;
}

std::string AllCrLf(std::size_t size)
{
    std::string text;
    while (text.size() < size) {
        text += "\r\n";
    }
    return text;
}

template <std::string (*kMake)(std::size_t), engine::ScanLevel kLevel>
void CarriageReturnsRemoved(benchmark::State& state)
{
    const std::string& text = Text<kMake>();
    std::vector<std::uint8_t> work(text.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(text.begin(), text.end(), work.begin());
        state.ResumeTiming();
        benchmark::DoNotOptimize(conversion::RemoveCarriageReturnsAt(kLevel, work.data(), work.size()));
    }
    Finish(state, text);
}

#define ZRD_ENGINE_BENCH(text)                \
    BENCHMARK(Streaming<bench::text, engine::ScanLevel::kAvx512>); \
    BENCHMARK(Streaming<bench::text, engine::ScanLevel::kAvx2>); \
    BENCHMARK(Streaming<bench::text, engine::ScanLevel::kSse2>); \
    BENCHMARK(Streaming<bench::text, engine::ScanLevel::kPortable>); \
    BENCHMARK(Reference<bench::text>);        \
    BENCHMARK(Counting<bench::text>)

ZRD_ENGINE_BENCH(ThaiDenseText);
ZRD_ENGINE_BENCH(ThaiPage);
ZRD_ENGINE_BENCH(AsciiMarkup);
ZRD_ENGINE_BENCH(LineFeeds);
ZRD_ENGINE_BENCH(AmpersandAndLessThanRuns);
ZRD_ENGINE_BENCH(InvalidUtf8);

#define ZRD_LINE_END_BENCH(bench_name, text)                           \
    BENCHMARK(bench_name<text, engine::ScanLevel::kAvx512>);             \
    BENCHMARK(bench_name<text, engine::ScanLevel::kAvx2>);               \
    BENCHMARK(bench_name<text, engine::ScanLevel::kSse2>);               \
    BENCHMARK(bench_name<text, engine::ScanLevel::kPortable>)

ZRD_LINE_END_BENCH(LineFeedsToCrLf, bench::AsciiMarkup);
ZRD_LINE_END_BENCH(LineFeedsToCrLf, bench::ThaiPage);
ZRD_LINE_END_BENCH(LineFeedsToCrLf, bench::LineFeeds);
BENCHMARK(CarriageReturnsRemoved<CrLfText, engine::ScanLevel::kSse2>);
BENCHMARK(CarriageReturnsRemoved<CrLfText, engine::ScanLevel::kPortable>);
BENCHMARK(CarriageReturnsRemoved<AllCrLf, engine::ScanLevel::kSse2>);
BENCHMARK(CarriageReturnsRemoved<AllCrLf, engine::ScanLevel::kPortable>);

} // namespace

BENCHMARK_MAIN();
