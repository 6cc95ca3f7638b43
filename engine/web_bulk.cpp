// The web converter's bulk paths (text, plain tags, runs of characters
// outside the code page) and what drives the machine.

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/charset_declarations.h"
#include "engine/find_last.h"
#include "engine/line_ends.h"
#include "engine/named_references.h"
#include "engine/byte_scan.h"
#include "engine/web_machine.h"

namespace zererod::engine::page {

bool Machine::BulkStops(web_scan::Stops& stops) const
{
    if (!bulk || holding || capture != Capture::kOff || needed != 0) {
        return false;
    }
    switch (state) {
    case Html::kData:
        stops = {'<', '<', '<'};
        return true;
    case Html::kText:
        if (text == Text::kRcdata || text == Text::kRawtext || text == Text::kPlaintext) {
            stops = {'<', '<', '<'};
            return true;
        }
        return false;
    case Html::kAttributeValueDouble:
        stops = {'"', '"', '"'};
        return !tracking_type && url.kind == Url::kOff;
    case Html::kAttributeValueSingle:
        stops = {'\'', '\'', '\''};
        return !tracking_type && url.kind == Url::kOff;
    case Html::kComment:
        stops = {'-', '!', '>'};
        return true;
    case Html::kTagName:
        stops = {'/', '>', '>', true};
        return true;
    case Html::kAttributeName:
        stops = {'/', '>', '=', true};
        // Names that say how the tag is read, or what it is given, are seen
        // one at a time.
        return !end_tag && element != Element::kScript && element != Element::kLink &&
               (foreign == 0 || (name != "annotation-xml" && name != "font"));
    case Html::kAttributeValueUnquoted:
        stops = {'>', '>', '>', true};
        return !tracking_type && url.kind == Url::kOff;
    default:
        return false;
    }
}

[[gnu::always_inline]] inline int Machine::Decode(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t& c, bool& broken)
{
    const LeadByte lead = ReadLeadByte(*p);
    const int length = lead.continuations == 0 ? 0 : lead.continuations + 1;
    std::uint8_t low = lead.lower;
    std::uint8_t high = lead.upper;
    c = lead.bits;
    int used = 1;
    broken = length == 0;
    while (!broken && used < length) {
        if (p + used >= end) {
            return 0;
        }
        const std::uint8_t b = p[used];
        if (b < low || b > high) {
            broken = true;
            break;
        }
        c = (c << 6) | (b & 0x3Fu);
        low = 0x80;
        high = 0xBF;
        ++used;
    }
    if (broken) {
        c = kReplacement;
    }
    return used;
}

const std::uint8_t* Machine::ReferenceRun(const std::uint8_t* p, const std::uint8_t* end)
{
    // At most a reference of twelve bytes for each byte taken.
    constexpr std::size_t kRun = 4096;
    if (end - p > static_cast<std::ptrdiff_t>(kRun)) {
        end = p + kRun;
    }
    static constexpr char kReplacementReference[8] = {'&', '#', '6', '5', '5', '3', '3', ';'};
    // Four of them, written in one piece.
    static constexpr char kReplacementReferences[32] = {
        '&', '#', '6', '5', '5', '3', '3', ';', '&', '#', '6', '5', '5', '3', '3', ';',
        '&', '#', '6', '5', '5', '3', '3', ';', '&', '#', '6', '5', '5', '3', '3', ';'};
    const std::uint8_t* const from = p;
    // The run of replacements may write up to three past its end, the
    // vector kernel up to its slack.
    std::uint8_t* o = sink->Reserve(12 * static_cast<std::size_t>(end - p) +
                                    std::max(sizeof kReplacementReferences, web_scan::kReferencesSlack));
    // Counted here, not in the members the output could alias.
    std::uint64_t invalid = 0;
    std::uint64_t characters = 0;
    std::uint64_t references = 0;
    // The bytes that each stand for a U+FFFD of their own, the commonest
    // break, marked by the vector kernel a window at a time (`alone`, from
    // `base`) and their references written four at a time.
    const auto alone_mask = kernels->web_alone_mask;
    const std::uint8_t* base = p;
    std::uint64_t alone = p < end ? alone_mask(p, end) : 0;
    // A run that goes on past a few steps (broken text, a page in another
    // script) is taken a window at a time where the level can; a character
    // or two among Thai or ASCII text costs less one at a time.
    const auto window_kernel = kernels->web_references;
    constexpr int kStepsAlone = 2;
    int steps = 0;
    while (p < end) {
        if (window_kernel != nullptr && ++steps > kStepsAlone) {
            // It stops where the steps below stop, or at the end.
            web_scan::ReferenceCounts counts;
            p = window_kernel(p, end, o, counts);
            invalid += counts.invalid;
            characters += counts.characters;
            references += counts.references;
            break;
        }
        if (p - base >= 64) {
            base = p;
            alone = alone_mask(p, end);
        }
        // Lanes past the window shift in clear: a run stops at its end.
        const auto lone = static_cast<std::size_t>(std::countr_zero(~(alone >> (p - base))));
        if (lone != 0) {
            for (std::size_t i = 0; i < lone; i += 4) {
                std::memcpy(o + 8 * i, kReplacementReferences, sizeof kReplacementReferences);
            }
            o += 8 * lone;
            invalid += lone;
            p += lone;
            continue;
        }
        const std::uint8_t lead = *p;
        if (lead < 0x80) {
            break;
        }
        if (lead == 0xE0 && end - p >= 3 && scan::ThaiLetter(p) != 0) {
            break; // Thai text: the vector kernels take it from here
        }
        if (lead == 0xC2 && end - p >= 2 && web_scan::IsUnkeptControl(p[1])) {
            break; // reported where it stands, one at a time
        }
        // A lead byte whose next byte follows it (the mask says so, or it is
        // the last): decoded here, the second byte known good.
        if (end - p < 2) {
            break;
        }
        std::uint32_t c = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        int used = 2;
        if (lead >= 0xE0) {
            if (end - p < 3) {
                break;
            }
            c = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            used = (p[2] & 0xC0) == 0x80 ? 3 : 0;
            if (used != 0 && lead >= 0xF0) {
                if (end - p < 4) {
                    break;
                }
                c = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
                used = (p[3] & 0xC0) == 0x80 ? 4 : 0;
            }
        }
        if (used == 0) {
            // Cut off before its last continuation byte: one U+FFFD for
            // what it had, and the byte that broke it read afresh.
            p += 2 + (lead >= 0xF0 && (p[2] & 0xC0) == 0x80);
            std::memcpy(o, kReplacementReference, 8);
            o += 8;
            ++invalid;
            continue;
        }
        p += used;
        if (const std::uint8_t byte = Windows874Byte(c); byte != 0) {
            *o++ = byte;
            ++characters;
            continue;
        }
        // The code point in decimal, seven digits at most, written without a
        // branch on how many: the leading zeros are left out of the copy.
        const int n = 1 + (c >= 10) + (c >= 100) + (c >= 1000) + (c >= 10000) + (c >= 100000) + (c >= 1000000);
        // Eight bytes copied in one piece; the room reserved holds them.
        char digits[16] = {};
        for (int i = 6; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + c % 10);
            c /= 10;
        }
        digits[7] = ';';
        o[0] = '&';
        o[1] = '#';
        std::memcpy(o + 2, digits + 7 - n, 8);
        o += 3 + n;
        ++references;
    }
    sink->Commit(o);
    stats.invalid += invalid;
    stats.characters += characters;
    stats.references += references;
    offset += static_cast<std::uint64_t>(p - from); // no line feed among these bytes
    return p;
}

