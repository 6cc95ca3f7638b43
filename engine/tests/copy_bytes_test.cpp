#include "engine/copy_bytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zererod::engine {
namespace {

// The piece loop's edges: nothing, less than a piece, a piece exactly, one
// byte past it, several pieces and a tail; each to a destination a few bytes
// past the source's alignment, as the reads make it.
TEST(CopyBytes, CopiesEverySizeAroundThePieceWholly)
{
    for (const std::size_t size : {0, 1, 4095, 4096, 4097, 3 * 4096, 3 * 4096 + 5}) {
        std::vector<std::uint8_t> from(size);
        for (std::size_t i = 0; i < size; ++i) {
            from[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        }
        std::vector<std::uint8_t> to(size + 8, 0xAA);
        CopyBytes(to.data() + 3, from.data(), size);
        EXPECT_EQ(std::vector<std::uint8_t>(to.begin() + 3, to.begin() + 3 + static_cast<std::ptrdiff_t>(size)), from)
            << size;
        EXPECT_EQ(to[2], 0xAA) << size;
        EXPECT_EQ(to[size + 3], 0xAA) << size;
    }
}

} // namespace
} // namespace zererod::engine
