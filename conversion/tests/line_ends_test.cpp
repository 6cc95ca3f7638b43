#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "conversion/line_ends.h"
#include "conversion/text_input.h"
#include "conversion/text_output.h"
#include "engine/cpu/features.h"
#include "tests/support/levels.h"
#include "tests/support/temp_dir.h"

namespace zererod::conversion {
namespace {

using engine::ScanLevel;

using engine::CountLineFeedsAt;
using engine::FindMetaOpeningAt;

class LineEndsAt : public engine::testing::AtEachLevel {};
ZRD_TEST_AT_EACH_LEVEL(LineEndsAt);

std::vector<std::uint8_t> Bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

// Texts of every length up to past two of the widest vectors, with line
// ends of every density, and the extremes.
std::vector<std::string> Texts()
{
    std::vector<std::string> texts = {"", "\r", "\n", "\r\n", std::string(300, '\r'), std::string(300, '\n'),
                                      std::string(300, 'a')};
    std::mt19937 rng(11);
    const std::string alphabet = "ab\r\n\xE0";
    for (std::size_t length = 0; length <= 200; ++length) {
        for (const unsigned density : {2u, 5u, 40u}) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) {
                text += rng() % density == 0 ? alphabet[2 + rng() % 2] : alphabet[rng() % 2];
            }
            texts.push_back(text);
        }
    }
    // Long enough for the kernels that choose their way block by block from
    // how many line ends the text before held: stretches of short lines, of
    // none, and of one line end after another, in turn.
    for (const std::size_t stretch : {1500u, 2100u}) {
        std::string text;
        for (const unsigned density : {40u, 0u, 2u, 40u, 0u, 5u}) {
            for (std::size_t i = 0; i < stretch; ++i) {
                text += density != 0 && rng() % density == 0 ? alphabet[2 + rng() % 2] : alphabet[rng() % 2];
            }
        }
        texts.push_back(text);
    }
    return texts;
}

TEST_P(LineEndsAt, CarriageReturnsAreRemovedInPlace)
{
    const ScanLevel level = Level();
    for (const std::string& text : Texts()) {
        std::string expected = text;
        expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
        std::vector<std::uint8_t> data = Bytes(text);
        const std::size_t size = RemoveCarriageReturnsAt(level, data.data(), data.size());
        ASSERT_EQ(std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)), expected)
            << ::testing::PrintToString(text);
    }
}

TEST_P(LineEndsAt, LoneCarriageReturnsBecomeLineFeedsInPlace)
{
    const ScanLevel level = Level();
    for (const std::string& text : Texts()) {
        std::string expected = text;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == '\r' && (i + 1 == expected.size() || expected[i + 1] != '\n')) {
                expected[i] = '\n';
            }
        }
        std::vector<std::uint8_t> data = Bytes(text);
        engine::LoneCarriageReturnsToLineFeedsAt(level, data.data(), data.size());
        EXPECT_EQ(std::string(data.begin(), data.end()), expected) << ::testing::PrintToString(text);
    }
}

// Web pages: CR LF and a lone CR are each one line end, as browsers read
// them, however the text is cut into pieces.
TEST(LineEnds, CarriageReturnsBecomeLineEndsAcrossEveryCut)
{
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a\r\nb", "a\nb"},   {"a\rb", "a\nb"},         {"a\r\rb", "a\n\nb"},
        {"a\r\n\nb", "a\n\nb"}, {"\r", "\n"},             {"\n\r\n\r", "\n\n\n"},
        {"no returns", "no returns"},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            bool after_cr = false;
            std::string joined;
            for (std::string piece : {c.text.substr(0, cut), c.text.substr(cut)}) {
                auto bytes = Bytes(piece);
                bytes.resize(NormalizeCarriageReturns(bytes.data(), bytes.size(), after_cr));
                joined.append(bytes.begin(), bytes.end());
            }
            EXPECT_EQ(joined, c.expected) << "cut at " << cut << " of " << ::testing::PrintToString(c.text);
        }
    }
}

TEST_P(LineEndsAt, LineFeedsAreCounted)
{
    const ScanLevel level = Level();
    std::vector<std::string> texts = Texts();
    // Every byte a line feed, past the point where per-lane counts must be summed.
    for (const std::size_t size : {std::size_t{15}, std::size_t{16}, std::size_t{255 * 16}, std::size_t{255 * 16 + 17},
                                   std::size_t{70000}}) {
        texts.push_back(std::string(size, '\n'));
    }
    for (const std::string& text : texts) {
        const std::vector<std::uint8_t> data = Bytes(text);
        EXPECT_EQ(CountLineFeedsAt(level, data.data(), data.size()),
                  static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')))
            << text.size() << " bytes";
    }
}

TEST_P(LineEndsAt, LineFeedsBecomeCrLfWithinTheSlack)
{
    const ScanLevel level = Level();
    constexpr std::uint8_t kGuard = 0xA5;
    for (const std::string& text : Texts()) {
        std::string expected;
        for (const char c : text) {
            if (c == '\n') {
                expected += '\r';
            }
            expected += c;
        }
        // Room as promised and a guard after it.
        std::vector<std::uint8_t> out(2 * text.size() + kLineEndSlack + 16, kGuard);
        const std::vector<std::uint8_t> in = Bytes(text);
        const std::size_t size = ExpandLineFeedsAt(level, in.data(), in.size(), out.data());
        ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)), expected)
            << ::testing::PrintToString(text);
        ASSERT_TRUE(std::all_of(out.end() - 16, out.end(), [](std::uint8_t b) { return b == kGuard; }));
    }
}

