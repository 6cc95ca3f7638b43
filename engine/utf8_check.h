#pragma once

// Whether a text is well-formed UTF-8, looked at a chunk at a time: what is
// held between chunks is at most one unfinished character, however long the
// text. A page converted to single-byte Thai almost never is UTF-8 (a Thai
// letter alone is a byte of 0xA1 to 0xFB), which is how a page converted
// already is told from one still to be converted.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zererod::engine {

// How many characters start in `size` bytes of UTF-8 text: every byte but a
// continuation byte (0x80 to 0xBF) starts one. Columns counted this way are
// those editors and compilers show; a stray continuation byte, which is not
// UTF-8, counts with the character before it. Chunks may be counted apart,
// wherever a character is cut.
inline std::uint64_t CountCharacterStarts(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        count += (data[i] & 0xC0) != 0x80;
    }
    return count;
}

class Utf8Check {
public:
    // Looks at the next `size` bytes of the text. False once the text is
    // known not to be UTF-8, here or in an earlier chunk; later calls then
    // look at nothing.
    bool Feed(const std::uint8_t* data, std::size_t size);
    // The text ends here: false if it is not UTF-8, a character cut off by
    // the end included.
    bool Finish();

    // Where the first ill-formed sequence starts (its first byte, the lead
    // byte of a broken character), counted from the first byte fed; none
    // while the text is UTF-8 as far as it was seen.
    std::optional<std::uint64_t> FirstInvalid() const { return invalid_; }

private:
    // Keeps the bytes of a character the chunk at `data` leaves unfinished.
    void Hold(const std::uint8_t* data, std::size_t size);
    // Finds where the chunk at `data`, which is not UTF-8, goes wrong.
    void Locate(const std::uint8_t* data, std::size_t size);
    // Looks at a character begun in the chunk before, completed from `data`
    // as far as `size` allows; returns how many bytes of `data` it took.
    std::size_t Complete(const std::uint8_t* data, std::size_t size);

    std::uint64_t state_ = 0; // of the state machine, between chunks
    std::uint64_t offset_ = 0; // of the first byte of the next chunk
    std::uint8_t held_[4] = {};
    std::size_t held_size_ = 0;
    std::optional<std::uint64_t> invalid_;
};

} // namespace zererod::engine
