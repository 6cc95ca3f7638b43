/*
 * Finds where a page names its character set and rewrites those names to windows-874. Two
 * attribute readers serve two needs: GetAttribute yields lower-cased copies for Scan, which only
 * classifies a label, while TagAttributes records byte offsets so that Replace can edit the tag
 * itself. Scan moves forward with one position and stops at the first meta tag that declares a
 * known label; Prescan and PrescanHead are its two modes. MetaDeclarations turns one whole tag
 * into spans, which RewriteMetaDeclaration replaces and DeclaresUtf8 classifies. ReadsAsLegacyThai
 * stands apart and judges a page by its bytes alone.
 */
#include "engine/charset_declarations.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace zererod::engine {

namespace {

// HTML's five whitespace bytes. The vertical tab (0x0B), which std::isspace also accepts, is not
// among them and so stays part of a name or value.
bool IsSpace(std::uint8_t b)
{
    return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

bool IsAlpha(std::uint8_t b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Folds ASCII only: `M` (0x4D) becomes `m` (0x6D), while bytes from 0x80 up pass unchanged,
// whatever the locale.
std::uint8_t Lower(std::uint8_t b)
{
    return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b - 'A' + 'a') : b;
}

// Only `text` is folded, so `lower` must already be in lower case; a capital in it could never
// match.
bool EqualsLower(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Lower(static_cast<std::uint8_t>(text[i])) != static_cast<std::uint8_t>(lower[i])) {
            return false;
        }
    }
    return true;
}

// `available` is what is left of the buffer at `p`; a prefix longer than that fails before any
// byte is read.
bool StartsWithLower(const std::uint8_t* p, std::size_t available, std::string_view lower)
{
    if (available < lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (Lower(p[i]) != static_cast<std::uint8_t>(lower[i])) {
            return false;
        }
    }
    return true;
}

// The prescan's "get an attribute". Returns false at a `>` or when the bytes
// run out (`ran_out` set then).
struct Attribute {
    std::string name;  // lower case
    std::string value; // lower case
};

// On true, `at` stands after what was read, possibly on the tag's `>`, where the next call returns
// false. On false without `ran_out`, `at` is still on the `>`, and the ++at that ends Scan's loop
// steps over it. With `ran_out` set the attribute may be half filled.
bool GetAttribute(const std::uint8_t* data, std::size_t size, std::size_t& at, Attribute& attribute, bool& ran_out)
{
    attribute = {};
    while (at < size && (IsSpace(data[at]) || data[at] == '/')) {
        ++at;
    }
    if (at >= size) {
        ran_out = true;
        return false;
    }
    if (data[at] == '>') {
        return false;
    }
    while (true) {
        if (at >= size) {
            ran_out = true;
            return false;
        }
        const std::uint8_t b = data[at];
        // A `=` ends the name only once there is one; a leading `=` becomes its first byte, so
        // `=a=b` gives the name `=a` and the value `b`.
        if (b == '=' && !attribute.name.empty()) {
            ++at;
            break;
        }
        if (IsSpace(b)) {
            while (at < size && IsSpace(data[at])) {
                ++at;
            }
            if (at >= size) {
                ran_out = true;
                return false;
            }
            // In `async src=x` this leaves `at` on the `s` of `src`, and `async` is returned with
            // an empty value.
            if (data[at] != '=') {
                return true;
            }
            ++at;
            break;
        }
        if (b == '/' || b == '>') {
            return true;
        }
        attribute.name.push_back(static_cast<char>(Lower(b)));
        ++at;
    }
    while (at < size && IsSpace(data[at])) {
        ++at;
    }
    if (at >= size) {
        ran_out = true;
        return false;
    }
    if (data[at] == '"' || data[at] == '\'') {
        const std::uint8_t quote = data[at++];
        while (at < size && data[at] != quote) {
            attribute.value.push_back(static_cast<char>(Lower(data[at++])));
        }
        if (at >= size) {
            ran_out = true;
            return false;
        }
        ++at;
        return true;
    }
    if (data[at] == '>') {
        return true;
    }
    // A `/` does not end an unquoted value: `charset=utf-8/>` has the value `utf-8/`.
    while (at < size && !IsSpace(data[at]) && data[at] != '>') {
        attribute.value.push_back(static_cast<char>(Lower(data[at++])));
    }
    // An unquoted value that touches the end of the bytes counts as cut off, since the next byte
    // might have continued it.
    if (at >= size) {
        ran_out = true;
        return false;
    }
    return true;
}

