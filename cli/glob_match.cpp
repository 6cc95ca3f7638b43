#include "cli/glob_match.h"

#include <cstddef>

namespace zererod::cli {

namespace {

char Fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches the set that starts at pattern[at] == '[' against `c`. Returns
// the index past the closing ']', or 0 when the set is never closed.
std::size_t MatchSet(std::string_view pattern, std::size_t at, char c, bool& matched)
{
    std::size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) {
        ++i;
    }
    const auto byte = [](char x) { return static_cast<unsigned char>(Fold(x)); };
    bool found = false;
    bool first = true;
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        char low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size()) {
            low = pattern[++i];
        }
        ++i;
        char high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            high = pattern[i + 1];
            if (high == '\\' && i + 2 < pattern.size()) {
                high = pattern[++i + 1];
            }
            i += 2;
        }
        // Case is folded for letters; a range such as [A-Z] keeps matching
        // lower-case letters because both ends and `c` are folded.
        const unsigned char value = byte(c);
        if ((value >= byte(low) && value <= byte(high)) ||
            (static_cast<unsigned char>(c) >= static_cast<unsigned char>(low) &&
             static_cast<unsigned char>(c) <= static_cast<unsigned char>(high))) {
            found = true;
        }
    }
    if (i >= pattern.size()) {
        return 0;
    }
    matched = found != negated;
    return i + 1;
}

} // namespace

bool GlobMatches(std::string_view pattern, std::string_view text)
{
    // The classic two-pointer walk: on a mismatch, the last '*' takes one
    // more character and matching resumes after it. Linear for one '*',
    // never exponential.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star_p = std::string_view::npos;
    std::size_t star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            const char wanted = pattern[p];
            if (wanted == '*') {
                star_p = ++p;
                star_t = t;
                continue;
            }
            if (wanted == '?') {
                ++p;
                ++t;
                continue;
            }
            if (wanted == '[') {
                bool matched = false;
                const std::size_t after = MatchSet(pattern, p, text[t], matched);
                if (after != 0) {
                    if (matched) {
                        p = after;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else if (wanted == '\\' && p + 1 == pattern.size()) {
                // A backslash with nothing to escape matches nothing.
            } else {
                const bool escaped = wanted == '\\' && p + 1 < pattern.size();
                const char literal = escaped ? pattern[p + 1] : wanted;
                if (Fold(literal) == Fold(text[t])) {
                    p += escaped ? 2 : 1;
                    ++t;
                    continue;
                }
            }
        }
        if (star_p == std::string_view::npos) {
            return false;
        }
        p = star_p;
        t = ++star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace zererod::cli
