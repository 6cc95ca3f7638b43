// The streaming converter. Ordinary bytes (everything but `&`, `<` and bytes
// from 0x80 up) are found and copied in bulk; runs of Thai letters go through
// the sequence tables one letter per step; the rest is the same rules as the
// reference, applied to a window that always reaches kMaxLookahead bytes past
// the current position (or to the true end of the input).

#include <algorithm>
#include <bit>
#include <array>
#include <cstring>

#include "engine/character_references.h"
#include "engine/charset_meta.h"
#include "engine/thai_code_page.h"
#include "engine/transcoder.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZRD_HAVE_SSE2 1
#endif

namespace zererod::engine {

namespace {

// Input handled per reservation in the sink, so that the sink's buffer stays
// at its ordinary size however much the caller passes in.
constexpr std::size_t kSlice = 64 * 1024;
// A vector store may run this far past the last byte kept.
constexpr std::size_t kStoreSlack = 16;

constexpr std::array<bool, 256> MakePlainBytes()
{
    std::array<bool, 256> plain{};
    for (int b = 0; b < 0x80; ++b) {
        plain[b] = b != '&' && b != '<';
    }
    return plain;
}
constexpr std::array<bool, 256> kPlain = MakePlainBytes();

// Copies ordinary bytes from `p` to `o` until a byte that needs a rule, or
// `stop`.
template <bool kSimd>
inline void CopyPlainRun(const std::uint8_t*& p, const std::uint8_t* stop, std::uint8_t*& o)
{
#ifdef ZRD_HAVE_SSE2
    if constexpr (kSimd) {
        const __m128i amp = _mm_set1_epi8('&');
        const __m128i lt = _mm_set1_epi8('<');
        while (stop - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            const __m128i special = _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
            if (mask != 0) {
                const unsigned skip = static_cast<unsigned>(std::countr_zero(mask));
                p += skip;
                o += skip;
                return;
            }
            p += 16;
            o += 16;
        }
    }
#endif
    while (p < stop && kPlain[*p]) {
        *o++ = *p++;
    }
}

// Length of the well-formed UTF-8 sequence at `p`, or 0.
std::size_t WellFormedLength(const std::uint8_t* p, std::size_t available)
{
    const std::uint8_t b0 = p[0];
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) {
            low = 0xA0;
        } else if (b0 == 0xED) {
            high = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) {
            low = 0x90;
        } else if (b0 == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (available < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Keeps the line count of `stats` up to date over a run of copied bytes.
void CountLines(TranscodeStats& stats, const std::uint8_t* base, const std::uint8_t* from,
                const std::uint8_t* to)
{
    const std::uint8_t* p = from;
    while (p < to) {
        const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(to - p));
        if (hit == nullptr) {
            return;
        }
        p = static_cast<const std::uint8_t*>(hit) + 1;
        ++stats.line;
        stats.line_start = stats.offset + static_cast<std::uint64_t>(p - base);
    }
}

// Converts from `p` while it is before `stop`; the input really ends at
// `end`, which lies at least kMaxLookahead bytes past `stop` unless the input
// ends there. Returns where it stopped.
template <bool kSimd, bool kCount>
const std::uint8_t* ConvertRange(const std::uint8_t* base, const std::uint8_t* p,
                                 const std::uint8_t* stop, const std::uint8_t* end,
                                 std::uint8_t*& o, TranscodeStats* stats)
{
    while (p < stop) {
        const std::uint8_t* run = p;
        CopyPlainRun<kSimd>(p, stop, o);
        if constexpr (kCount) {
            CountLines(*stats, base, run, p);
        }
        if (p >= stop) {
            break;
        }
        const std::uint8_t b0 = *p;
        const auto available = static_cast<std::size_t>(end - p);
        if (b0 >= 0x80) {
            SequenceMatch match = MatchSequence(p, available);
            if (match.length != 0) {
                // Thai text is mostly letters in a row: stay here while it is.
                do {
                    *o++ = match.byte;
                    p += match.length;
                    if constexpr (kCount) {
                        ++stats->characters;
                    }
                    if (p >= stop) {
                        break;
                    }
                    match = MatchSequence(p, static_cast<std::size_t>(end - p));
                } while (match.length != 0);
                continue;
            }
            std::size_t length = 1;
            if constexpr (kCount) {
                length = WellFormedLength(p, available);
                if (length == 0) {
                    ++stats->invalid;
                    length = 1;
                } else {
                    ++stats->unconverted;
                    if (stats->first_unconverted.size() < TranscodeStats::kMaxPositions) {
                        const std::uint64_t at = stats->offset + static_cast<std::uint64_t>(p - base);
                        stats->first_unconverted.push_back({stats->line, at - stats->line_start + 1});
                    }
                }
            }
            // The bytes after a lead byte that starts nothing can start
            // nothing either (they are 0x80..0xBF), so they go out together.
            std::memcpy(o, p, length);
            o += length;
            p += length;
        } else if (b0 == '&') {
            std::size_t position = 0;
            std::uint8_t byte = 0;
            if (ConvertReference(p, available, position, byte) == 1) {
                *o++ = byte;
                p += position;
                if constexpr (kCount) {
                    ++stats->references;
                }
            } else {
                *o++ = '&';
                ++p;
            }
        } else { // '<'
            std::size_t position = 0;
            if (OpensMetaTag(p, available) && IsCharsetMeta(p, available, position) == 1) {
                p += position;
                if constexpr (kCount) {
                    ++stats->declarations;
                }
            } else {
                *o++ = '<';
                ++p;
            }
        }
    }
    return p;
}

template <bool kSimd>
std::size_t Convert(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                    TranscodeStats* stats)
{
    const std::uint8_t* const end = input + size;
    const std::uint8_t* stop = end;
    if (!final) {
        stop = size > kMaxLookahead ? end - kMaxLookahead : input;
    }
    const std::uint8_t* p = input;
    while (p < stop) {
        const std::uint8_t* slice_stop = stop - p > static_cast<std::ptrdiff_t>(kSlice) ? p + kSlice : stop;
        const auto slice = static_cast<std::size_t>(slice_stop - p);
        // Every step writes at most one byte per input byte it consumes, and
        // a step starts only before slice_stop.
        std::uint8_t* o = out.Reserve(slice + kStoreSlack);
        if (stats != nullptr) {
            p = ConvertRange<kSimd, true>(input, p, slice_stop, end, o, stats);
        } else {
            p = ConvertRange<kSimd, false>(input, p, slice_stop, end, o, stats);
        }
        out.Commit(o);
    }
    const auto consumed = static_cast<std::size_t>(p - input);
    if (stats != nullptr) {
        stats->offset += consumed;
    }
    return consumed;
}

} // namespace

std::size_t ConvertBytes(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                         TranscodeStats* stats)
{
    return Convert<true>(input, size, final, out, stats);
}

std::size_t ConvertBytesPortable(const std::uint8_t* input, std::size_t size, bool final,
                                 ByteSink& out, TranscodeStats* stats)
{
    return Convert<false>(input, size, final, out, stats);
}

} // namespace zererod::engine