// Where HTML's "extracting a character encoding from a meta element" finds
// the name in a content attribute's value: [begin, end) of `content`.
bool FindCharsetInContent(std::string_view content, std::size_t& begin, std::size_t& end)
{
    std::size_t at = 0;
    while (true) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(content.data());
        std::size_t found = std::string_view::npos;
        // Adding 7, the length of "charset", to `i` rather than subtracting it from the size keeps
        // the unsigned arithmetic from wrapping when the content is shorter than that.
        for (std::size_t i = at; i + 7 <= content.size(); ++i) {
            if (StartsWithLower(p + i, content.size() - i, "charset")) {
                found = i;
                break;
            }
        }
        if (found == std::string_view::npos) {
            return false;
        }
        at = found + 7;
        while (at < content.size() && IsSpace(p[at])) {
            ++at;
        }
        // A "charset" without a `=` is just a word, so the search resumes behind it: "charset;
        // charset=utf-8" still gives utf-8.
        if (at >= content.size() || p[at] != '=') {
            continue;
        }
        ++at;
        while (at < content.size() && IsSpace(p[at])) {
            ++at;
        }
        if (at >= content.size()) {
            return false;
        }
        if (p[at] == '"' || p[at] == '\'') {
            // The closing quote must be of the same kind as the opening one; without it there is
            // no name at all, not one that runs to the end.
            const std::size_t close = content.find(static_cast<char>(p[at]), at + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            begin = at + 1;
            end = close;
            return true;
        }
        // In "text/html; charset=utf-8" the `=` is at 18, so the name is [19, 24). A `;` or
        // whitespace ends it.
        begin = at;
        end = at;
        while (end < content.size() && !IsSpace(p[end]) && p[end] != ';') {
            ++end;
        }
        return true;
    }
}

// A start tag's attributes as the tokenizer splits them, with where each
// value lies in the tag's bytes (the first of each name only, as in the DOM).
struct TagAttribute {
    std::string name; // lower case
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
    bool has_value = false;
};

// Parses the attributes of the tag at `data` after its name, up to its `>`.
// Returns the tag's length including the `>`, or 0 if it does not end.
std::size_t TagAttributes(const std::uint8_t* data, std::size_t size, std::vector<TagAttribute>& attributes)
{
    // Offsets count from the tag's `<` at 0. In `<meta charset=utf-8>` the tag name ends at 5, the
    // value is [14, 19) and the returned length is 20.
    std::size_t at = 1;
    while (at < size && !IsSpace(data[at]) && data[at] != '/' && data[at] != '>') {
        ++at;
    }
    while (true) {
        while (at < size && (IsSpace(data[at]) || data[at] == '/')) {
            ++at;
        }
        if (at >= size) {
            return 0;
        }
        if (data[at] == '>') {
            return at + 1;
        }
        TagAttribute attribute;
        // The first byte is taken without a test, so every attribute read moves `at` forward, even
        // on a stray `=`.
        attribute.name.push_back(static_cast<char>(Lower(data[at++]))); // may be `=`
        while (at < size && !IsSpace(data[at]) && data[at] != '/' && data[at] != '>' && data[at] != '=') {
            attribute.name.push_back(static_cast<char>(Lower(data[at++])));
        }
        std::size_t after = at;
        while (after < size && IsSpace(data[after])) {
            ++after;
        }
        if (after < size && data[after] == '=') {
            at = after + 1;
            while (at < size && IsSpace(data[at])) {
                ++at;
            }
            if (at >= size) {
                return 0;
            }
            attribute.has_value = true;
            if (data[at] == '"' || data[at] == '\'') {
                const std::uint8_t quote = data[at++];
                attribute.value_begin = at;
                while (at < size && data[at] != quote) {
                    ++at;
                }
                if (at >= size) {
                    return 0;
                }
                attribute.value_end = at++;
            } else if (data[at] == '>') {
                attribute.value_begin = attribute.value_end = at;
            } else {
                attribute.value_begin = at;
                while (at < size && !IsSpace(data[at]) && data[at] != '>') {
                    ++at;
                }
                attribute.value_end = at;
            }
        }
        // A repeated attribute is parsed to get past it but then dropped, so a later `charset` in
        // the same tag is neither classified nor rewritten.
        bool seen = false;
        for (const TagAttribute& earlier : attributes) {
            seen = seen || earlier.name == attribute.name;
        }
        if (!seen) {
            attributes.push_back(std::move(attribute));
        }
    }
}

