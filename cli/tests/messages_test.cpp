/*
 * Checks that QuotedName leaves printable names alone and turns names with control bytes into
 * shell quoting on one line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/messages.h"

namespace zererod::cli {
namespace {

TEST(QuotedName, OnlyNamesWithControlBytesAreQuoted)
{
    struct Case {
        std::string name, shown;
    };
    // The literal is split after \x01 because a hex escape would otherwise take the b as one more
    // digit.
    const std::vector<Case> cases = {
        {"page.htm", "page.htm"},
        {"my page's.htm", "my page's.htm"},
        {"\xE0\xB8\x81.htm", "\xE0\xB8\x81.htm"}, // Thai stays readable
        {"a\nb", "'a'$'\\n''b'"},
        {"\nb", "''$'\\n''b'"},
        {"a\n", "'a'$'\\n'"},
        {"a\t\x01" "b", "'a'$'\\t\\001''b'"},
        {"q'x\ny", "'q'\\''x'$'\\n''y'"},
        {"del\x7F", "'del'$'\\177'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuotedName(c.name), c.shown) << c.shown;
    }
}

} // namespace
} // namespace zererod::cli
