#include "engine/named_references.h"

#include <algorithm>

#include "engine/named_reference_table.h"

namespace zererod::engine {

namespace table = named_reference_table;

static_assert(kLongestNamedReference == table::kLongestName, "the table was made again: say its longest name");

namespace {

bool IsAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

std::string_view NameOf(const table::Row& row)
{
    return {table::kNameBytes + row.name, row.length};
}

// The row of exactly `name` (letters and digits, no `;`), or null. Names
// begin with a letter: the rows of that letter are searched in byte order.
const table::Row* Find(std::string_view name)
{
    const char c = name.empty() ? '\0' : name[0];
    int letter = -1;
    if (c >= 'A' && c <= 'Z') {
        letter = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
        letter = 26 + (c - 'a');
    }
    if (letter < 0 || name.size() > table::kLongestName) {
        return nullptr;
    }
    const table::Row* const begin = table::kRows + table::kFirst[letter];
    const table::Row* const end = table::kRows + table::kFirst[letter + 1];
    const table::Row* const row =
        std::lower_bound(begin, end, name, [](const table::Row& r, std::string_view n) { return NameOf(r) < n; });
    return row != end && NameOf(*row) == name ? row : nullptr;
}

std::size_t Matched(const table::Row& row, std::size_t taken, NamedReference& reference)
{
    reference.first = row.code;
    const unsigned second = row.flags >> 1;
    reference.second = second == 0 ? 0 : table::kSecond[second - 1];
    return taken;
}

} // namespace

std::size_t MatchNamedReference(std::string_view text, NamedReference& reference)
{
    reference = {};
    // Names are letters and digits: one with its `;` is the whole run of
    // them and the `;`, and no longer match can be had.
    std::size_t run = 0;
    while (run < text.size() && run <= table::kLongestName && IsAsciiAlphanumeric(text[run])) {
        ++run;
    }
    if (run < text.size() && text[run] == ';') {
        if (const table::Row* row = Find(text.substr(0, run))) {
            return Matched(*row, run + 1, reference);
        }
    }
    // Else the longest legacy name the run begins with.
    for (std::size_t n = std::min(run, table::kLongestLegacyName); n >= table::kShortestLegacyName; --n) {
        const table::Row* row = Find(text.substr(0, n));
        if (row != nullptr && (row->flags & table::kLegacy) != 0) {
            return Matched(*row, n, reference);
        }
    }
    return 0;
}

std::size_t MatchNamedReferenceInAttribute(std::string_view text, NamedReference& reference)
{
    const std::size_t taken = MatchNamedReference(text, reference);
    if (taken != 0 && text[taken - 1] != ';' && taken < text.size() &&
        (text[taken] == '=' || IsAsciiAlphanumeric(text[taken]))) {
        reference = {};
        return 0;
    }
    return taken;
}

} // namespace zererod::engine