// A half-open range of offsets from the tag's `<`; `begin` equals `end` for an empty value.
struct Declaration {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The charset names a meta tag declares, in order of position.
std::size_t MetaDeclarations(const std::uint8_t* data, std::size_t size, std::vector<Declaration>& found)
{
    std::vector<TagAttribute> attributes;
    const std::size_t length = TagAttributes(data, size, attributes);
    if (length == 0) {
        return 0;
    }
    // A view of the page's own bytes in their original case, so positions found in it can be
    // turned back into tag offsets.
    auto value = [&](const TagAttribute& a) {
        return std::string_view(reinterpret_cast<const char*>(data) + a.value_begin, a.value_end - a.value_begin);
    };
    // This takes a pass of its own because `http-equiv` may stand after the `content` it gives
    // meaning to.
    bool pragma = false;
    for (const TagAttribute& a : attributes) {
        pragma = pragma || (a.name == "http-equiv" && EqualsLower(value(a), "content-type"));
    }
    for (const TagAttribute& a : attributes) {
        // A bare `charset` has no value to replace, unlike `charset=""`, which yields an empty
        // span.
        if (!a.has_value) {
            continue;
        }
        if (a.name == "charset") {
            found.push_back({a.value_begin, a.value_end});
        } else if (a.name == "content" && pragma) {
            std::size_t begin = 0;
            std::size_t end = 0;
            if (FindCharsetInContent(value(a), begin, end)) {
                // FindCharsetInContent counts from the start of the value: with the value at 40, a
                // name at [19, 24) lies at [59, 64) in the tag.
                found.push_back({a.value_begin + begin, a.value_begin + end});
            }
        }
    }
    // Replace depends on this ascending order.
    std::sort(found.begin(), found.end(), [](const Declaration& x, const Declaration& y) { return x.begin < y.begin; });
    return length;
}

// The spans must be ascending and must not overlap. Putting the eleven bytes of windows-874 in
// place of `utf-8` shifts all that follows by six. An empty span gets the name inserted, and a
// value that already was windows-874 is counted too.
int Replace(std::string& tag, const std::vector<Declaration>& spans)
{
    // From the back, so that earlier positions stay valid.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        tag.replace(it->begin, it->end - it->begin, kWindows874);
    }
    return static_cast<int>(spans.size());
}

} // namespace

