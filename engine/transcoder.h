#pragma once

// Turns UTF-8 Thai text and HTML character references into single-byte Thai
// code (TIS-620 with the Windows-874 extension), dropping the page's UTF-8
// charset declaration and copying every other byte unchanged.
//
// Two paths give the same bytes: ConvertLine, a plain walk over one whole
// line that follows the rules one position at a time (the reference), and
// ConvertBytes, the streaming converter used for files, which copies runs of
// ordinary bytes in bulk and needs only a short look ahead at a chunk's end.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/byte_sink.h"
#include "engine/charset_meta.h"

namespace zererod::engine {

// Converts one line (its line feed included, if it has one) into `out`.
void ConvertLine(const std::uint8_t* line, std::size_t length, ByteSink& out);

// The reference for a whole text: splits it after each line feed and calls
// ConvertLine on every line.
void ConvertLines(const std::uint8_t* text, std::size_t size, ByteSink& out);

// No rule looks further than this past the byte where it starts.
inline constexpr std::size_t kMaxLookahead = kCharsetTagLength;

struct TextPosition {
    std::uint64_t line = 0;   // from 1
    std::uint64_t column = 0; // in bytes, from 1
};

struct CharacterPosition {
    TextPosition at;
    std::uint32_t code_point = 0;
};

// What a conversion did, for reports. The last three members locate the next
// byte and carry over from one ConvertBytes call to the next.
struct TranscodeStats {
    static constexpr std::size_t kMaxPositions = 5;

    std::uint64_t characters = 0;   // UTF-8 sequences converted
    std::uint64_t references = 0;   // character references converted
    std::uint64_t declarations = 0; // charset declarations dropped
    std::uint64_t unconverted = 0;  // well-formed non-ASCII UTF-8 left as it was
    std::uint64_t invalid = 0;      // bytes that are not part of well-formed UTF-8
    std::vector<TextPosition> first_unconverted; // at most kMaxPositions

    // Web pages only (WebConverter). `characters` then counts the characters
    // written as their Windows-874 byte, `references` the references and
    // escapes written for the others, `declarations` those rewritten.
    std::uint64_t inserted_declarations = 0; // `<meta charset>` put in where browsers look
    std::uint64_t not_kept = 0;              // characters written as a readable stand-in only
    std::vector<CharacterPosition> first_not_kept; // at most kMaxPositions
    bool copied_unchanged = false;           // the page already declared Windows-874
    bool thai_code = false;                  // ... or was in it without saying so (not UTF-8)

    std::uint64_t offset = 0;
    std::uint64_t line = 1;
    std::uint64_t line_start = 0;
};

// Converts the front of `input` into `out` and returns how many bytes it
// consumed. Unless `final` is set, it stops short of the last kMaxLookahead
// bytes (or fewer), which the caller passes again in front of the next chunk;
// with `final` set the input ends there and everything is consumed.
// With `stats`, it also counts what it did (at some cost in speed).
std::size_t ConvertBytes(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                         TranscodeStats* stats = nullptr);

// ConvertBytes with each line feed of the output written as CR LF, as a
// text file on Windows has it: the same bytes as ConvertBytes followed by
// that expansion, each written once.
std::size_t ConvertBytesCrLf(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                             TranscodeStats* stats = nullptr);

} // namespace zererod::engine
