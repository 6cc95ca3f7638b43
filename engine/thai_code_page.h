#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The UTF-8 sequences that become one byte of TIS-620 as extended by Windows
// code page 874, kept as plain data: for each lead byte the converter knows,
// a table indexed by the last byte of the sequence gives the target byte, or
// 0 where that sequence is not converted (no converted sequence yields 0x00).
namespace zererod::engine {

namespace detail {

struct SequenceTables {
    std::array<std::uint8_t, 256> c2{};      // C2 xx: the C1 controls and no-break space
    std::array<std::uint8_t, 256> e0_b8{};   // E0 B8 xx: U+0E01..U+0E3A, U+0E3F
    std::array<std::uint8_t, 256> e0_b9{};   // E0 B9 xx: U+0E40..U+0E5B
    std::array<std::uint8_t, 256> e2_80{};   // E2 80 xx: typographic punctuation
    std::array<std::uint8_t, 256> ef_a3{};   // EF A3 xx: the private-use letters
};

constexpr SequenceTables MakeSequenceTables()
{
    SequenceTables t;
    for (int b = 0x80; b <= 0xA0; ++b) {
        if (b != 0x85 && !(b >= 0x91 && b <= 0x97)) {
            t.c2[b] = static_cast<std::uint8_t>(b);
        }
    }
    for (int b = 0x81; b <= 0xBA; ++b) {
        t.e0_b8[b] = static_cast<std::uint8_t>(b + 0x20);
    }
    t.e0_b8[0xBF] = 0xDF;
    for (int b = 0x80; b <= 0x9B; ++b) {
        t.e0_b9[b] = static_cast<std::uint8_t>(b + 0x60);
    }
    t.e2_80[0xA6] = 0x85; // horizontal ellipsis
    t.e2_80[0x98] = 0x91; // left single quotation mark
    t.e2_80[0x99] = 0x92; // right single quotation mark
    t.e2_80[0x9C] = 0x93; // left double quotation mark
    t.e2_80[0x9D] = 0x94; // right double quotation mark
    t.e2_80[0xA2] = 0x95; // bullet
    t.e2_80[0x93] = 0x96; // en dash
    t.e2_80[0x94] = 0x97; // em dash
    for (int b = 0x81; b <= 0x84; ++b) {
        t.ef_a3[b] = static_cast<std::uint8_t>(b + 0x5A);
    }
    for (int b = 0x85; b <= 0x87; ++b) {
        t.ef_a3[b] = static_cast<std::uint8_t>(b + 0x77);
    }
    return t;
}

inline constexpr SequenceTables kSequences = MakeSequenceTables();

} // namespace detail

struct SequenceMatch {
    std::uint8_t byte = 0;
    std::uint8_t length = 0; // 0: no converted sequence starts here
};

// The converted sequence that starts at `p`, looking no further than
// `available` bytes.
inline SequenceMatch MatchSequence(const std::uint8_t* p, std::size_t available)
{
    using detail::kSequences;
    if (available < 2) {
        return {};
    }
    std::uint8_t byte = 0;
    switch (p[0]) {
    case 0xC2:
        byte = kSequences.c2[p[1]];
        return byte != 0 ? SequenceMatch{byte, 2} : SequenceMatch{};
    case 0xE0:
        if (available < 3) {
            return {};
        }
        if (p[1] == 0xB8) {
            byte = kSequences.e0_b8[p[2]];
        } else if (p[1] == 0xB9) {
            byte = kSequences.e0_b9[p[2]];
        }
        break;
    case 0xE2:
        if (available < 3 || p[1] != 0x80) {
            return {};
        }
        byte = kSequences.e2_80[p[2]];
        break;
    case 0xEF:
        if (available < 3 || p[1] != 0xA3) {
            return {};
        }
        byte = kSequences.ef_a3[p[2]];
        break;
    default:
        return {};
    }
    return byte != 0 ? SequenceMatch{byte, 3} : SequenceMatch{};
}

} // namespace zererod::engine