namespace {

// Elements that may stand in <head>: a tag of any other ends the head for
// the declaration browsers still honour past the first kilobyte.
bool BelongsInHead(std::string_view name)
{
    static constexpr std::string_view kNames[] = {"html", "head", "meta", "link", "script", "style",
                                                  "title", "base", "noscript", "object"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Elements whose content a parser reads as text: tags inside them are not tags.
bool HoldsText(std::string_view name)
{
    return name == "script" || name == "style" || name == "title" || name == "textarea" || name == "noscript" ||
           name == "xmp";
}

// The prescan over `size` bytes; with `head_only`, past the first
// kPrescanBytes it goes on only while the page is still in its head, as
// browsers that honour a late declaration do (Chromium parses the head for
// one), reading the content of script, style and title as text.
PrescanResult Scan(const std::uint8_t* data, std::size_t size, bool head_only)
{
    PrescanResult result;
    std::size_t at = 0;
    bool in_head = true;
    while (at < size) {
        // A `<body>` at byte 200 clears `in_head`, yet the scan goes on to byte 1024 before it
        // stops here. A tag that starts at byte 1023 is still read whole.
        if (head_only && !in_head && at >= kPrescanBytes) {
            return result;
        }
        const std::uint8_t* p = data + at;
        const std::size_t left = size - at;
        if (StartsWithLower(p, left, "<!--")) {
            // The first `-->` after the `<`: its dashes may be those of the
            // opening, so that `<!-->` and `<!--->` are whole comments.
            std::size_t close = at + 2;
            while (close + 3 <= size && !(data[close] == '-' && data[close + 1] == '-' && data[close + 2] == '>')) {
                ++close;
            }
            if (close + 3 > size) {
                return result;
            }
            // Leaves `at` on the `>`, as the other tag branches do, so that the shared ++at below
            // moves past it.
            at = close + 2;
        } else if (left >= 6 && StartsWithLower(p, left, "<meta") && (IsSpace(p[5]) || p[5] == '/')) {
            // The sixth byte had to be whitespace or `/`, so `<meta>` and `<metadata ...>` go to
            // the general tag branch below.
            const std::size_t tag_start = at;
            at += 6;
            std::vector<std::string> names;
            bool got_pragma = false;
            // 1 means the name came from `content` and counts only beside a Content-Type
            // `http-equiv`; 0 means it came from `charset` and stands alone.
            int need_pragma = -1; // unset
            LabelKind kind = LabelKind::kUnknown;
            bool have_charset = false;
            Attribute attribute;
            bool ran_out = false;
            while (GetAttribute(data, size, at, attribute, ran_out)) {
                bool listed = false;
                for (const std::string& name : names) {
                    listed = listed || name == attribute.name;
                }
                // The first attribute of a name wins; its repeats are ignored.
                if (listed) {
                    continue;
                }
                names.push_back(attribute.name);
                if (attribute.name == "http-equiv") {
                    got_pragma = got_pragma || attribute.value == "content-type";
                } else if (attribute.name == "content" && !have_charset) {
                    std::size_t begin = 0;
                    std::size_t end = 0;
                    if (FindCharsetInContent(attribute.value, begin, end)) {
                        kind = ClassifyLabel(std::string_view(attribute.value).substr(begin, end - begin));
                        have_charset = true;
                        need_pragma = 1;
                    }
                } else if (attribute.name == "charset") {
                    // `charset` beats `content` in either order: coming second it overwrites
                    // `kind`, coming first it shuts `content` out through `have_charset`. This
                    // holds even when its own label is unknown.
                    kind = ClassifyLabel(attribute.value);
                    have_charset = true;
                    need_pragma = 0;
                }
            }
            // A tag cut off by the end of the bytes declares nothing, even if its charset was
            // already read.
            if (ran_out) {
                return result;
            }
            if (need_pragma != -1 && !(need_pragma == 1 && !got_pragma) && have_charset &&
                kind != LabelKind::kUnknown) {
                result.found = true;
                result.kind = kind;
                result.tag_start = tag_start;
                return result;
            }
        } else if (left >= 2 && p[0] == '<' && (IsAlpha(p[1]) || (left >= 3 && p[1] == '/' && IsAlpha(p[2])))) {
            const bool closing = p[1] == '/';
            std::string name; // up to a `/`, which the prescan skips with the name
            bool named = false;
            at += closing ? 2 : 1;
            while (at < size && !IsSpace(data[at]) && data[at] != '>') {
                named = named || data[at] == '/';
                if (!named) {
                    name.push_back(static_cast<char>(Lower(data[at])));
                }
                ++at;
            }
            Attribute attribute;
            bool ran_out = false;
            // The attributes are read only to find the real end of the tag: the `>` inside the
            // quotes of `<a title="x>y">` does not end it.
            while (GetAttribute(data, size, at, attribute, ran_out)) {
            }
            if (ran_out) {
                return result;
            }
            if (head_only) {
                // Once cleared this stays cleared. Only tags are looked at here; text between them
                // does not end the head.
                in_head = in_head && BelongsInHead(name) && !(closing && name == "head");
                if (!closing && HoldsText(name)) {
                    // On to its end tag, which the loop then reads.
                    const std::string end = "</" + name;
                    // `at` is on the `>` of the start tag, so the search begins with the first
                    // byte of the content. Setting `at` to `close - 1` afterwards lets the ++at
                    // land on the `<` of the end tag.
                    std::size_t close = at + 1;
                    while (close < size && !StartsWithLower(data + close, size - close, end)) {
                        ++close;
                    }
                    if (close >= size) {
                        return result;
                    }
                    at = close - 1;
                }
            }
        } else if (left >= 2 && p[0] == '<' && (p[1] == '!' || p[1] == '/' || p[1] == '?')) {
            while (at < size && data[at] != '>') {
                ++at;
            }
            if (at >= size) {
                return result;
            }
        }
        ++at;
    }
    return result;
}

} // namespace

PrescanResult Prescan(const std::uint8_t* data, std::size_t size)
{
    // In this mode the content of script and style is not skipped, so a `<meta` written there can
    // decide, unlike in PrescanHead.
    return Scan(data, size, false);
}

PrescanResult PrescanHead(const std::uint8_t* data, std::size_t size)
{
    return Scan(data, size, true);
}

namespace {

// A byte Windows-874 reads as a Thai letter, digit or sign.
bool ThaiIn874(std::uint8_t b)
{
    // Leaves out 0xDB to 0xDE and 0xFC to 0xFF, which Windows-874 does not assign, and all below
    // 0xA1, such as its no-break space and curly quotes.
    return (b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB);
}

} // namespace

// Walks the bytes as a UTF-8 decoder would and weighs counts, because legacy Thai can form valid
// pairs by chance: D2 A1 is well-formed and adds 2 to `whole`. A1 D2 before a space adds 2 to both
// `broken` and `thai`.
bool ReadsAsLegacyThai(const std::uint8_t* data, std::size_t size, bool complete)
{
    std::uint64_t whole = 0;  // bytes of well-formed sequences outside ASCII
    std::uint64_t broken = 0; // bytes a UTF-8 decoder replaces
    std::uint64_t thai = 0;   // of those, the ones Windows-874 reads as Thai
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t b = data[at];
        if (b < 0x80) {
            ++at;
            continue;
        }
        // The bounds a decoder sets on the byte after the lead: no overlong
        // forms, no surrogates, nothing past U+10FFFF.
        int continuations = 0;
        std::uint8_t lower = 0x80;
        std::uint8_t upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            continuations = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            continuations = 2;
            lower = b == 0xE0 ? 0xA0 : 0x80;
            upper = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            continuations = 3;
            lower = b == 0xF0 ? 0x90 : 0x80;
            upper = b == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t end = at + 1;
        int got = 0;
        // A byte that does not fit is not consumed: in E0 B8 41 the first two count as broken and
        // 41 is read afresh as ASCII.
        while (got < continuations && end < size && data[end] >= lower && data[end] <= upper) {
            ++end;
            ++got;
            // Only the byte right after the lead has narrowed bounds; later ones may be anything
            // from 0x80 to 0xBF.
            lower = 0x80;
            upper = 0xBF;
        }
        if (continuations > 0 && got == continuations) {
            whole += end - at;
        } else if (end >= size && !complete) {
            break; // cut by the end of what was given: not known to be broken
        } else {
            for (std::size_t i = at; i < end; ++i) {
                ++broken;
                thai += ThaiIn874(data[i]) ? 1 : 0;
            }
        }
        at = end;
    }
    // Both counts are 0 for empty or pure ASCII input, so the strict comparison gives false. Three
    // Thai bytes in four broken ones pass (12 >= 12), two in three do not (8 < 9).
    return broken > whole && 4 * thai >= 3 * broken;
}

int RewriteMetaDeclaration(std::string& tag)
{
    std::vector<Declaration> spans;
    if (MetaDeclarations(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size(), spans) == 0) {
        return 0;
    }
    // The spans are offsets, not pointers, so they stay usable when the string reallocates as it
    // grows.
    return Replace(tag, spans);
}

int RewriteXmlDeclaration(std::string& tag)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(tag.data());
    // The whitespace test keeps out `<?xml-stylesheet ...>`, and the size test before it makes
    // sure there is a sixth byte.
    if (!StartsWithLower(p, tag.size(), "<?xml") || tag.size() < 6 || !IsSpace(p[5])) {
        return 0;
    }
    // Unlike the opening, this is matched in lower case only, and just the first occurrence is
    // tried.
    const std::size_t name = tag.find("encoding", 5);
    if (name == std::string::npos) {
        return 0;
    }
    std::size_t at = name + 8;
    while (at < tag.size() && IsSpace(p[at])) {
        ++at;
    }
    if (at >= tag.size() || p[at] != '=') {
        return 0;
    }
    ++at;
    while (at < tag.size() && IsSpace(p[at])) {
        ++at;
    }
    if (at >= tag.size() || (p[at] != '"' && p[at] != '\'')) {
        return 0;
    }
    const std::size_t close = tag.find(static_cast<char>(p[at]), at + 1);
    if (close == std::string::npos) {
        return 0;
    }
    // In `<?xml version="1.0" encoding="utf-8"?>` the opening quote is at 29, so [30, 35) is
    // replaced and both quotes stay. `p` may dangle after this call.
    return Replace(tag, {{at + 1, close}});
}

bool DeclaresUtf8(const std::uint8_t* data, std::size_t size, std::size_t& length)
{
    std::vector<Declaration> spans;
    // With a length of 0 no spans are added, so false then means an unfinished tag; with any other
    // length it means a whole tag that does not declare UTF-8.
    length = MetaDeclarations(data, size, spans);
    for (const Declaration& span : spans) {
        const std::string_view name(reinterpret_cast<const char*>(data) + span.begin, span.end - span.begin);
        if (ClassifyLabel(name) == LabelKind::kUtf8) {
            return true;
        }
    }
    return false;
}

} // namespace zererod::engine
