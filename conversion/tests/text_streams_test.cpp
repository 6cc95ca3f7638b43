#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "conversion/convert.h"
#include "tests/support/expected_output.h"
#include "tests/support/temp_dir.h"

namespace zererod::conversion {
namespace {

using zererod::testing::ExpectedFileBytes;
using zererod::testing::ReadFile;
using zererod::testing::TempDir;
using zererod::testing::WriteFile;

// The input file's bytes through ConvertText into a new output file.
std::string ConvertFileBytes(const std::string& input, ConvertNotes* notes = nullptr)
{
    TempDir dir;
    WriteFile(dir / "in.htm", input);
    std::unique_ptr<TextInputFile> in;
    EXPECT_EQ(TextInputFile::Open(dir / "in.htm", in), Status::kOk);
    std::unique_ptr<TextOutputFile> out;
    EXPECT_EQ(TextOutputFile::Create(dir / "out.htm", *in, out), Status::kOk);
    EXPECT_EQ(out->Finish(ConvertText(*in, *out, nullptr, {}, notes)), Status::kOk);
    return ReadFile(dir / "out.htm");
}

// The same, written straight from the converting thread as to a device:
// no writer thread, so the second converting thread is not held back for it.
std::string ConvertFileBytesDirectly(const std::string& input, ConvertNotes& notes, const ConvertOptions& options = {})
{
    TempDir dir;
    WriteFile(dir / "in.htm", input);
    std::unique_ptr<TextInputFile> in;
    EXPECT_EQ(TextInputFile::Open(dir / "in.htm", in), Status::kOk);
    std::error_code error;
    os::File file = os::File::OpenForWriting(dir / "out.htm", error);
    EXPECT_FALSE(error);
    std::unique_ptr<TextOutputFile> out = TextOutputFile::Unattached();
    out->Reopen(std::move(file));
    EXPECT_EQ(out->Finish(ConvertText(*in, *out, nullptr, options, &notes)), Status::kOk);
    return ReadFile(dir / "out.htm");
}

struct Case {
    const char* what;
    std::string input;
    std::string expected;
};

TEST(TextStreams, LineEndsControlBytesAndByteOrderMark)
{
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"LF becomes CR LF", "a\nb\n", "a\r\nb\r\n"},
        {"CR LF stays CR LF", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"a lone CR disappears", "a\rb\r", "ab"},
        {"CRs inside a sequence are gone first", "\xE0\r\xB8\r\r\x81", "\xA1"},
        {"last line without LF", "a\nlast", "a\r\nlast"},
        {"0x1A ends the input", "a\n\x1A" "b\n\xE0\xB8\x81", "a\r\n"},
        {"0x1A at the very start", "\x1A" "abc", ""},
        {"0x00 is an ordinary byte", std::string("ab\0cd\n\0", 7), std::string("ab\0cd\r\n\0", 8)},
        {"a leading byte-order mark is dropped", "\xEF\xBB\xBF<p>\xE0\xB8\x81</p>\n", "<p>\xA1</p>\r\n"},
        {"only a leading one", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        {"a mark and nothing else", "\xEF\xBB\xBF", ""},
        {"half a mark is kept", "\xEF\xBB", "\xEF\xBB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertFileBytes(c.input), c.expected) << c.what;
    }
}

TEST(TextStreams, LongLinesAreConvertedWhole)
{
    // Thai letters and references straddle every old 2047-byte piece border
    // and the reader's chunk borders of a multi-megabyte single line.
    const std::string unit = "\xE0\xB8\x81&#3585;<b>";
    std::string line;
    while (line.size() < 3 * 1024 * 1024) {
        line += unit;
    }
    for (const std::string& input : {std::string(2046, 'a') + "\n", std::string(2045, 'a') + "\xE0\xB8\x81" + "\n",
                                     std::string(2044, 'a') + "&#3585;" + "\n", line, line + "\n" + line}) {
        const std::string output = ConvertFileBytes(input);
        ASSERT_EQ(output.size(), ExpectedFileBytes(input).size());
        EXPECT_TRUE(output == ExpectedFileBytes(input));
        EXPECT_EQ(output.find("\xE0\xB8"), std::string::npos);
        EXPECT_EQ(output.find("&#"), std::string::npos);
    }
}

// A file of several megabytes is read from a memory map in windows, and
// stretches without a carriage return go to the converter where they lie
// while the rest is copied and cleaned: sequences, references and CR LF
// across the windows' seams, carriage returns near and far apart, a
// byte-order mark and a Ctrl-Z must all come out as from plain reads.
TEST(TextStreams, MappedFilesComeOutAsRead)
{
    std::mt19937 random(874);
    const std::vector<std::string> units = {"\xE0\xB8\x81\xE0\xB8\xB2", "&#3585;", "<p class=x>", "plain words ",
                                            "\n", "&amp;"};
    std::string text;
    constexpr std::size_t kWindowSeam = 4 << 20;
    const std::vector<std::pair<std::size_t, std::string>> straddling = {
        {kWindowSeam - 1, "\xE0\xB8\x81"}, {2 * kWindowSeam - 3, "&#3585;"}, {3 * kWindowSeam - 1, "\r\n"}};
    for (const auto& [at, unit] : straddling) {
        while (text.size() < at) {
            // Long clean stretches, and now and then a run where CRs crowd.
            const bool crowded = random() % 8 == 0;
            const std::size_t run = crowded ? random() % 4000 : random() % 200000;
            for (std::size_t end = std::min(text.size() + run, at); text.size() < end;) {
                text += crowded && random() % 3 == 0 ? "\r\n" : units[random() % units.size()];
            }
        }
        text.resize(at);
        text += unit;
    }
    const std::string expected = ExpectedFileBytes(text);
    ConvertNotes notes;
    EXPECT_TRUE(ConvertFileBytes(text) == expected);
    EXPECT_TRUE(ConvertFileBytes(text, &notes) == expected) << "looking for a declaration near the start";
    EXPECT_TRUE(ConvertFileBytes("\xEF\xBB\xBF" + text + "\x1A" + "left out\n") == expected)
        << "with a byte-order mark and a Ctrl-Z";
}

// A large mapped file is converted on two threads, stretch by stretch, cut
// after line feeds: the output must be the sequential one whatever stands
// near the cuts, and a carriage return or a Ctrl-Z in either thread's part
// must be cleaned or end the text as the usual reads do.
TEST(TextStreams, TwoThreadsComeOutAsOne)
{
    std::mt19937 random(1874);
    const std::vector<std::string> units = {"\xE0\xB8\x81\xE0\xB8\xB2", "&#3585;", "<p class=x>", "plain ",
                                            "\xE2\x80\x9C", "&amp;", "<meta charset=\"utf-8\">"};
    auto lines = [&](std::size_t size) {
        std::string text;
        while (text.size() < size) {
            text += random() % 12 == 0 ? std::string("\n") : units[random() % units.size()];
        }
        return text;
    };
    constexpr std::size_t kMiB = 1 << 20;
    const std::string body = lines(16 * kMiB);
    auto with = [&](std::size_t at, const std::string& what) { return body.substr(0, at) + what + body.substr(at); };
    struct Split {
        const char* what;
        std::string input;
        bool alongside; // whether the second thread must have had a part
    };
    // Stretches start where the reader's 4 MiB windows do and are about a
    // megabyte long.
    const std::vector<Split> cases = {
        {"plain lines", body, true},
        {"CR LF in a first half", with(9 * kMiB + 200000, "\r\n"), true},
        {"CR LF in a second half", with(9 * kMiB + 800000, "\r\n"), true},
        {"a lone CR inside a Thai letter", with(9 * kMiB + 800001, "\xE0\r\xB8\x81"), true},
        {"Ctrl-Z in a first half", with(13 * kMiB + 200000, "\x1A"), true},
        {"Ctrl-Z in a second half", with(13 * kMiB + 800000, "\x1A"), true},
        {"a line longer than a stretch", with(10 * kMiB, std::string(3 * kMiB, 'a')), true},
        {"carriage returns throughout", [&] {
             std::string text;
             for (char c : body) {
                 text += c == '\n' ? std::string("\r\n") : std::string(1, c);
             }
             return text;
         }(), false},
        {"no line feed at all", std::string(12 * kMiB, 'a') + "\xE0\xB8\x81", false},
    };
    ConvertOptions two_threads;
    two_threads.second_thread = true;
    for (const Split& c : cases) {
        const std::string text = c.input.substr(0, c.input.find('\x1A'));
        ConvertNotes notes;
        const std::string output = ConvertFileBytesDirectly(c.input, notes, two_threads);
        EXPECT_TRUE(output == ExpectedFileBytes(text)) << c.what;
#ifdef _WIN32
        // Files are read there, never mapped: one thread does it all.
        EXPECT_EQ(notes.converted_alongside, 0u) << c.what;
#else
        EXPECT_EQ(notes.converted_alongside > 0, c.alongside) << c.what;
#endif
    }
    // Only when asked for.
    ConvertNotes notes;
    EXPECT_TRUE(ConvertFileBytesDirectly(body, notes) == ExpectedFileBytes(body));
    EXPECT_EQ(notes.converted_alongside, 0u);
}

} // namespace
} // namespace zererod::conversion
