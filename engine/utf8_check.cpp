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

// The verdict comes from a state machine that takes a byte in one shift:
// each state is a multiple of 6 below 64, and the row of a byte holds, at
// bit `state`, the state that byte leads to. The chain from byte to byte is
// that one shift (the mask is the shift instruction's own on x86-64), where
// the scan below takes a branch or more per character; the scan is run only
// to find where a text that failed goes wrong.
enum State : std::uint8_t {
    kAccept, // between characters
    kReject, // not UTF-8; stays so
    kOneMore, // continuation bytes still to come
    kTwoMore,
    kThreeMore,
    kAfterE0, // A0..BF next, then one more
    kAfterED, // 80..9F next, then one more
    kAfterF0, // 90..BF next, then two more
    kAfterF4, // 80..8F next, then two more
    kStates,
};

constexpr State Next(State state, int b)
{
    const bool continuation = b >= 0x80 && b <= 0xBF;
    switch (state) {
    case kAccept:
        if (b < 0x80) {
            return kAccept;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            return kOneMore;
        }
        if (b == 0xE0) {
            return kAfterE0;
        }
        if (b == 0xED) {
            return kAfterED;
        }
        if (b >= 0xE1 && b <= 0xEF) {
            return kTwoMore;
        }
        if (b == 0xF0) {
            return kAfterF0;
        }
        if (b >= 0xF1 && b <= 0xF3) {
            return kThreeMore;
        }
        return b == 0xF4 ? kAfterF4 : kReject;
    case kOneMore: return continuation ? kAccept : kReject;
    case kTwoMore: return continuation ? kOneMore : kReject;
    case kThreeMore: return continuation ? kTwoMore : kReject;
    case kAfterE0: return b >= 0xA0 && b <= 0xBF ? kOneMore : kReject;
    case kAfterED: return b >= 0x80 && b <= 0x9F ? kOneMore : kReject;
    case kAfterF0: return b >= 0x90 && b <= 0xBF ? kTwoMore : kReject;
    case kAfterF4: return b >= 0x80 && b <= 0x8F ? kTwoMore : kReject;
    default: return kReject;
    }
}

constexpr std::uint64_t kShift = 6;
static_assert(kStates * kShift <= 64);

constexpr std::array<std::uint64_t, 256> MakeRows()
{
    std::array<std::uint64_t, 256> rows{};
    for (int b = 0; b < 256; ++b) {
        for (int s = 0; s < kStates; ++s) {
            rows[b] |= static_cast<std::uint64_t>(Next(static_cast<State>(s), b)) * kShift << (s * kShift);
        }
    }
    return rows;
}

constexpr std::array<std::uint64_t, 256> kRows = MakeRows();

constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Takes the sixteen bytes at `p` into `state`.
inline std::uint64_t Step(std::uint64_t state, const std::uint8_t* p)
{
    if ((state & 63) == kAccept * kShift) {
        // Markup is mostly ASCII: sixteen bytes at once between characters.
        std::uint64_t words[2];
        std::memcpy(words, p, 16);
        if (((words[0] | words[1]) & kHighBits) == 0) {
            return state;
        }
    }
    for (int i = 0; i < 16; ++i) {
        state = kRows[p[i]] >> (state & 63);
    }
    return state;
}

// Runs the machine over the `size` bytes at `p` from `state` (a multiple of
// 6 in its low bits; what lies above them is left over from the rows).
std::uint64_t RunOne(std::uint64_t state, const std::uint8_t* p, std::size_t size)
{
    const std::uint8_t* const end = p + size;
    for (; end - p >= 16; p += 16) {
        state = Step(state, p);
    }
    for (; p != end; ++p) {
        state = kRows[*p] >> (state & 63);
    }
    return state & 63;
}

// The same, faster on long runs: each shift waits for the one before, so
// the second half runs alongside the first as a machine of its own, from
// the first character that starts there. The first half must then end
// between characters, or the byte that starts the second is out of place.
std::uint64_t Run(std::uint64_t state, const std::uint8_t* p, std::size_t size)
{
    if (size < 4096) {
        return RunOne(state, p, size);
    }
    const std::uint8_t* const end = p + size;
    const std::uint8_t* middle = p + size / 2;
    while (middle != end && (*middle & 0xC0) == 0x80) {
        ++middle;
    }
    std::uint64_t second = kAccept * kShift;
    const std::uint8_t* q = middle;
    for (; middle - p >= 16 && end - q >= 16; p += 16, q += 16) {
        state = Step(state, p);
        second = Step(second, q);
    }
    state = RunOne(state, p, static_cast<std::size_t>(middle - p));
    if (middle == end) {
        return state; // no character starts in the second half
    }
    return state == kAccept * kShift ? RunOne(second, q, static_cast<std::size_t>(end - q)) : kReject * kShift;
}

enum class Stop { kEnd, kCut, kInvalid };

// Looks from `p` on; stops at `end`, at a character the end cuts off, or at
// the first ill-formed sequence, where `p` is left.
Stop Scan(const std::uint8_t*& p, const std::uint8_t* const end)
{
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
    const std::uint64_t state = Run(state_, data, size);
    if (state != kReject * kShift) {
        state_ = state;
        Hold(data, size);
        offset_ += size;
        return true;
    }
    Locate(data, size);
    return false;
}

void Utf8Check::Hold(const std::uint8_t* data, std::size_t size)
{
    if (state_ == kAccept * kShift) {
        held_size_ = 0;
        return;
    }
    // The unfinished character: its lead byte and the continuation bytes
    // after it, the lead in this chunk or, when the chunk is all
    // continuation, held from before.
    std::size_t after = 0;
    while (after < size && after < 3 && IsContinuation(data[size - 1 - after])) {
        ++after;
    }
    if (after < size) {
        held_size_ = after + 1;
        std::memcpy(held_, data + size - held_size_, held_size_);
    } else if (size != 0) { // an empty chunk may come with no bytes behind it at all
        std::memcpy(held_ + held_size_, data, size);
        held_size_ += size;
    }
}

void Utf8Check::Locate(const std::uint8_t* data, std::size_t size)
{
    std::size_t from = 0;
    if (held_size_ != 0) {
        from = Complete(data, size);
    }
    const std::uint8_t* p = data + from;
    if (!invalid_ && Scan(p, data + size) == Stop::kInvalid) {
        invalid_ = offset_ + static_cast<std::uint64_t>(p - data);
    }
    // The machine found the chunk not UTF-8, so the scan does too.
    if (!invalid_) {
        invalid_ = offset_;
    }
}

bool Utf8Check::Finish()
{
    if (!invalid_ && state_ != kAccept * kShift) {
        invalid_ = offset_ - held_size_;
    }
    return !invalid_;
}

} // namespace zererod::engine
