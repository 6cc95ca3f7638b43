#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace zererod::engine {

// The last `byte` among the `size` bytes at `data`, or nullptr. memrchr
// exists only in the GNU C library; elsewhere a scan back from the end,
// which stays short where it is used (the last line feed of a block).
inline const std::uint8_t* FindLast(const std::uint8_t* data, std::size_t size, std::uint8_t byte)
{
    if (size == 0) {
        return nullptr;
    }
#ifdef __GLIBC__
    return static_cast<const std::uint8_t*>(::memrchr(data, byte, size));
#else
    const auto found = std::find(std::make_reverse_iterator(data + size), std::make_reverse_iterator(data), byte);
    return found.base() == data ? nullptr : found.base() - 1;
#endif
}

} // namespace zererod::engine