namespace {

// Whether the `length` bytes at `name` spell `lower` in any case; exact for
// names made of letters.
bool NameIs(const std::uint8_t* name, std::size_t length, std::string_view lower)
{
    if (length != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if ((name[i] | 0x20) != static_cast<std::uint8_t>(lower[i])) {
            return false;
        }
    }
    return true;
}

// The element named by the `length` bytes at `name`, in any case, among
// those after whose start tag the page goes on otherwise than in text, and
// form and link, whose tags the converter may add to (all 3 to 9 letters
// long); kOther for every other name.
Element ElementNamed(const std::uint8_t* name, std::size_t length)
{
    const auto is = [&](std::string_view lower) { return NameIs(name, length, lower); };
    switch (length) {
    case 3:
        return is("svg") ? Element::kForeign : is("xmp") ? Element::kRaw : Element::kOther;
    case 4:
        return is("meta")   ? Element::kMeta
               : is("math") ? Element::kForeign
               : is("form") ? Element::kForm
               : is("link") ? Element::kLink
                            : Element::kOther;
    case 5:
        return is("title") ? Element::kEscapable : is("style") ? Element::kStyle : Element::kOther;
    case 6:
        return is("script") ? Element::kScript : is("iframe") ? Element::kRaw : Element::kOther;
    case 7:
        return is("noembed") ? Element::kRaw : Element::kOther;
    case 8:
        return is("textarea") ? Element::kEscapable
               : is("noscript") || is("noframes") ? Element::kRaw
                                                  : Element::kOther;
    case 9:
        return is("plaintext") ? Element::kPlaintext : Element::kOther;
    default:
        return Element::kOther;
    }
}

// A hash of a tag name by its length and its first and last bytes, in any
// case, and the hashes of the names ElementNamed knows: most other names are
// told apart from those by one lookup, with no branch on their length.
constexpr unsigned NameHash(std::uint8_t first, std::uint8_t last, std::size_t length)
{
    return ((first | 0x20u) * 5 + (last | 0x20u) * 41 + static_cast<unsigned>(length) * 8) & 255;
}

constexpr std::array<std::uint64_t, 4> MakeElementNameHashes()
{
    std::array<std::uint64_t, 4> hashes{};
    for (const std::string_view name : {"svg", "xmp", "meta", "math", "title", "style", "script", "iframe", "noembed",
                                        "textarea", "noscript", "noframes", "plaintext", "form", "link"}) {
        const unsigned hash = NameHash(static_cast<std::uint8_t>(name.front()), static_cast<std::uint8_t>(name.back()),
                                       name.size());
        hashes[hash / 64] |= std::uint64_t{1} << (hash % 64);
    }
    return hashes;
}
constexpr std::array<std::uint64_t, 4> kElementNameHashes = MakeElementNameHashes();

// ElementNamed, with most other names told by their hash.
Element ElementNamedQuickly(const std::uint8_t* name, std::size_t length)
{
    const unsigned hash = NameHash(name[0], name[length - 1], length);
    if (((kElementNameHashes[hash / 64] >> (hash % 64)) & 1) == 0) {
        return Element::kOther;
    }
    return ElementNamed(name, length);
}

// Whether the attributes of a script or link start tag, from the end of its
// name at `p` to its end, as the tokenizer splits them, load a script (`src`)
// or a style sheet (a `rel` with the word stylesheet) but name no charset:
// Machine::BeforeTagEnd's question, for the tags the bulk path passes whole.
bool LoadsWithoutCharset(Element kind, const std::uint8_t* p, const std::uint8_t* end)
{
    const auto space = [](std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; };
    bool source = false;
    bool rel_seen = false;
    while (p < end) {
        while (p < end && (space(*p) || *p == '/')) {
            ++p;
        }
        if (p >= end || *p == '>') {
            break;
        }
        const std::uint8_t* const name = p++; // a first `=` belongs to the name
        while (p < end && !space(*p) && *p != '/' && *p != '>' && *p != '=') {
            ++p;
        }
        const auto length = static_cast<std::size_t>(p - name);
        if (NameIs(name, length, "charset")) {
            return false;
        }
        source = source || (kind == Element::kScript && NameIs(name, length, "src"));
        const bool rel = kind == Element::kLink && !rel_seen && NameIs(name, length, "rel");
        rel_seen = rel_seen || rel;
        while (p < end && space(*p)) {
            ++p;
        }
        if (p < end && *p == '=') {
            ++p;
            while (p < end && space(*p)) {
                ++p;
            }
            const std::uint8_t* value = p;
            if (p < end && (*p == '"' || *p == '\'')) {
                const std::uint8_t quote = *p++;
                value = p;
                while (p < end && *p != quote) {
                    ++p;
                }
            } else {
                while (p < end && !space(*p) && *p != '>') {
                    ++p;
                }
            }
            // Its words, one of them stylesheet.
            for (const std::uint8_t* word = value; rel && word < p;) {
                const std::uint8_t* word_end = word;
                while (word_end < p && !space(*word_end)) {
                    ++word_end;
                }
                source = source || NameIs(word, static_cast<std::size_t>(word_end - word), "stylesheet");
                word = word_end + 1;
            }
            if (p < end && (*p == '"' || *p == '\'')) {
                ++p;
            }
        }
    }
    return source;
}

// Whether the seven bytes at `p` spell `doctype` in any case.
bool IsDoctype(const std::uint8_t* p)
{
    static constexpr char kDoctype[] = "doctype";
    for (int i = 0; i < 7; ++i) {
        if ((p[i] | 0x20) != static_cast<std::uint8_t>(kDoctype[i])) {
            return false;
        }
    }
    return true;
}

// The commonest declarations, whole, with the span of their charset's name:
// a meta tag that is one of them, in any case, is rewritten without being
// parsed.
struct CommonDeclaration {
    std::string_view before;
    std::string_view after;
};
constexpr CommonDeclaration kCommonDeclarations[] = {
    {"<meta charset=\"", "\">"},
    {"<meta http-equiv=\"content-type\" content=\"text/html; charset=", "\">"},
};

// Whether the `length` bytes at `p` start with `lower` in any case (`lower`
// holds no letters whose case folds onto other bytes).
bool StartsWithLowerCase(const std::uint8_t* p, std::size_t length, std::string_view lower)
{
    if (length < lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(lower[i]);
        if (p[i] != b && !(IsAlpha(b) && (p[i] | 0x20) == b)) {
            return false;
        }
    }
    return true;
}

// The meta tag of the `length` ASCII bytes at `tag` as the page should have
// it, in `out`; returns how many charset names it changed.
int RewriteMeta(const std::uint8_t* tag, std::size_t length, std::string& out)
{
    const char* const text = reinterpret_cast<const char*>(tag);
    for (const CommonDeclaration& common : kCommonDeclarations) {
        if (!StartsWithLowerCase(tag, length, common.before) ||
            length < common.before.size() + common.after.size()) {
            continue;
        }
        const std::size_t tail = length - common.after.size();
        if (!StartsWithLowerCase(tag + tail, common.after.size(), common.after)) {
            continue;
        }
        // The name itself: letters, digits and dashes only, as in `utf-8`.
        std::size_t at = common.before.size();
        while (at < tail && (IsAlpha(tag[at]) || (tag[at] >= '0' && tag[at] <= '9') || tag[at] == '-' ||
                             tag[at] == '_')) {
            ++at;
        }
        if (at != tail || at == common.before.size()) {
            continue;
        }
        out.assign(text, common.before.size());
        out += kWindows874;
        out.append(text + tail, common.after.size());
        return 1;
    }
    out.assign(text, length);
    return RewriteMetaDeclaration(out);
}

// Whether the bytes after an `&` at `p` may be a reference the
// one-at-a-time path writes as percent escapes in a query: numeric ones, and
// names of HTML's that stand for a character outside ASCII, read as there
// (EndQueryReference). Cut off by `end`, they may.
[[gnu::always_inline]] inline bool MayReferToNonAscii(const std::uint8_t* p, const std::uint8_t* end)
{
    if (p < end && *p == '#') {
        return true;
    }
    if (end - p >= 4 && std::memcmp(p, "amp;", 4) == 0) {
        return false; // the commonest by far
    }
    // The letters and digits, as many as that path holds and one more, and
    // the byte after them, which tells a name's `;` and whether a legacy
    // name without one is a reference.
    const std::uint8_t* q = p;
    while (q < end && q - p <= static_cast<std::ptrdiff_t>(kLongestNamedReference) &&
           (IsAlpha(*q) || (*q >= '0' && *q <= '9'))) {
        ++q;
    }
    if (q >= end) {
        return true;
    }
    NamedReference reference;
    return MatchNamedReferenceInAttribute({reinterpret_cast<const char*>(p), static_cast<std::size_t>(q + 1 - p)},
                                          reference) != 0 &&
           (reference.first >= 0x80 || reference.second >= 0x80);
}

} // namespace

