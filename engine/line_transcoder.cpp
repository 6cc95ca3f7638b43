// The reference converter: one position at a time, each rule spelled out as
// a comparison, sharing no table with the fast path so that the two can check
// each other.

#include "engine/character_references.h"
#include "engine/charset_meta.h"
#include "engine/transcoder.h"

namespace zererod::engine {

namespace {

bool InRange(std::uint8_t b, std::uint8_t low, std::uint8_t high)
{
    return b >= low && b <= high;
}

// The Windows-874 byte of the punctuation E2 80 `b2` (quotes, dashes, the
// bullet and the ellipsis), or 0.
std::uint8_t Punctuation(std::uint8_t b2)
{
    switch (b2) {
    case 0xA6: return 0x85;
    case 0x98: return 0x91;
    case 0x99: return 0x92;
    case 0x9C: return 0x93;
    case 0x9D: return 0x94;
    case 0xA2: return 0x95;
    case 0x93: return 0x96;
    case 0x94: return 0x97;
    default: return 0;
    }
}

} // namespace

void ConvertLine(const std::uint8_t* line, std::size_t length, ByteSink& out)
{
    std::size_t position = 0;
    while (position < length) {
        const std::uint8_t b0 = line[position];
        const bool has1 = position + 1 < length;
        const bool has2 = position + 2 < length;
        const std::uint8_t b1 = has1 ? line[position + 1] : 0;
        const std::uint8_t b2 = has2 ? line[position + 2] : 0;

        if (b0 == '&') {
            std::uint8_t byte = 0;
            if (ConvertReference(line, length, position, byte) == 1) {
                out.Put(byte);
            } else {
                out.Put('&');
                ++position;
            }
        } else if (b0 == 0xC2 && has1 &&
                   (InRange(b1, 0x80, 0x84) || InRange(b1, 0x86, 0x90) || InRange(b1, 0x98, 0xA0))) {
            out.Put(b1);
            position += 2;
        } else if (b0 == 0xE2 && has2 && b1 == 0x80 && Punctuation(b2) != 0) {
            out.Put(Punctuation(b2));
            position += 3;
        } else if (b0 == 0xE0 && has2 && b1 == 0xB8 && (InRange(b2, 0x81, 0xBA) || b2 == 0xBF)) {
            out.Put(static_cast<std::uint8_t>(b2 + 0x20));
            position += 3;
        } else if (b0 == 0xE0 && has2 && b1 == 0xB9 && InRange(b2, 0x80, 0x9B)) {
            out.Put(static_cast<std::uint8_t>(b2 + 0x60));
            position += 3;
        } else if (b0 == 0xEF && has2 && b1 == 0xA3 && InRange(b2, 0x81, 0x84)) {
            out.Put(static_cast<std::uint8_t>(b2 + 0x5A));
            position += 3;
        } else if (b0 == 0xEF && has2 && b1 == 0xA3 && InRange(b2, 0x85, 0x87)) {
            out.Put(static_cast<std::uint8_t>(b2 + 0x77));
            position += 3;
        } else if (b0 == '<' && OpensMetaTag(line + position, length - position) &&
                   IsCharsetMeta(line, length, position) == 1) {
            // the declaration is dropped whole; IsCharsetMeta moved past it
        } else {
            out.Put(b0);
            ++position;
        }
    }
}

void ConvertLines(const std::uint8_t* text, std::size_t size, ByteSink& out)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\n') {
            ConvertLine(text + start, i + 1 - start, out);
            start = i + 1;
        }
    }
    if (start < size) {
        ConvertLine(text + start, size - start, out);
    }
}

} // namespace zererod::engine
