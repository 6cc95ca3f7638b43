/*
 * Turns an `&...;` reference in a line of text into one byte, trying it as a decimal number first
 * and then as a name from EntityTable. The plain path copies the name byte by byte and walks the
 * table. The quick path reads the eight bytes after the `&` as one word and looks names up in a
 * hash index built on first use. Both paths move the caller's position only once a reference has
 * converted.
 */
#include "engine/character_references.h"

#include <array>
#include <bit>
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
    // Set on success only: the failing returns may leave copied bytes in the name, but its length
    // is still 0.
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
    // A name has at most seven bytes, so the value cannot pass 9999999 and fits even a 32-bit
    // long.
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
    // The -1 for a name without digits lies in neither range below, so it needs no test of its
    // own.
    const long value = GetNumber(index, name);
    if (value >= 161 && value <= 254) {
        byte = static_cast<std::uint8_t>(value);
        return 1;
    }
    if (value >= 3585 && value <= 3678) {
        // 3585 becomes 161 (0xA1) and 3678 becomes 254 (0xFE).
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
        // The first byte rules out most rows cheaply. Equal lengths must be established before
        // memcmp, which could otherwise read past the end of the row's name.
        if (static_cast<std::uint8_t>(row.name[0]) == name.bytes[0] &&
            std::strlen(row.name) == name.length &&
            std::memcmp(row.name, name.bytes, name.length) == 0) {
            byte = row.code;
            return 1;
        }
    }
    return 0;
}

namespace {

// A name of up to seven bytes and its length in one word.
std::uint64_t NameKey(const std::uint8_t* bytes, std::size_t length)
{
    // The length in the top byte keeps a name apart from the same name followed by 0x00. `lt`
    // gives 0x020000000000746C. An eighth name byte would run into the length.
    std::uint64_t key = static_cast<std::uint64_t>(length) << 56;
    for (std::size_t i = 0; i < length; ++i) {
        key |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return key;
}

// Open addressing over EntityTable by name key; a slot holds the row's byte,
// or 0 when it is empty (no row's byte is 0).
class EntityIndex {
public:
    EntityIndex()
    {
        for (const EntityRow& row : EntityTable) {
            const std::uint64_t key = NameKey(reinterpret_cast<const std::uint8_t*>(row.name), std::strlen(row.name));
            std::size_t slot = Slot(key);
            // Linear probing: this loop and the one in Find end only at an empty slot, so the
            // table must have fewer rows than kSlots.
            while (codes_[slot] != 0) {
                slot = (slot + 1) % kSlots;
            }
            codes_[slot] = row.code;
            keys_[slot] = key;
        }
    }

    int Find(std::uint64_t key, std::uint8_t& byte) const
    {
        for (std::size_t slot = Slot(key); codes_[slot] != 0; slot = (slot + 1) % kSlots) {
            if (keys_[slot] == key) {
                byte = codes_[slot];
                return 1;
            }
        }
        return 0;
    }

private:
    static constexpr std::size_t kSlots = 256;
    // The top eight bits of the product give 0..255, so the shift and kSlots must change together.
    static std::size_t Slot(std::uint64_t key) { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 56); }

    std::array<std::uint8_t, kSlots> codes_{};
    std::array<std::uint64_t, kSlots> keys_{};
};

template <int (*kNamed)(const EntityName&, std::uint8_t&)>
int ConvertReferenceWith(const std::uint8_t* line, std::size_t length, std::size_t& position, std::uint8_t& byte)
{
    EntityName name;
    // Works on a copy, so a name that is read but not converted leaves `position` alone.
    std::size_t after = position;
    if (GetEntityName(line, length, name, after) != 0) {
        return 0;
    }
    if (ConvertNumericEntity(name, byte) == 0 && kNamed(name, byte) == 0) {
        return 0;
    }
    position = after;
    return 1;
}

const EntityIndex& Index()
{
    static const EntityIndex index;
    return index;
}

} // namespace

int LookUpNamedEntity(const EntityName& name, std::uint8_t& byte)
{
    byte = 0x20;
    return Index().Find(NameKey(name.bytes, name.length), byte);
}

int ConvertReference(const std::uint8_t* line, std::size_t length, std::size_t& position,
                     std::uint8_t& byte)
{
    return ConvertReferenceWith<ConvertNamedEntity>(line, length, position, byte);
}

int ConvertReferenceQuickly(const std::uint8_t* line, std::size_t length, std::size_t& position,
                            std::uint8_t& byte)
{
    const std::uint8_t* at = line + position;
    // The word below holds the first name byte lowest.
    if (std::endian::native != std::endian::little || length - position < 1 + 8) {
        // With fewer than nine bytes left from the `&` on, the eight-byte load would run past the
        // line.
        return ConvertReferenceWith<LookUpNamedEntity>(line, length, position, byte);
    }
    // The eight bytes after the `&`, where the `;` that ends a name must be,
    // with no line feed before it (GetEntityName's rules, a word at a time).
    std::uint64_t word = 0;
    std::memcpy(&word, at + 1, sizeof word);
    auto zero_bytes = [](std::uint64_t x) { // 0x80 in each byte of x that is 0
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
        // No byte's sum exceeds 0xFE, so nothing carries into its neighbour and each mark is
        // exact.
        return ~(((x & kLow7) + kLow7) | x | kLow7);
    };
    const std::uint64_t semicolons = zero_bytes(word ^ 0x3B3B3B3B3B3B3B3BULL);
    if (semicolons == 0) {
        return 0;
    }
    // The lowest mark is the first `;`. In `&lt;` it is bit 23, and 23 / 8 gives length 2.
    const auto name_length = static_cast<std::size_t>(std::countr_zero(semicolons) / 8);
    // Length 0 is handled apart because shifting a 64-bit word by 64 is undefined.
    const std::uint64_t in_name = name_length == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * name_length);
    if ((zero_bytes(word ^ 0x0A0A0A0A0A0A0A0AULL) & in_name) != 0) {
        return 0;
    }
    // The key built for Find below must match NameKey's layout, first byte lowest and length on
    // top.
    if ((word & 0xFF) == '#' && name_length != 0) {
        EntityName name;
        std::memcpy(name.bytes, &word, name_length);
        name.length = name_length;
        if (ConvertNumericEntity(name, byte) == 0) {
            return 0; // and no name in the table starts with `#`
        }
    } else if (Index().Find((word & in_name) | static_cast<std::uint64_t>(name_length) << 56, byte) == 0) {
        return 0;
    }
    // The 2 counts the `&` and the `;`.
    position += name_length + 2;
    return 1;
}

} // namespace zererod::engine
