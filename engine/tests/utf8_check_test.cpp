/*
 * Tests a UTF-8 check that takes text in pieces and reports the byte offset where the first
 * ill-formed sequence starts. Hand-written cases fix the expected offsets and are repeated at
 * every single and double cut. Short byte sequences and long random texts are instead compared
 * with a second decoder written here, which works from whole buffers and shares no code or state
 * with the check. A check is fed in order and then finished, since a character left open by the
 * last piece can only be judged once no more bytes can follow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/utf8_check.h"

namespace zererod::engine {
namespace {

// Where the text is first not UTF-8, fed in the pieces `cuts` marks.
std::optional<std::uint64_t> FirstInvalid(std::string_view text, const std::vector<std::size_t>& cuts = {})
{
    // One check takes all the pieces, so a character split by a cut has to be carried from one
    // Feed to the next.
    Utf8Check check;
    std::size_t at = 0;
    auto feed = [&](std::size_t to) {
        // An exact copy, so that a sanitizer sees any read past the piece.
        const std::vector<std::uint8_t> piece(text.begin() + static_cast<std::ptrdiff_t>(at),
                                              text.begin() + static_cast<std::ptrdiff_t>(to));
        check.Feed(piece.data(), piece.size());
        at = to;
    };
    // Cuts must be in ascending order and no greater than the text's size, or the iterator range
    // in the lambda would be reversed or run past the end. A repeated cut, or one at 0, feeds an
    // empty piece, which must not disturb the result.
    for (const std::size_t cut : cuts) {
        feed(cut);
    }
    feed(text.size());
    // Finish has to come before the offset is read: in "ok\xE0" nothing is wrong until the text
    // ends, and only then is 2 the answer.
    const bool valid = check.Finish();
    EXPECT_EQ(valid, !check.FirstInvalid().has_value());
    return check.FirstInvalid();
}

// The expected offset is that of the first byte of the bad sequence, not of the byte that breaks
// it: E0 B8 followed by "a" gives 0, although the third byte is at fault.
struct Case {
    const char* what;
    std::string_view text;
    std::optional<std::uint64_t> invalid; // none: valid
};

constexpr std::optional<std::uint64_t> kValid;

// Some literals are split in two because a hex escape takes every hex digit after it: "\x80cd"
// would be one escape. Offsets count bytes, so in the last case 7 letters, 3 bytes of Thai and 9
// letters put the FE at 19.
const Case kCases[] = {
    {"empty", "", kValid},
    {"ASCII, past the eight-byte steps", "<p>plain ASCII text, long enough for several steps</p>\n", kValid},
    {"Thai", "\xE0\xB8\x81\xE0\xB9\x9B \xE0\xB8\xA2\xC2\xA0", kValid},
    {"the first and last of each length", "\x00\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", kValid},
    {"the edges around surrogates", "\xED\x9F\xBF\xEE\x80\x80", kValid},
    {"a byte-order mark and U+FEFF are characters", "\xEF\xBB\xBF\xEF\xBB\xBF", kValid},
    {"a continuation byte alone", "ab\x80" "cd", 2},
    {"a continuation byte after a whole character", "\xC3\xA9\xBF", 2},
    {"C0 and C1 start only overlong forms", "a\xC0\x80", 1},
    {"C1", "\xC1\xBF", 0},
    {"an overlong three-byte form", "abc\xE0\x9F\xBF", 3},
    {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", 0},
    {"a high surrogate", "x\xED\xA0\x80", 1},
    {"a low surrogate", "\xED\xBF\xBF", 0},
    {"past U+10FFFF with F4", "\xF4\x90\x80\x80", 0},
    {"F5 and above start nothing", "\xF5\x80\x80\x80", 0},
    {"FF", "a\xFF", 1},
    {"ASCII where a continuation belongs", "\xE0\xB8" "a", 0},
    {"a new lead where a continuation belongs", "\xE0\xB8\xE0\xB8\x81", 0},
    {"the third byte of four", "\xF0\x90\x41\x80", 0},
    {"the fourth byte of four", "\xF0\x90\x80\x41", 0},
    {"cut off by the end after one byte", "ok\xE0", 2},
    {"cut off by the end after two", "ok\xE0\xB8", 2},
    {"cut off by the end after three", "ok\xF0\x90\x80", 2},
    {"single-byte Thai, as converted", "<p>\xA1\xD2\xC3</p>", 3},
    {"the classic output of yo yak and a no-break space is UTF-8", "\xC2\xA0", kValid},
    {"non-ASCII in the middle of an eight-byte step", "abcdefg\xE0\xB8\x81hijklmnop\xFE", 19},
};

TEST(Utf8CheckTest, FindsTheFirstIllFormedSequence)
{
    for (const Case& c : kCases) {
        EXPECT_EQ(FirstInvalid(c.text), c.invalid) << c.what;
    }
}

TEST(Utf8CheckTest, FindsTheSamePlaceWhereverTheTextIsCut)
{
    for (const Case& c : kCases) {
        const std::size_t n = c.text.size();
        for (std::size_t first = 0; first <= n; ++first) {
            EXPECT_EQ(FirstInvalid(c.text, {first}), c.invalid) << c.what << ", cut at " << first;
            // Starting at the first cut makes the two equal once, so an empty piece is also fed in
            // mid-character. The last case, 20 bytes long, gets 21 single cuts and 231 pairs.
            for (std::size_t second = first; second <= n; ++second) {
                EXPECT_EQ(FirstInvalid(c.text, {first, second}), c.invalid)
                    << c.what << ", cut at " << first << " and " << second;
            }
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t at = 1; at < n; ++at) {
            every_byte.push_back(at);
        }
        EXPECT_EQ(FirstInvalid(c.text, every_byte), c.invalid) << c.what << ", a byte at a time";
    }
}

// What UTF-8 allows, said the other way round from the check: decode by the
// bit patterns, then refuse what is overlong, a surrogate or past U+10FFFF.
// Where the first sequence that fails starts; none if all is well formed.
std::optional<std::uint64_t> FirstIllFormed(const std::vector<std::uint8_t>& bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t length = 0;
        std::uint32_t c = 0;
        if (b < 0x80) {
            length = 1, c = b;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, c = b & 0x07;
        } else {
            return i;
        }
        for (std::size_t k = 1; k < length; ++k) {
            // The bounds test comes first so that a sequence cut off by the end is never read
            // past; it counts as ill-formed from its lead byte.
            if (i + k >= bytes.size() || (bytes[i + k] & 0xC0) != 0x80) {
                return i;
            }
            c = (c << 6) | (bytes[i + k] & 0x3F);
        }
        // Indexed by length, the smallest code point that needs that many bytes. E0 9F BF decodes
        // to 0x7FF, below 0x800, so it is overlong; ED A0 80 gives 0xD800, a surrogate; F4 90 80
        // 80 gives 0x110000, past the last code point.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            return i;
        }
        i += length;
    }
    return std::nullopt;
}

bool WellFormed(const std::vector<std::uint8_t>& bytes)
{
    return !FirstIllFormed(bytes).has_value();
}

TEST(Utf8CheckTest, AgreesWithTheDefinitionOnEveryShortSequence)
{
    // Every sequence of up to three bytes, and four-byte ones from every
    // lead and second byte with the edges of the continuation range after.
    std::vector<std::vector<std::uint8_t>> texts;
    // Compares only the verdict, not the offset, with a new check for each sequence. It returns
    // false on a mismatch so that the loops stop at the first one instead of reporting up to
    // millions.
    auto check = [](const std::vector<std::uint8_t>& bytes) {
        Utf8Check utf8;
        utf8.Feed(bytes.data(), bytes.size());
        const bool valid = utf8.Finish();
        if (valid != WellFormed(bytes)) {
            ADD_FAILURE() << "disagree on " << std::hex << int(bytes[0]) << " " << int(bytes.size() > 1 ? bytes[1] : 0)
                          << " " << int(bytes.size() > 2 ? bytes[2] : 0) << " (" << bytes.size() << " bytes)";
            return false;
        }
        return true;
    };
    for (int a = 0; a < 256; ++a) {
        if (!check({std::uint8_t(a)})) {
            return;
        }
        for (int b = 0; b < 256; ++b) {
            if (!check({std::uint8_t(a), std::uint8_t(b)})) {
                return;
            }
            for (int c = 0; c < 256; ++c) {
                if (!check({std::uint8_t(a), std::uint8_t(b), std::uint8_t(c)})) {
                    return;
                }
            }
        }
    }
    // Leads below F0 are included too, so a complete three-byte character followed by one more
    // byte is covered. 3F, 7F and C0 lie outside the continuation range 80 to BF, whose two ends
    // are the other values.
    for (int a = 0xE0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            for (const int c : {0x3F, 0x80, 0xBF, 0xC0}) {
                for (const int d : {0x7F, 0x80, 0xBF, 0xC0}) {
                    if (!check({std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)})) {
                        return;
                    }
                }
            }
        }
    }
}

// Long texts take the check's faster paths: sixteen ASCII bytes at a step,
// and chunks of a few kilobytes split in two halves checked side by side,
// the second from the first character that starts in it.
TEST(Utf8CheckTest, AgreesWithTheDefinitionOnLongTextsInChunksOfAnySize)
{
    // The fixed seed repeats the same texts on each run with a given standard library, so a
    // reported round can be reproduced.
    std::mt19937 random(874);
    const std::vector<std::string> pieces = {
        "a", "<p class=\"x\">", "\n", "\xE0\xB8\x81", "\xE0\xB9\x9B", "\xC2\xA0", "\xF0\x9F\x98\x80",
        "\xEF\xBB\xBF", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF",
    };
    const std::vector<std::string> faults = {
        "\x80", "\xBF\xBF", "\xC0\xAF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8", "\xE0\xB8",
        "\xA1\xD2",
    };
    for (int round = 0; round < 300; ++round) {
        // Well-formed pieces, and in most texts one fault at any place.
        const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 20000)(random);
        // Rounds divisible by four stay well formed, 75 of the 300, so false alarms are caught as
        // well as misses.
        const bool faulty = round % 4 != 0;
        const std::size_t fault_at = std::uniform_int_distribution<std::size_t>(0, length)(random);
        std::string text;
        // Whole pieces are added, so the fault may land up to 12 bytes after fault_at, the longest
        // piece having 13. No piece starts with a continuation byte, so none can complete the
        // cut-off E0 B8 into a character.
        while (text.size() < fault_at) {
            text += pieces[random() % pieces.size()];
        }
        if (faulty) {
            text += faults[random() % faults.size()];
        }
        while (text.size() < length) {
            text += pieces[random() % pieces.size()];
        }
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        const std::size_t chunk = std::uniform_int_distribution<std::size_t>(1, 9000)(random);
        std::vector<std::size_t> cuts;
        for (std::size_t at = chunk; at < text.size(); at += chunk) {
            cuts.push_back(at);
        }
        // The expected offset is computed from the finished bytes, not taken from fault_at, which
        // the fault may overshoot.
        ASSERT_EQ(FirstInvalid(text, cuts), FirstIllFormed(bytes)) << "round " << round << ", chunks of " << chunk;
    }
}

} // namespace
} // namespace zererod::engine