TEST_P(LineEndsAt, FirstCarriageReturnOrControlZIsFound)
{
    const ScanLevel level = Level();
    std::vector<std::string> texts = Texts();
    for (std::size_t length = 0; length <= 150; ++length) {
        for (const std::size_t at : {std::size_t{0}, length / 2, length}) {
            std::string text(length + 1, 'a');
            text[at] = '\x1A';
            texts.push_back(text);
        }
    }
    for (const std::string& text : texts) {
        const std::size_t expected = text.find_first_of("\r\x1A");
        const std::vector<std::uint8_t> data = Bytes(text);
        const std::uint8_t* hit = FindCarriageReturnOrEndOfTextAt(level, data.data(), data.size());
        ASSERT_EQ(hit == nullptr ? std::string::npos : static_cast<std::size_t>(hit - data.data()), expected)
            << ::testing::PrintToString(text);
    }
}

// The classic conversion's look for a `<meta` left in the output: a `<`
// before an `m` or `M`, at any lane of the vector steps, or a `<` as the last
// byte, which the caller judges with the bytes that follow.
TEST_P(LineEndsAt, MetaOpeningsAreFound)
{
    const ScanLevel level = Level();
    std::mt19937 rng(5);
    const std::string alphabet = "<mMxa";
    for (std::size_t length = 0; length <= 100; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) {
                // Mostly plain bytes, so that openings fall late as well.
                text += rng() % 8 == 0 ? alphabet[rng() % 3] : alphabet[3 + rng() % 2];
            }
            std::size_t expected = length;
            for (std::size_t i = 0; i < length; ++i) {
                if (text[i] == '<' && (i + 1 == length || text[i + 1] == 'm' || text[i + 1] == 'M')) {
                    expected = i;
                    break;
                }
            }
            const std::vector<std::uint8_t> data = Bytes(text);
            const std::uint8_t* hit = FindMetaOpeningAt(level, data.data(), data.data() + data.size());
            ASSERT_EQ(static_cast<std::size_t>(hit - data.data()), expected) << ::testing::PrintToString(text);
        }
    }
}

class TextFiles : public ::testing::Test {
protected:
    std::filesystem::path Write(const std::string& name, const std::string& content)
    {
        const std::filesystem::path path = folder_ / name;
        zererod::testing::WriteFile(path, content);
        return path;
    }

    static std::string Read(const std::filesystem::path& path) { return zererod::testing::ReadFile(path); }

    zererod::testing::TempDir folder_;
};

// Output larger than the file's buffers, with stretches that double in size
// and stretches that do not, so every way of filling and emptying them runs.
TEST_F(TextFiles, OutputDoublesEveryLineFeedAcrossItsBuffers)
{
    std::string content;
    std::mt19937 rng(5);
    while (content.size() < 1500000) {
        const std::size_t run = rng() % 70000;
        content += rng() % 2 == 0 ? std::string(run, '\n') : std::string(run, 'x') + "\n";
    }
    std::unique_ptr<TextInputFile> input;
    ASSERT_EQ(TextInputFile::Open(Write("in.txt", "x"), input), Status::kOk);
    std::unique_ptr<TextOutputFile> output;
    const std::filesystem::path out_path = folder_ / "out.txt";
    ASSERT_EQ(TextOutputFile::Create(out_path, *input, output), Status::kOk);
    // In uneven pieces, as the converter hands them over.
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t piece = std::min<std::size_t>(1 + rng() % 200000, content.size() - at);
        output->Append(reinterpret_cast<const std::uint8_t*>(content.data() + at), piece);
        at += piece;
    }
    ASSERT_EQ(output->Finish(Status::kOk), Status::kOk);
    std::string expected;
    for (const char c : content) {
        if (c == '\n') {
            expected += '\r';
        }
        expected += c;
    }
    EXPECT_EQ(Read(out_path), expected);
}

TEST_F(TextFiles, InputDropsEveryCarriageReturnAndStopsAtControlZ)
{
    std::string content;
    for (int i = 0; i < 40000; ++i) {
        content += i % 7 == 0 ? "\r\r\n" : "ab\r\n";
    }
    const std::string tail = "c\rd";
    std::unique_ptr<TextInputFile> input;
    ASSERT_EQ(TextInputFile::Open(Write("in.txt", content + tail + "\x1A" + "after\r\n"), input), Status::kOk);
    std::string text;
    std::vector<std::uint8_t> buffer(70000);
    std::size_t got = 0;
    do {
        ASSERT_EQ(input->Read(buffer.data(), buffer.size(), got), Status::kOk);
        text.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    } while (got != 0);
    std::string expected = content + tail;
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    EXPECT_EQ(text, expected);
}

} // namespace
} // namespace zererod::conversion