const std::uint8_t* Machine::QueryLimit(const std::uint8_t* p, const std::uint8_t* end)
{
    // The run starts in text, so a `?` before it lies in no tag and says
    // nothing; one in a tag after it may begin the query of a URL, whose
    // characters outside ASCII, and references to them, only the
    // one-at-a-time path writes (as percent escapes). The run stops short of
    // the first such byte or `&` after a `?`; tags with queries in ASCII
    // (`&amp;` and `&name=` among them), and Thai text, stay on it.
    constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
    if (offset >= query_limit || offset > query_scanned) {
        query_limit = kNoLimit;
        query_scanned = offset;
        query_open = false;
    }
    if (query_limit == kNoLimit && query_scanned - offset < static_cast<std::uint64_t>(end - p)) {
        const std::uint8_t* q = p + (query_scanned - offset);
        while (q < end) {
            if (!query_open) {
                const void* question = std::memchr(q, '?', static_cast<std::size_t>(end - q));
                if (question == nullptr) {
                    q = end;
                    break;
                }
                q = static_cast<const std::uint8_t*>(question) + 1;
                query_open = true;
            }
            // Eight bytes at a time: ASCII queries run long. The bytes from
            // 0x80 up and the `&`s are marked (with some bytes after an `&`
            // that are neither, told apart below), each looked at in turn.
            const std::uint8_t* found = nullptr;
#ifdef ZRD_HAVE_SSE2
            // Sixteen at a time where the vector unit does it, marked exactly.
            const __m128i ampersand = _mm_set1_epi8('&');
            while (found == nullptr && end - q >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                auto marked = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, ampersand))));
                for (; marked != 0; marked &= marked - 1) {
                    const std::uint8_t* const at = q + std::countr_zero(marked);
                    if (*at >= 0x80 || MayReferToNonAscii(at + 1, end)) {
                        found = at;
                        break;
                    }
                }
                q += 16;
            }
