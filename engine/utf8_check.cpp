#include "engine/utf8_check.h"

#include <array>
#include <bit>
#include <cstring>

namespace zererod::engine {

namespace {

// What a byte may start: how many bytes the character takes, and the range
// its second byte must lie in. The ranges keep out overlong forms (C0, C1,
// E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and code points past
// U+10FFFF (F4 90.., F5..FF); bytes 80..BF start nothing.
struct Lead {
    std::uint8_t length = 0; // 0: not a lead byte
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
};

constexpr std::array<Lead, 256> MakeLeads()
{
    std::array<Lead, 256> leads{};
    for (int b = 0; b < 0x80; ++b) {
        leads[b].length = 1;
    }
    for (int b = 0xC2; b <= 0xDF; ++b) {
        leads[b].length = 2;
    }
    for (int b = 0xE0; b <= 0xEF; ++b) {
        leads[b].length = 3;
    }
    for (int b = 0xF0; b <= 0xF4; ++b) {
        leads[b].length = 4;
    }
    leads[0xE0].low = 0xA0;
    leads[0xED].high = 0x9F;
    leads[0xF0].low = 0x90;
    leads[0xF4].high = 0x8F;
    return leads;
}

constexpr std::array<Lead, 256> kLeads = MakeLeads();

bool IsContinuation(std::uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// Whether the `size` bytes at `p` (fewer than the character takes, or all
// of them) could begin, or are, the character `lead` starts.
bool FitsSoFar(const std::uint8_t* p, std::size_t size, const Lead& lead)
{
    if (size >= 2 && (p[1] < lead.low || p[1] > lead.high)) {
        return false;
    }
    for (std::size_t i = 2; i < size; ++i) {
        if (!IsContinuation(p[i])) {
            return false;
        }
    }
    return true;
}

enum class Stop { kEnd, kCut, kInvalid };

// Looks from `p` on; stops at `end`, at a character the end cuts off, or at
// the first ill-formed sequence, where `p` is left.
Stop Scan(const std::uint8_t*& p, const std::uint8_t* const end)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (p != end) {
        if (*p < 0x80) {
            // Most of a page's markup is ASCII: eight bytes a step.
            while (end - p >= 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, p, 8);
                const std::uint64_t high = word & kHighBits;
                if (high != 0) {
                    if constexpr (std::endian::native == std::endian::little) {
                        p += std::countr_zero(high) / 8;
                    } else {
                        p += std::countl_zero(high) / 8;
                    }
                    break;
                }
                p += 8;
            }
            while (p != end && *p < 0x80) {
                ++p;
            }
            continue;
        }
        const Lead& lead = kLeads[*p];
        if (lead.length == 0) {
            return Stop::kInvalid;
        }
        const auto left = static_cast<std::size_t>(end - p);
        if (left < lead.length) {
            return FitsSoFar(p, left, lead) ? Stop::kCut : Stop::kInvalid;
        }
        if (p[1] < lead.low || p[1] > lead.high) {
            return Stop::kInvalid;
        }
        if (lead.length >= 3 && !IsContinuation(p[2])) {
            return Stop::kInvalid;
        }
        if (lead.length == 4 && !IsContinuation(p[3])) {
            return Stop::kInvalid;
        }
        p += lead.length;
    }
    return Stop::kEnd;
}

} // namespace

std::size_t Utf8Check::Complete(const std::uint8_t* data, std::size_t size)
{
    const Lead& lead = kLeads[held_[0]];
    const std::size_t take = std::min<std::size_t>(lead.length - held_size_, size);
    std::memcpy(held_ + held_size_, data, take);
    held_size_ += take;
    if (!FitsSoFar(held_, held_size_, lead)) {
        invalid_ = offset_ - (held_size_ - take);
    } else if (held_size_ == lead.length) {
        held_size_ = 0;
    }
    return take;
}

bool Utf8Check::Feed(const std::uint8_t* data, std::size_t size)
{
    if (invalid_) {
        return false;
    }
    std::size_t from = 0;
    if (held_size_ != 0) {
        from = Complete(data, size);
        if (invalid_ || held_size_ != 0) {
            offset_ += size;
            return !invalid_;
        }
    }
    const std::uint8_t* p = data + from;
    const std::uint8_t* const end = data + size;
    switch (Scan(p, end)) {
    case Stop::kEnd: break;
    case Stop::kCut:
        held_size_ = static_cast<std::size_t>(end - p);
        std::memcpy(held_, p, held_size_);
        break;
    case Stop::kInvalid:
        invalid_ = offset_ + static_cast<std::uint64_t>(p - data);
        break;
    }
    offset_ += size;
    return !invalid_;
}

bool Utf8Check::Finish()
{
    if (!invalid_ && held_size_ != 0) {
        invalid_ = offset_ - held_size_;
    }
    return !invalid_;
}

} // namespace zererod::engine
