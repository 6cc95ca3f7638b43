#pragma once

// HTML's named character references (the generated table in
// named_reference_table.*), as browsers read them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zererod::engine {

// What a name stands for: one code point, or two (`second` is 0 for one).
struct NamedReference {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

// The longest name of the table that `text` (the bytes after an `&`) begins
// with, as browsers match it: one with its `;`, or a legacy name without
// one. Returns how many bytes of `text` it takes, `;` included, with what it
// stands for; 0 when no name matches.
std::size_t MatchNamedReference(std::string_view text, NamedReference& reference);

// The same in an attribute value, where a legacy name matched without its
// `;` is no reference when `=` or an ASCII letter or digit follows it. The
// caller passes `text` up to the value's end, or far enough to hold the byte
// after any match (kLongestNamedReference + 1 bytes do).
std::size_t MatchNamedReferenceInAttribute(std::string_view text, NamedReference& reference);

// The longest name's length, without its `;`.
inline constexpr std::size_t kLongestNamedReference = 31;

} // namespace zererod::engine
