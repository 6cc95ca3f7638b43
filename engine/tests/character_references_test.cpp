/*
 * Tests how HTML character references become single bytes. Conversion cases go through both Line
 * and Streamed, which must give the same output; Streamed as called here passes the whole text in
 * one final call. Other tests call the helper functions directly, for what the output can't show:
 * where a position is left, what a return value means and what a failed lookup writes. The last
 * test holds the quick lookup to the plain one, so a rule changed in one must change in the other.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/character_references.h"
#include "engine/entity_table.h"
#include "engine/tests/convert_helpers.h"

namespace zererod::engine {
namespace {

using testing::Bytes;
using testing::Line;
using testing::Streamed;

struct Case {
    const char* input;
    std::string expected;
};

// Each reference stands inside text so that what it consumes shows.
std::string Around(const std::string& middle)
{
    // A reference that takes too much or too little shows as a lost `]` or a leftover `;`.
    return "[" + middle + "]";
}

TEST(CharacterReferences, ConvertOrStayAsWritten)
{
    // Numbers convert in two ranges, 3585 to 3678 and 161 to 254; the ends and the values just
    // outside them are tried. A Thai number becomes itself less 3424: 3585 gives 161, 0xA1. Digits
    // are read as decimal even after an `x`, so `&#xA1;` yields 1, which is in neither range, and
    // stays.
    const std::vector<Case> cases = {
        // numeric, Thai block
        {"&#3585;", "\xA1"},
        {"&#3678;", "\xFE"},
        {"&#3584;", "&#3584;"},
        {"&#3679;", "&#3679;"},
        {"&#3643;", "\xDB"},
        {"&#3676;", "\xFC"},
        // numeric, byte values
        {"&#161;", "\xA1"},
        {"&#254;", "\xFE"},
        {"&#160;", "&#160;"},
        {"&#255;", "&#255;"},
        {"&#0161;", "\xA1"},
        {"&#000161;", "\xA1"},    // a seven-byte name
        {"&#0000161;", "&#0000161;"}, // eight bytes: too long
        // anything before the digits is skipped, anything after ignored
        {"&#x161;", "\xA1"},
        {"&#X161;", "\xA1"},
        {"&#xA1;", "&#xA1;"},
        {"&#x0E01;", "&#x0E01;"},
        {"&#-161;", "\xA1"},
        {"&#+161;", "\xA1"},
        {"&# 161;", "\xA1"},
        {"&#a161;", "\xA1"},
        {"&#161abc;", "\xA1"},
        {"&#12a34;", "&#12a34;"},
        {"&#;", "&#;"},
        {"&#abc;", "&#abc;"},
        // named
        {"&iexcl;", "\xA1"},
        {"&Agrave;", "\xC0"},
        {"&agrave;", "\xE0"},
        {"&THORN;", "\xDE"},
        {"&thorn;", "\xFE"},
        {"&frac14;", "\xBC"},
        {"&IEXCL;", "&IEXCL;"},
        {"&Thorn;", "&Thorn;"},
        {"&amp;", "&amp;"},
        {"&lt;", "&lt;"},
        {"&nbsp;", "&nbsp;"},
        {"&yuml;", "&yuml;"},
        {"&;", "&;"},
        {"&toolongname;", "&toolongname;"},
        // unterminated, or cut by the end of the line
        {"&iexcl", "&iexcl"},
        {"&iexcl\n;", "&iexcl\n;"},
        {"&#35\n85;", "&#35\n85;"},
        // an `&` inside a failed reference gets its own chance
        {"&&#3585;", "&\xA1"},
        {"&a&iexcl;", "&a\xA1"},
        {"&#3585;&#3586;", "\xA1\xA2"},
        // inside tags and attribute values too
        {"<meta name=\"x\" content=\"&eacute;\">", "<meta name=\"x\" content=\"\xE9\">"},
    };
    for (const Case& c : cases) {
        const std::string input = Around(c.input);
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Line(input), Around(c.expected));
        EXPECT_EQ(Streamed(input), Around(c.expected));
    }
}

TEST(CharacterReferences, NulInsideNameIsPartOfIt)
{
    // The explicit length keeps the bytes after the first NUL, where a plain literal would end.
    // The literal is split before `161` because `\0161` would be read as the octal escape `\016`
    // and a `1`.
    const std::string input("[&iexcl\0;][&#\0" "161;]", 19);
    const std::string expected("[&iexcl\0;][\xA1]", 13);
    EXPECT_EQ(Line(input), expected);
    EXPECT_EQ(Streamed(input), expected);
}

TEST(CharacterReferences, GetEntityNameReportsNameAndPosition)
{
    const std::string line = "x&frac14;y";
    EntityName name;
    // Starts on the `&`. Success is 0 and leaves the position just past the `;`, which stands at
    // 8, so it becomes 9.
    std::size_t position = 1;
    ASSERT_EQ(GetEntityName(Bytes(line), line.size(), name, position), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.bytes), name.length), "frac14");
    EXPECT_EQ(name.bytes[name.length], 0);
    EXPECT_EQ(position, 9u);

    const std::string unterminated = "x&frac14";
    // A missing `;` returns 1 and leaves the position on the `&`; the length, still 6 from the
    // call before, must go back to 0.
    position = 1;
    EXPECT_EQ(GetEntityName(Bytes(unterminated), unterminated.size(), name, position), 1);
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(name.length, 0u);
}

TEST(CharacterReferences, GetNumberSkipsToTheFirstRunOfDigits)
{
    struct NumberCase {
        const char* name;
        long value;
        std::size_t index_after;
    };
    // The index stops after the first run of digits: `#x12a34` gives 12 and stops at 4, on the
    // second `a`-side byte. With no digit it runs to the end of the name, and the value is -1.
    const NumberCase cases[] = {
        {"#3585", 3585, 5}, {"#x12a34", 12, 4}, {"#", -1, 1}, {"#abc", -1, 4}, {"#000161", 161, 7},
    };
    for (const NumberCase& c : cases) {
        EntityName name;
        name.length = std::char_traits<char>::length(c.name);
        std::memcpy(name.bytes, c.name, name.length);
        std::size_t index = 1;
        EXPECT_EQ(GetNumber(index, name), c.value) << c.name;
        EXPECT_EQ(index, c.index_after) << c.name;
    }
}

TEST(CharacterReferences, FailedLookupsSetTheByteToBlank)
{
    EntityName name;
    name.length = 3;
    std::memcpy(name.bytes, "amp", 3);
    // Set to 0 before each of the two calls, so that a blank found afterwards was written by that
    // call.
    std::uint8_t byte = 0;
    EXPECT_EQ(ConvertNumericEntity(name, byte), 0);
    EXPECT_EQ(byte, 0x20);
    byte = 0;
    EXPECT_EQ(ConvertNamedEntity(name, byte), 0);
    EXPECT_EQ(byte, 0x20);
}

TEST(CharacterReferences, EveryTableRowConvertsToItsCodePoint)
{
    // One row for each byte from 161 to 254, in order: a row added, dropped or moved fails here.
    ASSERT_EQ(EntityTable.size(), 94u);
    for (std::size_t k = 0; k < EntityTable.size(); ++k) {
        const EntityRow& row = EntityTable[k];
        EXPECT_EQ(row.code, 161 + k) << row.name;
        const std::string reference = std::string("&") + row.name + ";";
        EXPECT_EQ(Line(reference), std::string(1, static_cast<char>(161 + k))) << row.name;
    }
}

// The streaming converter reads names a word at a time and looks them up by
// hash; it must agree with the plain walk on every name and on every way a
// name can fail, wherever the line ends.
TEST(CharacterReferences, QuickLookupAgreesWithThePlainOne)
{
    // The upper-case form of a row's name may be a name itself, as `agrave` gives `Agrave`, or
    // none, as `thorn` gives `Thorn`; both lookups must tell these apart.
    std::vector<std::string> names;
    for (const EntityRow& row : EntityTable) {
        names.push_back(row.name);
        std::string upper = row.name;
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        names.push_back(upper);
        names.push_back(std::string(row.name) + "x");
        names.push_back(std::string(row.name).substr(1));
    }
    for (const char* name : {"", "#", "#161", "#3585", "#x161", "#0000161", "#000161", "amp", "nbsp", "yuml",
                             "frac14", "iexclx", "ie\ncl", "#\n161", "#161\n", "&iexcl", "a;b", "#;"}) {
        names.push_back(name);
    }
    names.push_back(std::string("iex\0cl", 6));
    std::mt19937 rng(3);
    const std::string alphabet = std::string("#;&\n\0ab1", 9) + "\xE0\xFF";
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        // Lengths run from 0 to 9, to either side of the seven bytes a name may have.
        for (std::size_t n = rng() % 10; n > 0; --n) {
            name += alphabet[rng() % alphabet.size()];
        }
        names.push_back(name);
    }
    for (const std::string& name : names) {
        // With the `;`, then with plenty after it, then with the line ending
        // at every byte of the reference.
        const std::string full = "&" + name + ";" + std::string(12, 'z');
        // The buffer still holds the bytes past `length`, so a lookup that heeded them would show:
        // for `iexcl` and length 6 the `;` is the very next byte, and both must fail.
        for (std::size_t length = 1; length <= full.size(); ++length) {
            std::size_t plain_position = 0;
            std::size_t quick_position = 0;
            std::uint8_t plain_byte = 0;
            std::uint8_t quick_byte = 0;
            const int plain = ConvertReference(Bytes(full), length, plain_position, plain_byte);
            const int quick = ConvertReferenceQuickly(Bytes(full), length, quick_position, quick_byte);
            ASSERT_EQ(quick, plain) << ::testing::PrintToString(name) << ", line length " << length;
            ASSERT_EQ(quick_position, plain_position) << ::testing::PrintToString(name);
            // 1 is success here, unlike GetEntityName's 0. After a failure only the result and the
            // position must agree.
            if (plain == 1) {
                ASSERT_EQ(quick_byte, plain_byte) << ::testing::PrintToString(name);
            }
        }
        EntityName entity;
        entity.length = std::min(name.size(), EntityName::kMaxLength);
        std::memcpy(entity.bytes, name.data(), entity.length);
        std::uint8_t plain_byte = 0;
        std::uint8_t quick_byte = 0;
        EXPECT_EQ(LookUpNamedEntity(entity, quick_byte), ConvertNamedEntity(entity, plain_byte)) << name;
        EXPECT_EQ(quick_byte, plain_byte) << name;
    }
}

} // namespace
} // namespace zererod::engine