#endif
            while (found == nullptr && end - q >= 8 && std::endian::native == std::endian::little) {
                std::uint64_t word = 0;
                std::memcpy(&word, q, 8);
                const std::uint64_t ampersands = word ^ 0x2626262626262626u;
                std::uint64_t marked =
                    (word | ((ampersands - 0x0101010101010101u) & ~ampersands)) & 0x8080808080808080u;
                for (; marked != 0; marked &= marked - 1) {
                    const std::uint8_t* const at = q + std::countr_zero(marked) / 8;
                    if (*at >= 0x80 || (*at == '&' && MayReferToNonAscii(at + 1, end))) {
                        found = at;
                        break;
                    }
                }
                q += 8;
            }
            for (; found == nullptr && q < end; ++q) {
                if (*q >= 0x80 || (*q == '&' && MayReferToNonAscii(q + 1, end))) {
                    found = q;
                }
            }
            if (found != nullptr) {
                q = found;
                query_limit = offset + static_cast<std::uint64_t>(q - p);
                break;
            }
        }
        query_scanned = offset + static_cast<std::uint64_t>(q - p);
    }
    if (query_limit - offset < static_cast<std::uint64_t>(end - p)) {
        end = p + (query_limit - offset);
    }
    return end;
}

const std::uint8_t* Machine::TextRun(const std::uint8_t* p, const std::uint8_t* end)
{
    using web_scan::TagMasks;
    if (end - p > static_cast<std::ptrdiff_t>(kTextSlice)) {
        end = p + kTextSlice;
    }
    end = QueryLimit(p, end);
    // The output of the bytes from `from` goes to `o`, reserved for one
    // byte per input byte at most.
    const std::uint8_t* from = p;
    std::uint8_t* o = sink->Reserve(static_cast<std::size_t>(end - p) + web_scan::kWebScanSlack);
    std::uint64_t letters = 0;
    // ASCII text and plain tags go out as they came: copied in one piece
    // from `copied` when something else must be written.
    const std::uint8_t* copied = p;
    const auto copy_to = [&](const std::uint8_t* to) {
        std::memcpy(o, copied, static_cast<std::size_t>(to - copied));
        o += to - copied;
        copied = to;
    };
    // Sends what came from `from` up to `to` on, and counts it.
    const auto finish = [&](const std::uint8_t* to) {
        copy_to(to);
        sink->Commit(o);
        stats.characters += letters;
        letters = 0;
        if (count_lines) {
            CountLines(from, to, offset);
        }
        offset += static_cast<std::uint64_t>(to - from);
    };
    // The masks of the `window` bytes from `base` (none until the first
    // look); positions only move forward.
    const auto tag_masks = kernels->web_tag_masks;
    const std::uint8_t* base = p;
    std::size_t window = 0;
    TagMasks masks;
    // The first byte from `at` on that `kMask` marks, or `end`.
    const auto next = [&](std::uint64_t TagMasks::*mask, const std::uint8_t* at) {
        while (true) {
            auto lane = static_cast<std::size_t>(at - base);
            if (lane >= window) {
                window = 64;
                if (at >= end) {
                    return end;
                }
                // Whole windows on: each byte is looked at once.
                base += lane & ~std::size_t{63};
                lane &= 63;
                tag_masks(base, end, masks);
            }
            if (const std::uint64_t bits = (masks.*mask) >> lane; bits != 0) {
                return at + std::countr_zero(bits);
            }
            at = base + 64;
        }
    };
    // The rest of a tag from the byte after its name's first letter at
    // `letter`, by the tokenizer's states (kTagSteps), one structural byte at
    // a time, a window at a time: returns where the tag ends, or nullptr if
    // it cannot go out as it came; `name_end` receives where its name ends.
    const auto walk_tag = [&](const std::uint8_t* letter, const std::uint8_t*& name_end) __attribute__((always_inline)) -> const std::uint8_t* {
        const std::uint8_t* s = next(&TagMasks::structure, letter + 1);
        if (s >= end) {
            return nullptr;
        }
        std::uint8_t at = kTagTagName;
        const std::uint8_t* last = letter;
        name_end = s;
        std::uint64_t bits = masks.structure & (~std::uint64_t{0} << (s - base));
        while (true) {
            // The tag's own name a byte at a time, minding where it ends.
            while (bits != 0 && at == kTagTagName) {
                const std::uint8_t* const t = base + std::countr_zero(bits);
                bits &= bits - 1;
                const unsigned index = kTagByte[*t] | (t != last + 1 ? 8u : 0u);
                name_end = t;
                at = static_cast<std::uint8_t>((kTagSteps[index] >> (4 * at)) & 15);
                last = t;
            }
            // Its attributes two structural bytes a step.
            while (at < kTagEnd && (bits & (bits - 1)) != 0) {
                const std::uint8_t* const t = base + std::countr_zero(bits);
                bits &= bits - 1;
                const std::uint8_t* const u = base + std::countr_zero(bits);
                bits &= bits - 1;
                const unsigned first = kTagByte[*t] | (t != last + 1 ? 8u : 0u);
                const unsigned second = kTagByte[*u] | (u != t + 1 ? 8u : 0u);
                const auto pair = static_cast<std::uint8_t>((kTagPairSteps[first << 4 | second] >> (4 * at)) & 15);
                if (pair >= kTagEnd) {
                    if (const auto alone = static_cast<std::uint8_t>((kTagSteps[first] >> (4 * at)) & 15);
                        alone >= kTagEnd) {
                        at = alone;
                        last = t;
                        break;
                    }
                }
                at = pair;
                last = u;
            }
            if (at < kTagEnd && bits != 0) {
                const std::uint8_t* const t = base + std::countr_zero(bits);
                bits &= bits - 1;
                const unsigned index = kTagByte[*t] | (t != last + 1 ? 8u : 0u);
                at = static_cast<std::uint8_t>((kTagSteps[index] >> (4 * at)) & 15);
                last = t;
            }
            if (at < kTagEnd || at == kTagTagName) {
                if (end - base <= 64) {
                    return nullptr; // the tag goes on past `end`
                }
                base += 64;
                tag_masks(base, end, masks);
                bits = masks.structure;
                continue;
            }
            if (at == kTagHighDouble || at == kTagHighSingle) {
                // Thai in the value (a title, an alt text): converted here.
                const std::uint8_t quote = at == kTagHighDouble ? '"' : '\'';
                copy_to(last);
                const std::uint8_t* const closing =
                    kernels->web_scan(last, end, o, web_scan::Stops{quote, quote, quote}, letters);
                copied = closing;
                if (closing >= end || *closing != quote) {
                    return nullptr;
                }
                at = kTagAfterValue;
                last = closing;
                const std::uint8_t* const t = next(&TagMasks::structure, closing + 1);
                if (t >= end) {
                    return nullptr;
                }
                bits = masks.structure & (~std::uint64_t{0} << (t - base));
                continue;
            }
            return at == kTagEnd ? last + 1 : nullptr;
        }
    };
    // Whole windows of text and plain tags, where the level has a kernel for
    // them: the text is read once, and a tag costs no branch of its own.
    // The run goes on from the last window that ended between tags; where a
    // window holds anything else, the tag walk below takes it.
    const auto text_windows = kernels->web_text_windows;
    const auto windows = [&] {
        copy_to(p);
        web_scan::TextWindows taken;
        text_windows(p, end, o, taken);
        // Where the windows keep taking nothing (text full of other
        // characters), they are tried ever further on, so that looking at
        // them costs little. A byte they may not take right here is no such
        // miss: they are tried again once it is passed.
        if (taken.reached == 0) {
            windows_after = offset + static_cast<std::uint64_t>(p - from) + 1;
            return;
        }
        window_misses = taken.taken == 0 ? std::min(window_misses + 1, 8u) : 0;
        windows_after = offset + static_cast<std::uint64_t>(p - from) + taken.reached +
                        ((std::uint64_t{32} << window_misses) - 32);
        p += taken.taken;
        o += taken.written;
        letters += taken.letters;
        copied = p;
    };
    while (true) {
        if (text_windows != nullptr && offset + static_cast<std::uint64_t>(p - from) >= windows_after) {
            windows();
        }
        if (p >= end || *p < 0x80) {
            p = next(&TagMasks::text, p);
            if (p >= end) {
                break;
            }
        }
        if (*p >= 0x80) {
            // Thai text, converted until the next tag.
            copy_to(p);
            const std::uint8_t* after = kernels->web_scan(p, end, o, web_scan::Stops{'<', '<', '<'}, letters);
            copied = after;
            if (after == p) {
                // Another character: its byte or its reference, then on.
                finish(p);
                after = ReferenceRun(p, end);
                from = after;
                copied = after;
                o = sink->Reserve(static_cast<std::size_t>(end - after) + web_scan::kWebScanSlack);
                if (after == p) {
                    break; // it runs past `end`
                }
            }
            p = after;
            continue;
        }
        // A tag that goes out as it came lets the text go on after it; any
        // other stops the run at its `<`.
        std::uint8_t* const tag_out = o;
        const std::uint8_t* const tag_copied = copied;
        const std::uint64_t tag_letters = letters;
        const std::uint8_t* after = nullptr;
        bool inserted = false;
        do {
            const std::uint8_t* q = p + 1;
            if (end - q > 8 && *q == '!' && IsDoctype(q + 1)) {
                // A doctype in ASCII goes out as it came, up to its `>`.
                const std::uint8_t* s = q + 8;
                while ((s = next(&TagMasks::structure, s)) < end && *s != '>' && *s < 0x80) {
                    ++s;
                }
                if (s < end && *s == '>') {
                    after = s + 1;
                }
                break;
            }
            if (end - q < 2) {
                break;
            }
            // Without a branch: open and end tags alternate with no pattern.
            const bool closing_tag = *q == '/';
            q += closing_tag;
            if (!IsAlpha(*q)) {
                break;
            }
            const std::uint8_t* s = nullptr; // where the name ends
            const std::uint8_t* const tag_end = walk_tag(q, s);
            if (tag_end == nullptr) {
                break;
            }
            // An end tag changes nothing here (no svg or math is open).
            const Element kind = closing_tag ? Element::kOther : ElementNamedQuickly(q, static_cast<std::size_t>(s - q));
            if ((kind == Element::kScript || kind == Element::kLink) && LoadsWithoutCharset(kind, s, tag_end)) {
                if (copied != tag_copied) {
                    break; // converted inside: the one-at-a-time path takes it
                }
                // Told to be read as UTF-8 (Machine::BeforeTagEnd). The run
                // ends after this tag, or the script's end tag, so that the
                // room reserved, a byte for each byte, holds the longer tag.
                copy_to(tag_end - 1);
                std::memcpy(o, kLoadCharset.data(), kLoadCharset.size());
                o += kLoadCharset.size();
                inserted = true;
            }
            if (kind == Element::kOther || kind == Element::kLink) {
                after = tag_end;
                break;
            }
            if (kind == Element::kMeta) {
                if (copied != tag_copied) {
                    break; // converted inside: the one-at-a-time path takes it
                }
                // A meta tag too long to be held goes out as it came.
                const auto length = static_cast<std::size_t>(tag_end - p);
                int changed = 0;
                if (length < kMaxCapture) {
                    changed = RewriteMeta(p, length, meta_tag);
                }
                if (changed != 0) {
                    finish(p);
                    sink->Append(reinterpret_cast<const std::uint8_t*>(meta_tag.data()), meta_tag.size());
                    stats.declarations += static_cast<std::uint64_t>(changed);
                    if (count_lines) {
                        CountLines(p, tag_end, offset);
                    }
                    offset += length;
                    from = tag_end;
                    copied = tag_end;
                    o = sink->Reserve(static_cast<std::size_t>(end - tag_end) + web_scan::kWebScanSlack);
                }
                after = tag_end;
                break;
            }
            if (kind != Element::kScript && kind != Element::kStyle && kind != Element::kEscapable) {
                break;
            }
            // The text of a script or style sheet in ASCII without `<`, or of
            // a title or text area where only Thai letters are converted, goes
            // out as it came too, with the element's end tag.
            const auto length = static_cast<std::size_t>(s - q);
            const std::string_view tag_name = kind == Element::kScript  ? "script"
                                              : kind == Element::kStyle ? "style"
                                              : length == 5             ? "title"
                                                                        : "textarea";
            const bool escapable = kind == Element::kEscapable;
            const std::uint8_t* t = tag_end;
            while ((t = next(&TagMasks::text, t)) < end) {
                if (*t >= 0x80) {
                    if (!escapable) {
                        break;
                    }
                    copy_to(t);
                    const std::uint8_t* const stop =
                        kernels->web_scan(t, end, o, web_scan::Stops{'<', '<', '<'}, letters);
                    copied = stop;
                    if (stop == t) {
                        break;
                    }
                    t = stop;
                    continue;
                }
                const std::uint8_t* const closing = t + 2 + length;
                if (closing < end && t[1] == '/' && NameIs(t + 2, length, tag_name) &&
                    kTagByte[*closing] <= kGreaterByte) {
                    const auto content = static_cast<std::size_t>(t - tag_end);
                    if (kind == Element::kStyle && std::memchr(tag_end, '\\', content) != nullptr &&
                        std::memchr(tag_end, '?', content) != nullptr) {
                        break; // an escape may stand in a url()'s query (Machine::StyleUrl)
                    }
                    const std::uint8_t* name_end = nullptr;
                    after = walk_tag(t + 2, name_end);
                    break;
                }
                if (!escapable) {
                    break;
                }
                ++t;
            }
        } while (false);
        if (after == nullptr) {
            // What it wrote is taken back: the one-at-a-time path takes the tag.
            o = tag_out;
            copied = tag_copied;
            letters = tag_letters;
            break;
        }
        p = after;
        if (inserted) {
            break;
        }
    }
    finish(p);
    return p;
}

