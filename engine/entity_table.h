#pragma once

#include <array>
#include <cstdint>

namespace zererod::engine {

struct EntityRow {
    char name[8]; // at most 7 characters, padded with 0x00
    std::uint8_t code;
};

// The Latin-1 named references of HTML 4 for code points 161 to 254, in code
// order; each row's byte is its code point. In the target code those bytes are
// Thai letters, so `&iexcl;` stands for the first Thai consonant.
inline constexpr int kEntityCount = 94;
extern const std::array<EntityRow, kEntityCount> EntityTable;

} // namespace zererod::engine
