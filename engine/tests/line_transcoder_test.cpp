/*
 * Tests what becomes of UTF-8 sequences, stray bytes and the charset declaration when text is
 * turned into single-byte Thai. Each input goes through both Line and Streamed, which must give
 * the same expected bytes. The first test covers every mapped character from a table; the others
 * cover the edges: sequences that are copied, cut short or broken, and tags that nearly match the
 * declaration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tests/convert_helpers.h"

namespace zererod::engine {
namespace {

using testing::Line;
using testing::Streamed;

// Writes one to three bytes, so `c` must be below 0x10000; the highest code point in the table is
// 0x2026. For 0x0E01 the top four bits give E0, the middle six (0x38) give B8 and the low six give
// 81.
std::string Utf8(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Python's cp874 codec, `chr(c).encode('cp874')`, for every character the
// converter must map: the Thai block, the eight punctuation marks and the
// no-break space.
struct Conformance {
    char32_t code_point;
    unsigned char byte;
};
// In the Thai rows the byte is the code point less 0x0D60: 0x0E01 gives 0xA1 and 0x0E5B gives
// 0xFB. The rows skip 0x0E3B to 0x0E3E, which the codec leaves unassigned. The euro sign has no
// row because the converter copies it unchanged, as a case further down shows.
const Conformance kCp874[] = {
    {0x0E01, 0xA1}, {0x0E02, 0xA2}, {0x0E03, 0xA3}, {0x0E04, 0xA4}, {0x0E05, 0xA5}, {0x0E06, 0xA6},
    {0x0E07, 0xA7}, {0x0E08, 0xA8}, {0x0E09, 0xA9}, {0x0E0A, 0xAA}, {0x0E0B, 0xAB}, {0x0E0C, 0xAC},
    {0x0E0D, 0xAD}, {0x0E0E, 0xAE}, {0x0E0F, 0xAF}, {0x0E10, 0xB0}, {0x0E11, 0xB1}, {0x0E12, 0xB2},
    {0x0E13, 0xB3}, {0x0E14, 0xB4}, {0x0E15, 0xB5}, {0x0E16, 0xB6}, {0x0E17, 0xB7}, {0x0E18, 0xB8},
    {0x0E19, 0xB9}, {0x0E1A, 0xBA}, {0x0E1B, 0xBB}, {0x0E1C, 0xBC}, {0x0E1D, 0xBD}, {0x0E1E, 0xBE},
    {0x0E1F, 0xBF}, {0x0E20, 0xC0}, {0x0E21, 0xC1}, {0x0E22, 0xC2}, {0x0E23, 0xC3}, {0x0E24, 0xC4},
    {0x0E25, 0xC5}, {0x0E26, 0xC6}, {0x0E27, 0xC7}, {0x0E28, 0xC8}, {0x0E29, 0xC9}, {0x0E2A, 0xCA},
    {0x0E2B, 0xCB}, {0x0E2C, 0xCC}, {0x0E2D, 0xCD}, {0x0E2E, 0xCE}, {0x0E2F, 0xCF}, {0x0E30, 0xD0},
    {0x0E31, 0xD1}, {0x0E32, 0xD2}, {0x0E33, 0xD3}, {0x0E34, 0xD4}, {0x0E35, 0xD5}, {0x0E36, 0xD6},
    {0x0E37, 0xD7}, {0x0E38, 0xD8}, {0x0E39, 0xD9}, {0x0E3A, 0xDA}, {0x0E3F, 0xDF}, {0x0E40, 0xE0},
    {0x0E41, 0xE1}, {0x0E42, 0xE2}, {0x0E43, 0xE3}, {0x0E44, 0xE4}, {0x0E45, 0xE5}, {0x0E46, 0xE6},
    {0x0E47, 0xE7}, {0x0E48, 0xE8}, {0x0E49, 0xE9}, {0x0E4A, 0xEA}, {0x0E4B, 0xEB}, {0x0E4C, 0xEC},
    {0x0E4D, 0xED}, {0x0E4E, 0xEE}, {0x0E4F, 0xEF}, {0x0E50, 0xF0}, {0x0E51, 0xF1}, {0x0E52, 0xF2},
    {0x0E53, 0xF3}, {0x0E54, 0xF4}, {0x0E55, 0xF5}, {0x0E56, 0xF6}, {0x0E57, 0xF7}, {0x0E58, 0xF8},
    {0x0E59, 0xF9}, {0x0E5A, 0xFA}, {0x0E5B, 0xFB}, {0x2026, 0x85}, {0x2018, 0x91}, {0x2019, 0x92},
    {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x00A0, 0xA0},
};

TEST(LineTranscoder, MatchesPythonCp874ForEveryMappedCharacter)
{
    // 58 Thai rows before the gap and 29 after it, eight punctuation marks and the no-break space.
    ASSERT_EQ(std::size(kCp874), 96u);
    for (const Conformance& c : kCp874) {
        const std::string expected(1, static_cast<char>(c.byte));
        const std::string in = Utf8(c.code_point);
        EXPECT_EQ(Line(in), expected) << std::hex << static_cast<unsigned>(c.code_point);
        EXPECT_EQ(Streamed(in), expected) << std::hex << static_cast<unsigned>(c.code_point);
    }
}

// The input is a std::string, not a pointer, so that a case can hold a NUL byte; such a case must
// give its length.
struct Case {
    std::string input;
    std::string expected;
};

TEST(LineTranscoder, SequencesConvertedOrCopied)
{
    // U+0080 and U+009F become the bytes 80 and 9F, but U+0085 and U+0091 are copied: the bytes 85
    // and 91 already stand for the ellipsis and a quotation mark. The private-use cases give bytes
    // the Thai block leaves free: U+F8C1 gives DB and U+F8C7 gives FE, while U+F8C0 and U+F8C8,
    // just outside, are copied. In C2 C2 80 the first C2 fails and is copied alone, then C2 80
    // converts to 80, so the output is C2 80.
    const std::vector<Case> cases = {
        {"\xE0\xB8\x81", "\xA1"},
        {"\xE0\xB9\x9B", "\xFB"},
        {"\xE0\xB8\xBF", "\xDF"},
        {"\xE0\xB8\x80", "\xE0\xB8\x80"},
        {"\xE0\xB8\xBB", "\xE0\xB8\xBB"},
        {"\xE0\xB8\xBE", "\xE0\xB8\xBE"},
        {"\xE0\xB9\x9C", "\xE0\xB9\x9C"},
        {"\xE0\xB9\xBF", "\xE0\xB9\xBF"},
        {"\xC2\xA0", "\xA0"},
        {"\xC2\x80", "\x80"},
        {"\xC2\x9F", "\x9F"},
        {"\xC2\x85", "\xC2\x85"},
        {"\xC2\x91", "\xC2\x91"},
        {"\xC2\xA9", "\xC2\xA9"},
        {"\xE2\x80\xA6", "\x85"},
        {"\xE2\x80\xA0", "\xE2\x80\xA0"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xEF\xA3\x80", "\xEF\xA3\x80"},
        {"\xEF\xA3\x81", "\xDB"},
        {"\xEF\xA3\x84", "\xDE"},
        {"\xEF\xA3\x85", "\xFC"},
        {"\xEF\xA3\x87", "\xFE"},
        {"\xEF\xA3\x88", "\xEF\xA3\x88"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // an emoji is not examined
        // only the lead byte is consumed when a sequence fails
        {"\xC2\xC2\x80", "\xC2\x80"},
        {"\xE0\xE0\xB8\x81", "\xE0\xA1"},
        // cut off by the end of the line
        {"ab\xE0", "ab\xE0"},
        {"ab\xE0\xB8", "ab\xE0\xB8"},
        {"ab\xC2", "ab\xC2"},
        {"\xE0\xB8\n\x81", "\xE0\xB8\n\x81"},
        // bytes no rule takes
        {"\xFF\x01\x7F", "\xFF\x01\x7F"},
        {std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
        {"\n", "\n"},
        // single-byte Thai that happens to look like UTF-8
        {"\xE0\xB8\xA1", "\xC1"},
        {"<p class=\"x\">a &amp; b</p>\n", "<p class=\"x\">a &amp; b</p>\n"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the unprintable bytes, which would make the trace unreadable.
        SCOPED_TRACE(::testing::PrintToString(c.input));
        EXPECT_EQ(Line(c.input), c.expected);
        EXPECT_EQ(Streamed(c.input), c.expected);
    }
}

TEST(LineTranscoder, CharsetDeclarationDroppedOnlyWhenExact)
{
    const std::string decl = "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">";
    // The declaration goes in two spellings, the lower-case one and the one with `META`,
    // `Content-Type` and `UTF-8`; another mix of case, a missing space or a closing ` />` keeps
    // it. Only the tag is removed, so its line feed stays and the text on either side is still
    // converted. A missing `>` is forgiven at the end of the input, but not before a line feed.
    const std::vector<Case> cases = {
        {"a" + decl + "b\n", "ab\n"},
        {decl + decl + "\n", "\n"},
        {"\xE0\xB8\x81" + decl + "&#3585;\n", "\xA1\xA1\n"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n", "\n"},
        // these stay
        {"<Meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">\n",
         "<Meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">\n"},
        {"<mETA http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">",
         "<mETA http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"},
        {"<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"},
        {"<meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\">",
         "<meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\">"},
        {"<meta http-equiv=\"content-type\" content=\"text/html; charset=windows-874\">",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=windows-874\">"},
        {"<meta name=\"keywords\" content=\"x\">", "<meta name=\"keywords\" content=\"x\">"},
        {"<metadata>", "<metadata>"},
        {"<meta", "<meta"},
        // split over two lines: the tag text runs to the line feed
        {"<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"\n>",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"\n>"},
        // the last line of the input may end where the `>` would stand
        {"x<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"", "x"},
        // a long tag that is not the declaration goes through the rules
        {"<meta content=\"" + std::string(2000, 'a') + "&#3585;\">",
         "<meta content=\"" + std::string(2000, 'a') + "\xA1\">"},
    };
    for (const Case& c : cases) {
        // Cut to 80 bytes because one input holds a run of 2000 letters.
        SCOPED_TRACE(c.input.substr(0, 80));
        EXPECT_EQ(Line(c.input), c.expected);
        EXPECT_EQ(Streamed(c.input), c.expected);
    }
}

} // namespace
} // namespace zererod::engine
