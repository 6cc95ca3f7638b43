#include <gtest/gtest.h>

#include <cstring>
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
    return "[" + middle + "]";
}

TEST(CharacterReferences, ConvertOrStayAsWritten)
{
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
    const std::string input("[&iexcl\0;][&#\0" "161;]", 19);
    const std::string expected("[&iexcl\0;][\xA1]", 13);
    EXPECT_EQ(Line(input), expected);
    EXPECT_EQ(Streamed(input), expected);
}

TEST(CharacterReferences, GetEntityNameReportsNameAndPosition)
{
    const std::string line = "x&frac14;y";
    EntityName name;
    std::size_t position = 1;
    ASSERT_EQ(GetEntityName(Bytes(line), line.size(), name, position), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.bytes), name.length), "frac14");
    EXPECT_EQ(name.bytes[name.length], 0);
    EXPECT_EQ(position, 9u);

    const std::string unterminated = "x&frac14";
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
    std::uint8_t byte = 0;
    EXPECT_EQ(ConvertNumericEntity(name, byte), 0);
    EXPECT_EQ(byte, 0x20);
    byte = 0;
    EXPECT_EQ(ConvertNamedEntity(name, byte), 0);
    EXPECT_EQ(byte, 0x20);
}

TEST(CharacterReferences, EveryTableRowConvertsToItsCodePoint)
{
    ASSERT_EQ(EntityTable.size(), 94u);
    for (std::size_t k = 0; k < EntityTable.size(); ++k) {
        const EntityRow& row = EntityTable[k];
        EXPECT_EQ(row.code, 161 + k) << row.name;
        const std::string reference = std::string("&") + row.name + ";";
        EXPECT_EQ(Line(reference), std::string(1, static_cast<char>(161 + k))) << row.name;
    }
}

} // namespace
} // namespace zererod::engine
