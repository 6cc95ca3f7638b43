#pragma once

#include <cstddef>
#include <cstdint>

namespace zererod::engine {

// The bytes between an `&` and the next `;`: at most seven, any byte but `;`.
// The length is kept beside the terminator because a 0x00 inside a name is an
// ordinary byte and must not shorten it.
struct EntityName {
    static constexpr std::size_t kMaxLength = 7;
    std::uint8_t bytes[kMaxLength + 1] = {};
    std::size_t length = 0;
};

// `position` is that of an `&` in `line`, whose `length` bytes end the line.
// Returns 0 with the name filled in and `position` moved past the `;`, or 1
// (name too long, or the line ends first) with the name empty and `position`
// unchanged. A line feed ends the line, so a name never runs across one.
int GetEntityName(const std::uint8_t* line, std::size_t length, EntityName& name,
                  std::size_t& position);

// Skips non-digits from `index`, then reads the run of ASCII digits that
// follows; returns its value, or -1 when no digit is found. `index` ends after
// the run.
long GetNumber(std::size_t& index, const EntityName& name);

// `#` followed by a decimal number in 161..254 (the byte itself) or in
// 3585..3678 (U+0E01..U+0E5E, the byte code point - 3424). Returns 1 with the
// byte, else 0 with the byte set to 0x20.
int ConvertNumericEntity(const EntityName& name, std::uint8_t& byte);

// Exact, case-sensitive lookup in EntityTable. Returns 1 with the row's byte,
// else 0 with the byte set to 0x20.
int ConvertNamedEntity(const EntityName& name, std::uint8_t& byte);

// The same answer as ConvertNamedEntity, found through a hash of the name
// rather than a walk through the table; for the streaming converter, which
// meets `&nbsp;` and `&amp;` (not in the table) on every page.
int LookUpNamedEntity(const EntityName& name, std::uint8_t& byte);

// The whole reference at `position` (an `&`): when it converts, returns 1,
// sets `byte` and moves `position` past the `;`; otherwise returns 0 and
// leaves `position` where it was, so the caller writes the `&` and moves on by one.
int ConvertReference(const std::uint8_t* line, std::size_t length, std::size_t& position,
                     std::uint8_t& byte);

// ConvertReference with LookUpNamedEntity for the named references.
int ConvertReferenceQuickly(const std::uint8_t* line, std::size_t length, std::size_t& position,
                            std::uint8_t& byte);

} // namespace zererod::engine