bool Machine::TakesReferences() const
{
    switch (state) {
    case Html::kData:
        return true;
    case Html::kText:
        return text == Text::kRcdata;
    case Html::kAttributeValueDouble:
    case Html::kAttributeValueSingle:
    case Html::kAttributeValueUnquoted:
        return !tracking_type && url.kind == Url::kOff;
    default:
        return false;
    }
}

const std::uint8_t* Machine::WholeCharacter(const std::uint8_t* p, const std::uint8_t* end)
{
    if (TakesReferences()) {
        const std::uint8_t* after = ReferenceRun(p, end);
        return after == p ? nullptr : after;
    }
    std::uint32_t c = 0;
    bool broken = false;
    const int used = Decode(p, end, c, broken);
    if (used == 0) {
        return nullptr; // the rest may come with the next chunk
    }
    char_line = line;
    char_column = offset - line_start + 1;
    offset += static_cast<std::uint64_t>(used); // no line feed among these bytes
    Char(c, broken);
    return p + used;
}

void Machine::CountLines(const std::uint8_t* from, const std::uint8_t* to, std::uint64_t base)
{
    const auto size = static_cast<std::size_t>(to - from);
    const void* last = FindLast(from, size, '\n');
    if (last == nullptr) {
        return;
    }
    // Counted a vector at a time: text of short lines has many.
    const std::uint64_t feeds = CountLineFeeds(from, size);
    line += feeds;
    line_start = base + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(last) - from) + 1;
}

