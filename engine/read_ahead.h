#pragma once

// Asking for the input ahead of the converter. A mapped file is handed to
// the converter a span at a time, each first searched for a carriage return
// or 0x1A: that search is the first read of the span's bytes, which then
// come from memory while the processor does nothing else. The converting
// loops ask for the bytes one span ahead of where they are, so that they
// arrive while this span is converted and the next search finds them in
// the cache. Asking never faults, past the end of a mapping either.

#include <cstddef>
#include <cstdint>

namespace zererod::engine {

// How far ahead the converting loops ask for bytes: the span a file reader
// hands over at a time (conversion's in-place reads).
inline constexpr std::size_t kReadAhead = 128 * 1024;

// Asks for the cache line `kReadAhead` bytes past `p`, into the second-level
// cache: it is read again only when this span is done.
inline void ReadAhead(const std::uint8_t* p)
{
#if defined(__GNUC__) || defined(__clang__)
    // As a number: the address may lie past the end of the input.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + kReadAhead), 0, 2);
#else
    static_cast<void>(p);
#endif
}

} // namespace zererod::engine
