#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/tests/convert_helpers.h"
#include "tests/support/levels.h"

namespace zererod::engine {
namespace {

using testing::Reference;
using testing::Streamed;
using testing::StreamedAt;
using testing::StreamedCrLfAt;
using testing::WithCrLf;

class StreamTranscoderAt : public testing::AtEachLevel {};
ZRD_TEST_AT_EACH_LEVEL(StreamTranscoderAt);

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

// Broken and unconverted UTF-8 at length: well-formed sequences of every
// length among stray bytes, across the vector steps and their ends.
std::string BrokenText()
{
    static const std::vector<std::string> pieces = {
        "\xE0", "\xE0\xB8", "\xC2", "\xE2\x80", "\xB8", "\x81", "\xFF", "\xC2\xA9", "\xE0\xB8\x81",
        "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xDF\xBF", "\xC1\xBF", "\n", "a", "&#3585;", "<"};
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    while (text.size() < 30000) {
        text += pieces[pick(rng)];
    }
    return text;
}

std::vector<std::string> Corpus()
{
    std::vector<std::string> corpus = {"", "a", "&", "\xE0", AwkwardText(), BrokenText()};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        corpus.push_back(RandomText(seed, 400));
    }
    return corpus;
}

TEST(StreamTranscoder, WholeInputMatchesTheReference)
{
    for (const std::string& text : Corpus()) {
        EXPECT_EQ(Streamed(text), Reference(text));
    }
}

TEST_P(StreamTranscoderAt, WholeInputMatchesTheReference)
{
    const ScanLevel level = Level();
    for (const std::string& text : Corpus()) {
        EXPECT_EQ(StreamedAt(level, text, text.size() + 1), Reference(text));
    }
}

TEST_P(StreamTranscoderAt, EverySplitSizeGivesTheSameBytes)
{
    const ScanLevel level = Level();
    for (const std::string& text : Corpus()) {
        const std::string expected = Reference(text);
        for (std::size_t chunk : {1, 2, 3, 7, 64, 67, 68, 4096}) {
            EXPECT_EQ(StreamedAt(level, text, chunk), expected) << "chunk " << chunk << ", " << LevelName(level);
        }
    }
}

TEST_P(StreamTranscoderAt, LinesOfEveryLengthAcrossEveryChunkBoundary)
{
    const ScanLevel level = Level();
    // A Thai letter, a reference and a declaration after lines of every
    // length up to past the lookahead, so each boundary falls inside each.
    std::string text;
    for (std::size_t length = 0; length <= 140; ++length) {
        text += std::string(length, 'x') + "\xE0\xB8\x81&#3585;" + kDeclaration + "\n";
    }
    const std::string expected = Reference(text);
    for (std::size_t chunk = 1; chunk <= 150; ++chunk) {
        ASSERT_EQ(StreamedAt(level, text, chunk), expected) << "chunk " << chunk << ", " << LevelName(level);
    }
}

// The vector paths take 16 to 64 bytes a step and carry a sequence that runs
// past a step into the next one; every unit, alone and next to every other,
// at every lane of the first two steps and around the later step borders.
TEST_P(StreamTranscoderAt, EveryUnitAtEveryLaneOfTheVectorSteps)
{
    const ScanLevel level = Level();
    const std::vector<std::string> units = {
        "\xE0\xB8\x81", "\xE0\xB9\x9B", "\xE0\xB8\xBF", "\xE2\x80\xA6", "\xE2\x80\x94", "\xC2\xA0",
        "\xC2\x80", "\xEF\xA3\x81", "\xEF\xA3\x87",
        // lead bytes that start nothing here
        "\xE0\xB8\x41", "\xE0\xB8", "\xE0\xB9\xBF", "\xE0\xBA\x81", "\xC2\x41", "\xC2\x85", "\xE2\x80\x41",
        "\xE2\x81\xA6", "\xEF\xA3\x80", "\xEF\xA3\xC1", "\xE0", "\xFF", "\x80", "\xB8\x81",
        // the other rules, and what only looks like them
        "&#3585;", "&iexcl;", "&nbsp;", "&", "&#3585", "<", "<m", "<Meta", kDeclaration, "\n", std::string(1, '\0'),
    };
    std::vector<std::size_t> offsets;
    for (std::size_t offset = 0; offset <= 140; ++offset) {
        offsets.push_back(offset);
    }
    std::string text;
    for (const std::size_t offset : offsets) {
        for (const std::string& unit : units) {
            // Ordinary bytes first, so the vector steps start at the text's
            // start and the unit lands in lane `offset`.
            const std::string alone = std::string(offset, 'x') + unit + std::string(80, 'y');
            const std::string expected = Reference(alone);
            ASSERT_EQ(StreamedAt(level, alone, alone.size() + 1), expected)
                << LevelName(level) << ", offset " << offset << ", unit " << ::testing::PrintToString(unit);
        }
    }
    for (const std::size_t offset : {0, 1, 2, 13, 14, 15, 16, 30, 31, 32, 33, 61, 62, 63, 64, 65, 127, 128}) {
        for (const std::string& first : units) {
            for (const std::string& second : units) {
                text = std::string(offset, 'x') + first + second + first + std::string(80, 'y');
                const std::string expected = Reference(text);
                ASSERT_EQ(StreamedAt(level, text, text.size() + 1), expected)
                    << LevelName(level) << ", offset " << offset << ", units " << ::testing::PrintToString(first)
                    << " " << ::testing::PrintToString(second);
            }
        }
    }
}

// Every lead byte the rules know, before every pair of following bytes, in
// one long text whose pieces fall at every phase of the vector steps.
TEST_P(StreamTranscoderAt, EveryThreeByteCombinationAfterEachLeadByte)
{
    const ScanLevel level = Level();
    std::string text;
    std::size_t piece = 0;
    for (const int lead : {0xC2, 0xE0, 0xE2, 0xEF}) {
        for (int second = 0; second < 256; ++second) {
            for (int third = 0; third < 256; ++third) {
                text += static_cast<char>(lead);
                text += static_cast<char>(second);
                text += static_cast<char>(third);
                text += std::string(piece++ % 4, 'a');
            }
        }
    }
    const std::string expected = Reference(text);
    EXPECT_EQ(StreamedAt(level, text, text.size() + 1), expected) << LevelName(level);
    EXPECT_EQ(StreamedAt(level, text, 65536 + 3), expected) << LevelName(level);
}

// Long runs of Thai letters broken at random, so that the kernels' full
// steps, carried letters and early stops all happen many times.
TEST_P(StreamTranscoderAt, LongThaiRunsMatchTheReference)
{
    const ScanLevel level = Level();
    const std::vector<std::string> pieces = {
        "\xE0\xB8\x81", "\xE0\xB8\xAA", "\xE0\xB9\x80", "\xE0\xB9\x88", "\xE0\xB8\xB2", " ", "\n",
        "\xE2\x80\x9C", "\xC2\xA0", "&nbsp;", "<b>", "\xE0\xB8", "\xE0\xB9\x9C",
    };
    std::mt19937 rng(7);
    std::discrete_distribution<std::size_t> pick({60, 40, 30, 30, 30, 4, 1, 1, 1, 1, 1, 1, 1});
    std::string text;
    while (text.size() < 200000) {
        text += pieces[pick(rng)];
    }
    const std::string expected = Reference(text);
    for (std::size_t chunk : {100, 4096, 1 << 20}) {
        EXPECT_EQ(StreamedAt(level, text, chunk), expected) << LevelName(level) << ", chunk " << chunk;
    }
}

// Written with CR LF line ends, the output is the plain one with each line
// feed expanded, wherever the line feeds fall: alone and in runs at every
// lane, beside every unit the vector paths hand on, amid Thai letters.
TEST_P(StreamTranscoderAt, CrLfOutputIsThePlainOutputWithEachLineFeedExpanded)
{
    const ScanLevel level = Level();
    std::vector<std::string> texts = Corpus();
    texts.push_back(std::string(1000, '\n'));
    const std::vector<std::string> units = {"\xE0\xB8\x81", "\xE2\x80\xA6", "\xC2\xA0", "\xFF", "&#3585;",
                                            "&#10;", "&", "<", kDeclaration, "\n", "\n\n\n"};
    for (std::size_t offset = 0; offset <= 140; ++offset) {
        for (const std::string& unit : units) {
            texts.push_back(std::string(offset, 'x') + "\n" + unit + "\n" + unit + std::string(offset % 7, '\n') +
                            std::string(80, 'y') + "\n");
        }
    }
    const std::vector<std::string> pieces = {"\xE0\xB8\x81", "\xE0\xB9\x80", "\n", " ", "\xE2\x80\x9C", "\xC2\xA0", "&nbsp;"};
    std::mt19937 rng(11);
    std::discrete_distribution<std::size_t> pick({40, 30, 10, 5, 2, 2, 1});
    std::string mixed;
    while (mixed.size() < 100000) {
        mixed += pieces[pick(rng)];
    }
    texts.push_back(mixed);
    for (const std::string& text : texts) {
        const std::string expected = WithCrLf(Reference(text));
        for (std::size_t chunk : {std::size_t{1}, std::size_t{67}, std::size_t{4096}, text.size() + 1}) {
            if (chunk == 1 && text.size() > 1000) {
                continue; // one byte at a time is covered by the short texts
            }
            ASSERT_EQ(StreamedCrLfAt(level, text, chunk), expected)
                << LevelName(level) << ", chunk " << chunk << ", text " << ::testing::PrintToString(text.substr(0, 200));
        }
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

TEST_P(StreamTranscoderAt, CountingDoesNotChangeTheOutput)
{
    const ScanLevel level = Level();
    for (const std::string& text : Corpus()) {
        TranscodeStats stats;
        EXPECT_EQ(StreamedAt(level, text, 64, &stats), Reference(text)) << LevelName(level);
    }
}

TEST_P(StreamTranscoderAt, CountsAsThePortableLevelDoes)
{
    const ScanLevel level = Level();
    std::vector<std::string> texts = Corpus();
    texts.push_back(std::string(300, '\n') + "\xE0\xB8\x81\xC2\xA9" + std::string(200, 'a') + "\n\xE0");
    for (const std::string& text : texts) {
        // Written as CR LF or not, the counts and positions are those of the input.
        for (const bool crlf : {false, true}) {
        for (std::size_t chunk : {7, 67, 4096}) {
            TranscodeStats expected;
            StreamedAt(ScanLevel::kPortable, text, chunk, &expected);
            TranscodeStats stats;
            if (crlf) {
                StreamedCrLfAt(level, text, chunk, &stats);
            } else {
                StreamedAt(level, text, chunk, &stats);
            }
            SCOPED_TRACE(std::string(LevelName(level)) + ", chunk " + std::to_string(chunk) + (crlf ? ", CR LF" : ""));
            EXPECT_EQ(stats.characters, expected.characters);
            EXPECT_EQ(stats.references, expected.references);
            EXPECT_EQ(stats.declarations, expected.declarations);
            EXPECT_EQ(stats.unconverted, expected.unconverted);
            EXPECT_EQ(stats.invalid, expected.invalid);
            EXPECT_EQ(stats.offset, expected.offset);
            EXPECT_EQ(stats.line, expected.line);
            EXPECT_EQ(stats.line_start, expected.line_start);
            ASSERT_EQ(stats.first_unconverted.size(), expected.first_unconverted.size());
            for (std::size_t i = 0; i < stats.first_unconverted.size(); ++i) {
                EXPECT_EQ(stats.first_unconverted[i].line, expected.first_unconverted[i].line);
                EXPECT_EQ(stats.first_unconverted[i].column, expected.first_unconverted[i].column);
            }
        }
        }
    }
}

} // namespace
} // namespace zererod::engine
