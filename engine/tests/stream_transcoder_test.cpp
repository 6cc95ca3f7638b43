#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/tests/convert_helpers.h"

namespace zererod::engine {
namespace {

using testing::Reference;
using testing::Streamed;

const std::string kDeclaration = "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">";

// Text whose every byte sits near something a rule looks at.
std::string AwkwardText()
{
    std::string s;
    s += "<html><head>" + kDeclaration + "<title>\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A</title>\n";
    s += "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\"><metadata>\n";
    s += "&#3585;&iexcl;&&#3586;&amp;&#x161;&toolong;&#0000161;&#3584;&thorn;&;&iexcl\n";
    s += "\xE2\x80\x9C\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5\xE2\x80\x9D \xE2\x80\xA6 \xC2\xA0\xC2\xA9\xE2\x82\xAC\n";
    s += "\xC2\xC2\x80\xE0\xE0\xB8\x81\xEF\xA3\x81\xEF\xA3\x87\xEF\xA3\x80\xF0\x9F\x98\x80\xFF\xE0\xB8\n";
    s += std::string("\0\0<\0&\0", 6) + "\n\n";
    s += "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"\n>";
    s += "<p>" + std::string(300, 'a') + "&eacute;</p>";
    s += "x<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"";
    return s;
}

// Random text drawn from the bytes and pieces the rules care about.
std::string RandomText(unsigned seed, std::size_t pieces)
{
    static const std::vector<std::string> alphabet = {
        "a", " ", "\n", "&", ";", "#", "1", "6", "3585", "<", ">", "meta", "META", "iexcl",
        "\xE0", "\xB8", "\xB9", "\x81", "\xC2", "\xA0", "\xE2", "\x80", "\xA6", "\xEF", "\xA3",
        "\xE0\xB8\x81", "\xE0\xB9\x80", std::string(1, '\0'), kDeclaration, kDeclaration.substr(0, 60),
    };
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (std::size_t i = 0; i < pieces; ++i) {
        s += alphabet[pick(rng)];
    }
    return s;
}

std::vector<std::string> Corpus()
{
    std::vector<std::string> corpus = {"", "a", "&", "\xE0", AwkwardText()};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        corpus.push_back(RandomText(seed, 400));
    }
    return corpus;
}

TEST(StreamTranscoder, WholeInputMatchesTheReference)
{
    for (const std::string& text : Corpus()) {
        const std::string expected = Reference(text);
        EXPECT_EQ(Streamed(text), expected);
        EXPECT_EQ(Streamed(text, text.size() + 1, ConvertBytesPortable), expected);
    }
}

TEST(StreamTranscoder, EverySplitSizeGivesTheSameBytes)
{
    for (const std::string& text : Corpus()) {
        const std::string expected = Reference(text);
        for (std::size_t chunk : {1, 2, 3, 7, 64, 67, 68, 4096}) {
            EXPECT_EQ(Streamed(text, chunk), expected) << "chunk " << chunk;
            EXPECT_EQ(Streamed(text, chunk, ConvertBytesPortable), expected) << "chunk " << chunk;
        }
    }
}

TEST(StreamTranscoder, LinesOfEveryLengthAcrossEveryChunkBoundary)
{
    // A Thai letter, a reference and a declaration after lines of every
    // length up to past the lookahead, so each boundary falls inside each.
    std::string text;
    for (std::size_t length = 0; length <= 140; ++length) {
        text += std::string(length, 'x') + "\xE0\xB8\x81&#3585;" + kDeclaration + "\n";
    }
    const std::string expected = Reference(text);
    for (std::size_t chunk = 1; chunk <= 150; ++chunk) {
        ASSERT_EQ(Streamed(text, chunk), expected) << "chunk " << chunk;
    }
}

TEST(StreamTranscoder, UnfinishedInputKeepsOnlyTheLookaheadBack)
{
    const std::string text(1000, 'a');
    VectorSink sink;
    const std::size_t used = ConvertBytes(testing::Bytes(text), text.size(), false, sink);
    EXPECT_EQ(used, text.size() - kMaxLookahead);
    EXPECT_EQ(ConvertBytes(testing::Bytes(text), 10, false, sink), 0u);
}

TEST(StreamTranscoder, StatsCountWhatWasDoneWhereverTheInputIsSplit)
{
    const std::string text = "\xE0\xB8\x81\xE0\xB8\x82&#3585;&iexcl;\n" + kDeclaration +
                             "\n  \xE2\x82\xAC x\xF0\x9F\x98\x80\n\xFF\xC2\xA9";
    for (std::size_t chunk : {1, 5, 1000}) {
        TranscodeStats stats;
        Streamed(text, chunk, ConvertBytes, &stats);
        EXPECT_EQ(stats.characters, 2u);
        EXPECT_EQ(stats.references, 2u);
        EXPECT_EQ(stats.declarations, 1u);
        EXPECT_EQ(stats.unconverted, 3u);
        EXPECT_EQ(stats.invalid, 1u);
        ASSERT_EQ(stats.first_unconverted.size(), 3u);
        EXPECT_EQ(stats.first_unconverted[0].line, 3u);
        EXPECT_EQ(stats.first_unconverted[0].column, 3u);
        EXPECT_EQ(stats.first_unconverted[1].line, 3u);
        EXPECT_EQ(stats.first_unconverted[1].column, 8u);
        EXPECT_EQ(stats.first_unconverted[2].line, 4u);
        EXPECT_EQ(stats.first_unconverted[2].column, 2u);
    }
}

TEST(StreamTranscoder, CountingDoesNotChangeTheOutput)
{
    for (const std::string& text : Corpus()) {
        TranscodeStats stats;
        EXPECT_EQ(Streamed(text, 64, ConvertBytes, &stats), Reference(text));
    }
}

} // namespace
} // namespace zererod::engine
