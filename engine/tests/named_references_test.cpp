#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/named_reference_table.h"
#include "engine/named_references.h"

namespace zererod::engine {
namespace {

struct MatchCase {
    std::string_view text; // the bytes after the `&`
    std::size_t taken;
    std::uint32_t first;
    std::uint32_t second;
};

void ExpectMatches(const MatchCase& c, bool in_attribute)
{
    NamedReference reference;
    const std::size_t taken =
        in_attribute ? MatchNamedReferenceInAttribute(c.text, reference) : MatchNamedReference(c.text, reference);
    EXPECT_EQ(taken, c.taken) << c.text;
    EXPECT_EQ(reference.first, c.first) << c.text;
    EXPECT_EQ(reference.second, c.second) << c.text;
}

TEST(NamedReferences, MatchTheLongestNameAsBrowsersDo)
{
    const MatchCase cases[] = {
        // Names with their `;`, of one code point and of two; the longest
        // name, and the highest code point, past the Basic Multilingual Plane.
        {"hellip;", 7, 0x2026, 0},
        {"euro;x", 5, 0x20AC, 0},
        {"ThinSpace;", 10, 0x2009, 0},
        {"rarr;", 5, 0x2192, 0},
        {"NotEqualTilde;", 14, 0x2242, 0x338},
        {"fjlig;", 6, 'f', 'j'},
        {"nvgt;", 5, '>', 0x20D2},
        {"CounterClockwiseContourIntegral;", 32, 0x2233, 0},
        {"zopf;", 5, 0x1D56B, 0},
        {"AElig;", 6, 0xC6, 0},
        // Legacy names also match without their `;`; others do not.
        {"nbsp", 4, 0xA0, 0},
        {"COPY", 4, 0xA9, 0},
        {"yuml?", 4, 0xFF, 0},
        {"euro", 0, 0, 0},
        {"hellip", 0, 0, 0},
        // The longest match: a name with its `;` over a legacy one it begins
        // with, else the longest legacy name the letters begin with.
        {"notin;", 6, 0x2209, 0},
        {"notit;", 3, 0xAC, 0},
        {"notinx", 3, 0xAC, 0},
        {"ampx", 3, '&', 0},
        {"eacutex", 6, 0xE9, 0},
        {"frac34;", 7, 0xBE, 0},
        {"frac345", 6, 0xBE, 0},
        // Case counts; a name is letters and digits from a letter on.
        {"EACUTE;", 0, 0, 0},
        {"Hellip;", 0, 0, 0},
        {"1frac12;", 0, 0, 0},
        {";", 0, 0, 0},
        {"", 0, 0, 0},
        {"CounterClockwiseContourIntegralX;", 0, 0, 0},
    };
    for (const MatchCase& c : cases) {
        ExpectMatches(c, false);
    }
}

TEST(NamedReferences, InAnAttributeALegacyNameBeforeEqualsOrALetterOrDigitIsNone)
{
    const MatchCase cases[] = {
        {"copy=2", 0, 0, 0},    {"copyx", 0, 0, 0},   {"not1", 0, 0, 0},     {"notit;", 0, 0, 0},
        {"copy&x", 4, 0xA9, 0}, {"not", 3, 0xAC, 0}, {"not-", 3, 0xAC, 0}, {"copy;=", 5, 0xA9, 0},
        {"hellip;x", 7, 0x2026, 0}, {"nbsp;2", 5, 0xA0, 0},
    };
    for (const MatchCase& c : cases) {
        ExpectMatches(c, true);
    }
}

// Every name of the table is found, with its `;` and, for a legacy one,
// without: the rows' order and the index by first letter that the search
// relies on hold for all 2,231 of HTML's keys, not just those tried above.
TEST(NamedReferences, FindsEveryNameOfTheTable)
{
    namespace table = named_reference_table;
    std::size_t found = 0;
    std::string previous;
    for (std::size_t i = 0; i < table::kRowCount; ++i) {
        const table::Row& row = table::kRows[i];
        const std::string name(table::kNameBytes + row.name, row.length);
        EXPECT_LT(previous, name);
        previous = name;
        NamedReference reference;
        if (MatchNamedReference(name + ";", reference) == name.size() + 1 && reference.first == row.code) {
            ++found;
        }
        const bool legacy = (row.flags & table::kLegacy) != 0;
        if (MatchNamedReference(name, reference) == (legacy ? name.size() : 0) && legacy) {
            ++found;
        }
    }
    EXPECT_EQ(found, 2231u);
}

} // namespace
} // namespace zererod::engine