void Machine::Run(const std::uint8_t* p, const std::uint8_t* end)
{
    while (p < end) {
        if (state == Html::kData && bulk && !holding && capture == Capture::kOff && needed == 0 && foreign == 0 &&
            (*p < 0x80 || *p == 0xE0)) {
            const std::uint8_t* after = TextRun(p, end);
            if (after != p) {
                p = after;
                continue;
            }
        }
        web_scan::Stops stops{};
        // The bulk path only where it can take the first byte: structure
        // comes byte by byte, and a try costs more than the byte.
        if (BulkStops(stops) &&
            (*p < 0x80 ? stops.Has(*p) : !(*p == 0xE0 && end - p >= 3 && scan::ThaiLetter(p) != 0))) {
            if (*p >= 0x80 && state != Html::kComment) {
                if (const std::uint8_t* after = WholeCharacter(p, end); after != nullptr) {
                    p = after;
                    continue;
                }
            }
            Byte(*p++);
            continue;
        }
        if (BulkStops(stops)) {
            const std::uint8_t* slice_end = end - p > static_cast<std::ptrdiff_t>(kSlice) ? p + kSlice : end;
            const std::uint8_t* from = p;
            std::uint8_t* o = sink->Reserve(static_cast<std::size_t>(slice_end - p) + web_scan::kWebScanSlack);
            std::uint64_t letters = 0;
            p = kernels->web_scan(p, slice_end, o, stops, letters);
            sink->Commit(o);
            if (p != from) {
                stats.characters += letters;
                if (count_lines) {
                    CountLines(from, p, offset);
                }
                offset += static_cast<std::uint64_t>(p - from);
                if (state == Html::kComment) {
                    dashes = 0;
                    bang = false;
                    fresh = false;
                } else if (state == Html::kTagName) {
                    for (const std::uint8_t* q = from; q < p && name.size() < kMaxName; ++q) {
                        AppendName(name, *q);
                    }
                } else if (state == Html::kAttributeName) {
                    // Whether its value is a URL (AttributeNamed).
                    for (const std::uint8_t* q = from; q < p && attribute.size() < kMaxName; ++q) {
                        AppendName(attribute, *q);
                    }
                }
                continue;
            }
            if (*p >= 0x80 && state != Html::kComment) {
                // Stopped at a character outside the code page's letters:
                // decoded here at once when it lies whole in the chunk.
                if (const std::uint8_t* after = WholeCharacter(p, end); after != nullptr) {
                    p = after;
                    continue;
                }
            }
        }
        Byte(*p++);
    }
}

