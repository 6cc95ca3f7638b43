#pragma once

// What the fuzz targets share: a small deterministic generator, drawn from
// the bytes of the input itself so that a finding replays exactly, and a way
// to stop loudly with enough said to start debugging.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cpu/features.h"

namespace zererod::fuzz {

// splitmix64: tiny, and every seed gives a usable sequence.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A value in [low, high].
    std::size_t Between(std::size_t low, std::size_t high)
    {
        return low + static_cast<std::size_t>(Next() % (high - low + 1));
    }

    bool OneIn(unsigned n) { return Next() % n == 0; }

private:
    std::uint64_t state_;
};

// Splits a fuzz input into the text under test and the last `seed_bytes`
// bytes, which steer how it is fed (chunk sizes and the like). Keeping the
// steering at the end lets a seed file be plain text.
struct FuzzInput {
    std::vector<std::uint8_t> text;
    std::uint64_t seed = 0;
};

inline FuzzInput SplitInput(const std::uint8_t* data, std::size_t size, std::size_t seed_bytes = 4)
{
    FuzzInput input;
    const std::size_t steer = size < seed_bytes ? size : seed_bytes;
    input.text.assign(data, data + (size - steer));
    for (std::size_t i = size - steer; i < size; ++i) {
        input.seed = (input.seed << 8) | data[i];
    }
    return input;
}

// Long texts are slow to check, so under libFuzzer only every
// kLongTextPeriod-th run also checks its input repeated past the long seams
// (read chunks, output buffers). The decision must not come from the input:
// libFuzzer would keep breeding the slow inputs. The replay runner checks
// every input long as well, which is also how a finding there reproduces.
inline constexpr unsigned kLongTextPeriod = 2048;

inline unsigned& LongTextEvery()
{
    static unsigned every = kLongTextPeriod;
    return every;
}

inline bool LongTextDue()
{
    static unsigned runs = 0;
    return ++runs % LongTextEvery() == 0;
}

// `text` repeated until it holds at least `size` bytes.
inline std::vector<std::uint8_t> Repeated(const std::vector<std::uint8_t>& text, std::size_t size)
{
    std::vector<std::uint8_t> repeated;
    repeated.reserve(size + text.size());
    while (!text.empty() && repeated.size() < size) {
        repeated.insert(repeated.end(), text.begin(), text.end());
    }
    return repeated;
}

inline std::string Printable(const std::vector<std::uint8_t>& bytes, std::size_t limit = 256)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const std::uint8_t b = bytes[i];
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            s += static_cast<char>(b);
        } else {
            s += "\\x";
            s += kHex[b >> 4];
            s += kHex[b & 15];
        }
    }
    if (bytes.size() > limit) {
        s += "...";
    }
    return s;
}

// Reports what differed and aborts, which both libFuzzer and the replay
// runner count as a finding.
[[noreturn]] inline void Fail(const char* what, const std::vector<std::uint8_t>& expected,
                              const std::vector<std::uint8_t>& actual)
{
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    std::fprintf(stderr,
                 "FINDING: %s\n  expected %zu bytes: %s\n  actual   %zu bytes: %s\n  first difference at byte %zu\n",
                 what, expected.size(), Printable(expected).c_str(), actual.size(), Printable(actual).c_str(), at);
    std::abort();
}

[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

inline void ExpectSame(const char* what, const std::vector<std::uint8_t>& expected,
                       const std::vector<std::uint8_t>& actual)
{
    if (expected != actual) {
        Fail(what, expected, actual);
    }
}

// The levels the processor runs (and ZRD_CPU_LEVEL allows), which the
// targets check against the reference. Found on the first input, with a line
// on stderr naming them and those skipped, so that a log says what was tried.
inline const std::vector<zererod::engine::ScanLevel>& RunningLevels()
{
    static const std::vector<zererod::engine::ScanLevel> running = [] {
        std::vector<zererod::engine::ScanLevel> levels;
        std::string run;
        std::string skipped;
        for (const zererod::engine::ScanLevel level : zererod::engine::kAllLevels) {
            const bool runs = zererod::engine::LevelRuns(level);
            if (runs) {
                levels.push_back(level);
            }
            std::string& list = runs ? run : skipped;
            list += list.empty() ? "" : " ";
            list += zererod::engine::LevelName(level);
        }
        std::fprintf(stderr, "levels run: %s; skipped: %s\n", run.c_str(),
                     skipped.empty() ? "none" : skipped.c_str());
        return levels;
    }();
    return running;
}

// One of RunningLevels, picked by `random`.
inline zererod::engine::ScanLevel RunningLevel(Random& random)
{
    const std::vector<zererod::engine::ScanLevel>& running = RunningLevels();
    return running[random.Next() % running.size()];
}

} // namespace zererod::fuzz
