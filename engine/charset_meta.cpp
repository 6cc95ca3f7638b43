#include "engine/charset_meta.h"

#include <cstring>

namespace zererod::engine {

bool OpensMetaTag(const std::uint8_t* p, std::size_t available)
{
    return available >= 5 && (std::memcmp(p + 1, "meta", 4) == 0 || std::memcmp(p + 1, "META", 4) == 0);
}

int IsCharsetMeta(const std::uint8_t* line, std::size_t length, std::size_t& position)
{
    const std::size_t text = position + 1;
    const std::size_t size = kCharsetDeclaration.size();
    if (length < text + size) {
        return 0; // the line ends inside what would be the declaration
    }
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t byte = line[text + i];
        if (byte >= 'A' && byte <= 'Z') {
            byte = static_cast<std::uint8_t>(byte - 'A' + 'a');
        }
        if (byte != static_cast<std::uint8_t>(kCharsetDeclaration[i])) {
            return 0;
        }
    }
    // The tag text must end exactly here: at its `>`, or where the line does.
    const std::size_t after = text + size;
    if (after == length) {
        position = length;
        return 1;
    }
    if (line[after] == '>') {
        position = after + 1;
        return 1;
    }
    return 0;
}

} // namespace zererod::engine