void Machine::Finish()
{
    if (needed > 0) {
        needed = 0;
        Char(kReplacement, true);
    }
    if (!css.escape_held.empty()) {
        EndStyleEscape();
    }
    if (capture != Capture::kOff) {
        capture = Capture::kTag; // an unfinished tag is not a declaration
        FlushCapture();
    }
    if (holding) {
        ReleaseHead(true);
    }
}

void Machine::Convert(const std::uint8_t* input, std::size_t size, bool final)
{
    const std::uint8_t* p = input;
    const std::uint8_t* const end = input + size;
    if (phase == Phase::kStart) {
        const std::size_t take = std::min(size, kPrescanBytes - start.size());
        start.insert(start.end(), p, p + take);
        p += take;
        if (start.size() < kPrescanBytes && !final) {
            return;
        }
        const PrescanResult found = Prescan(start.data(), start.size());
        if (found.found && found.kind == LabelKind::kWindows874 && !after_byte_order_mark) {
            phase = Phase::kCopy;
            stats.copied_unchanged = true;
            holding = false;
            sink->Append(start.data(), start.size());
            Advance(start.data(), start.size());
        } else {
            phase = Phase::kConvert;
            Run(start.data(), start.data() + start.size());
        }
        std::vector<std::uint8_t>().swap(start);
    }
    if (phase == Phase::kCopy) {
        if (p == end) {
            return;
        }
        sink->Append(p, static_cast<std::size_t>(end - p));
        Advance(p, static_cast<std::size_t>(end - p));
        return;
    }
    Run(p, end);
    if (final) {
        Finish();
    }
}

void Machine::Advance(const std::uint8_t* data, std::size_t size)
{
    if (count_lines) {
        CountLines(data, data + size, offset);
    }
    offset += size;
}

} // namespace zererod::engine::page
