#include "cli/glob_match.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fnmatch.h>
#endif

#include <string>

namespace zererod::cli {
namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

// The patterns people give --include and --exclude, and the corners of the
// syntax: '*' across '/', sets, escapes, unclosed '[', letter case, and a
// pattern that would take exponential time in a naive backtracking matcher.
constexpr GlobCase kCases[] = {
    {"*.htm", "index.htm", true},
    {"*.htm", "index.html", false},
    {"*.HTML", "Index.html", true},
    {"*.html", "INDEX.HTML", true},
    {"old/*", "old/a/b.html", true},
    {"old/*", "older/a.html", false},
    {"*/a.htm", "x/y/a.htm", true},
    {"index.html", "index.html", true},
    {"", "", true},
    {"", "a", false},
    {"*", "", true},
    {"?", "", false},
    {"?.htm", "a.htm", true},
    {"?.htm", "ab.htm", false},
    {"[abc].htm", "b.htm", true},
    {"[abc].htm", "B.htm", true},
    {"[!abc].htm", "d.htm", true},
    {"[^abc].htm", "a.htm", false},
    {"[a-c]x", "bx", true},
    {"[A-C]x", "bx", true},
    {"[a-c]x", "dx", false},
    {"[]a]", "]", true},
    {"[!]]", "]", false},
    {"[a-]", "-", true},
    {"a[", "a[", true},
    {"a[b", "a[b", true},
    {"\\*.htm", "*.htm", true},
    {"\\*.htm", "a.htm", false},
    {"a\\", "a\\", false},
    {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    {"*\xE0\xB8\x81*.htm", "\xE0\xB8\x82\xE0\xB8\x81\xE0\xB8\x82.htm", true},
};

TEST(GlobMatch, MatchesAsTheShellWouldWithoutLetterCase)
{
    for (const GlobCase& c : kCases) {
        EXPECT_EQ(GlobMatches(c.pattern, c.text), c.matches) << c.pattern << " against " << c.text;
#ifndef _WIN32
        // The C library's matcher, which these patterns have always meant.
        EXPECT_EQ(::fnmatch(c.pattern, c.text, FNM_CASEFOLD) == 0, c.matches)
            << "fnmatch: " << c.pattern << " against " << c.text;
#endif
    }
}

} // namespace
} // namespace zererod::cli
