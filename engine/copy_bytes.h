#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zererod::engine {

// Copies `size` bytes, a large block in pieces of 4 KiB. glibc copies a
// block of more than a few KiB with `rep movsb`, which AMD's Zen 3 runs five
// to seven times slower when the destination lies a few bytes past the
// source, counted modulo 4 KiB: as it does here whenever a few bytes are left
// over in front of the next ones (measured: 200 MB out of a memory map in
// copies of 256 KiB, 115-130 ms with the destination 1 to 16 bytes on, 16 ms
// with it 0 or 32 and more; in pieces of 4 KiB, 16-25 ms at every distance).
inline void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t size)
{
    constexpr std::size_t kPiece = 4096;
    while (size > kPiece) {
        std::memcpy(to, from, kPiece);
        to += kPiece;
        from += kPiece;
        size -= kPiece;
    }
    if (size != 0) { // an empty block may come without a place (an empty vector's data())
        std::memcpy(to, from, size);
    }
}

} // namespace zererod::engine
