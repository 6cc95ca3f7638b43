#include "engine/character_references.h"

#include <cstring>

#include "engine/entity_table.h"

namespace zererod::engine {

int GetEntityName(const std::uint8_t* line, std::size_t length, EntityName& name,
                  std::size_t& position)
{
    name = EntityName{};
    std::size_t copied = 0;
    std::size_t at = position + 1;
    while (true) {
        if (at >= length) {
            return 1; // the line ends before the `;`
        }
        const std::uint8_t byte = line[at];
        if (byte == ';') {
            break;
        }
        if (copied == EntityName::kMaxLength) {
            return 1; // an eighth byte: too long to be a name we know
        }
        if (byte == '\n') {
            return 1; // the line feed is the last byte of its line
        }
        name.bytes[copied++] = byte;
        ++at;
    }
    name.length = copied;
    position = at + 1;
    return 0;
}

long GetNumber(std::size_t& index, const EntityName& name)
{
    auto is_digit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
    while (index < name.length && !is_digit(name.bytes[index])) {
        ++index;
    }
    if (index >= name.length) {
        return -1;
    }
    long value = 0;
    while (index < name.length && is_digit(name.bytes[index])) {
        value = value * 10 + (name.bytes[index] - '0');
        ++index;
    }
    return value;
}

int ConvertNumericEntity(const EntityName& name, std::uint8_t& byte)
{
    byte = 0x20;
    if (name.length == 0 || name.bytes[0] != '#') {
        return 0;
    }
    std::size_t index = 1;
    const long value = GetNumber(index, name);
    if (value >= 161 && value <= 254) {
        byte = static_cast<std::uint8_t>(value);
        return 1;
    }
    if (value >= 3585 && value <= 3678) {
        byte = static_cast<std::uint8_t>(value - 3424);
        return 1;
    }
    return 0;
}

int ConvertNamedEntity(const EntityName& name, std::uint8_t& byte)
{
    byte = 0x20;
    if (name.length == 0) {
        return 0;
    }
    for (const EntityRow& row : EntityTable) {
        if (static_cast<std::uint8_t>(row.name[0]) == name.bytes[0] &&
            std::strlen(row.name) == name.length &&
            std::memcmp(row.name, name.bytes, name.length) == 0) {
            byte = row.code;
            return 1;
        }
    }
    return 0;
}

int ConvertReference(const std::uint8_t* line, std::size_t length, std::size_t& position,
                     std::uint8_t& byte)
{
    EntityName name;
    std::size_t after = position;
    if (GetEntityName(line, length, name, after) != 0) {
        return 0;
    }
    if (ConvertNumericEntity(name, byte) == 0 && ConvertNamedEntity(name, byte) == 0) {
        return 0;
    }
    position = after;
    return 1;
}

} // namespace zererod::engine
