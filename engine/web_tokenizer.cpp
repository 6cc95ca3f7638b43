// The web converter's HTML tokenizer, one character at a time: where each
// character stands in the page, and so how it is written.

#include <algorithm>

#include "engine/named_references.h"
#include "engine/web_machine.h"

namespace zererod::engine::page {

namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// HTML elements that end no earlier than their end tag or a close of an
// element around them, and that stop the search for an end tag's element.
bool IsSpecialHtml(std::string_view name)
{
    return IsOneOf(name, {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound",
                          "blockquote", "body", "br", "button", "caption", "center", "col", "colgroup", "dd",
                          "details", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure",
                          "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
                          "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link",
                          "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript",
                          "object", "ol", "p", "param", "plaintext", "pre", "script", "search", "section",
                          "select", "source", "style", "summary", "table", "tbody", "td", "template",
                          "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp"});
}

// HTML elements that hold nothing: never open.
bool IsVoidHtml(std::string_view name)
{
    return IsOneOf(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                          "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

bool IsHtmlPoint(Space space)
{
    return space == Space::kSvgHtmlPoint || space == Space::kMathHtmlPoint;
}

} // namespace

void Machine::Byte(std::uint8_t b)
{
    if (needed > 0) {
        if (b >= lower && b <= upper) {
            lower = 0x80;
            upper = 0xBF;
            code_point = (code_point << 6) | (b & 0x3Fu);
            Advance(b);
            if (--needed == 0) {
                Char(code_point, false);
            }
            return;
        }
        needed = 0;
        lower = 0x80;
        upper = 0xBF;
        Char(kReplacement, true);
    }
    char_line = line;
    char_column = offset - line_start + 1;
    Advance(b);
    if (b < 0x80) {
        Char(b, false);
    } else if (const LeadByte lead = ReadLeadByte(b); lead.continuations != 0) {
        needed = lead.continuations;
        code_point = lead.bits;
        lower = lead.lower;
        upper = lead.upper;
    } else {
        Char(kReplacement, true);
    }
}

void Machine::Advance(std::uint8_t b)
{
    ++offset;
    if (b == '\n') {
        ++line;
        line_start = offset;
    }
}

void Machine::AppendName(std::string& to, std::uint32_t c)
{
    if (to.size() < kMaxName) {
        to.push_back(c < 0x80 ? Lower(c) : '\x01');
    }
}

void Machine::StartAttribute()
{
    attribute.clear();
}

void Machine::AttributeNamed()
{
    tracking_type = false;
    url.tracking_equiv = false;
    url.kind = Url::kOff;
    if (!end_tag) {
        // background loads an image, longdesc is resolved for a script
        // reading it, and ping is posted to on a click: all in the page's
        // encoding. (manifest, itemtype and itemid no browser resolves.)
        if (IsOneOf(attribute, {"href", "src", "action", "formaction", "poster", "cite", "xlink:href"}) ||
            (attribute == "data" && name == "object") ||
            (attribute == "background" && IsOneOf(name, {"body", "table", "thead", "tbody", "tfoot", "tr", "td", "th"})) ||
            (attribute == "longdesc" && IsOneOf(name, {"img", "frame", "iframe"}))) {
            url.kind = Url::kOne;
        } else if (attribute == "srcset" || attribute == "imagesrcset") {
            url.kind = Url::kSrcset;
        } else if (attribute == "ping" && (name == "a" || name == "area")) {
            url.kind = Url::kList;
        } else if (element == Element::kMeta && attribute == "http-equiv" && !url.equiv_seen) {
            // Browsers take a tag's first attribute of a name.
            url.tracking_equiv = true;
            url.equiv.clear();
        } else if (element == Element::kMeta && attribute == "content" && url.equiv == "refresh") {
            // Browsers compare http-equiv as a whole, in any case.
            url.kind = Url::kRefresh;
        } else if (element == Element::kMeta && attribute == "content" && !url.equiv_seen &&
                   capture == Capture::kMeta && held_content.characters.empty()) {
            // An http-equiv may still make it a refresh: held with the tag.
            url.kind = Url::kHeld;
            held_content.active = true;
        }
        url.Begin(url.kind == Url::kRefresh ? UrlPart::kRefreshTime : UrlPart::kLead);
    }
    if (capture == Capture::kForm && attribute == "accept-charset") {
        form_names_charset = true;
    }
    if (!end_tag && (element == Element::kScript || element == Element::kLink)) {
        tag_names_charset = tag_names_charset || attribute == "charset";
        tag_loads = tag_loads || (element == Element::kScript && attribute == "src");
        if (element == Element::kLink && attribute == "rel" && !has_type) {
            // Its words, in `type`, say whether it loads a style sheet.
            has_type = true;
            tracking_type = true;
            type.clear();
        }
    }
    if (!end_tag && foreign != 0 && name == "font" && IsOneOf(attribute, {"color", "face", "size"})) {
        font_breaks_out = true;
    }
    // A script's type says whether it is code; an annotation-xml's
    // encoding whether it holds HTML.
    if (!end_tag && !has_type &&
        ((element == Element::kScript && attribute == "type") ||
         (foreign != 0 && attribute == "encoding" && name == "annotation-xml"))) {
        has_type = true;
        tracking_type = true;
        type.clear();
    }
}

void Machine::AttributeValue(std::uint32_t c, bool invalid)
{
    if (tracking_type && type.size() < 64) {
        type.push_back(c < 0x80 ? Lower(c) : '\x01');
    }
    if (url.tracking_equiv && url.equiv.size() < 16) {
        url.equiv.push_back(c < 0x80 ? Lower(c) : '\x01');
    }
    if (url.kind == Url::kHeld) {
        if (held_content.characters.empty()) {
            held_content.at = tag.size(); // after the quote, if any
        }
        held_content.characters.push_back({c, invalid, char_line, char_column});
        // Counted as the bytes it would be written as, so that the tag is
        // too long to be held just where it would be otherwise.
        std::size_t digits = 1;
        for (std::uint32_t n = invalid ? kReplacement : c; n >= 10; n /= 10) {
            ++digits;
        }
        held_content.bytes += c < 0x80 || (!invalid && Windows874Byte(c) != 0) ? 1 : 3 + digits;
        if (tag.size() + held_content.bytes >= kMaxCapture) {
            // Too long to be held: the tag goes out as it came.
            capture = Capture::kTag;
            FlushCapture();
        }
        return;
    }
    if (url.kind != Url::kOff) {
        UrlValue(c, invalid);
        return;
    }
    Out(c, Escape::kReference, invalid);
}

namespace {

bool IsUrlSpace(std::uint32_t c)
{
    return c <= ' ';
}

bool IsSchemeByte(std::uint32_t c, bool first)
{
    return IsAlpha(c) || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

bool IsHexDigit(std::uint32_t c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// What a numeric reference's number stands for, as browsers read it: the
// C1 range is Windows-1252's, the rest of what no character is U+FFFD.
std::uint32_t ReferencedCharacter(std::uint32_t n)
{
    static constexpr std::uint16_t kC1[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
    };
    if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
        return kReplacement;
    }
    return n >= 0x80 && n <= 0x9F ? kC1[n - 0x80] : n;
}

} // namespace

void Machine::PutPercentEscapes(std::uint32_t c)
{
    std::uint8_t bytes[4];
    int length = 0;
    if (c < 0x800) {
        bytes[length++] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        bytes[length++] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
        bytes[length++] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    } else {
        bytes[length++] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
        bytes[length++] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
        bytes[length++] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    }
    bytes[length++] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    for (int i = 0; i < length; ++i) {
        Put('%');
        PutNumber(bytes[i], 16, 2);
    }
    ++stats.references;
}

bool Machine::EndQueryReference(std::uint32_t c)
{
    const std::string_view written = url.reference;
    if (written.size() >= 2 && written[1] != '#') {
        // A name, read as browsers read one in an attribute value: the
        // longest of HTML's names, a legacy one also without its `;` but
        // not before `=` or a letter or digit (`?a=1&copy=2` stays as it
        // is). The letters and digits held end before `c`, so a name the
        // browser matches is all of them, or all and `c`, its `;`; a shorter
        // one is followed by a letter or digit and is none.
        // The bytes after the `&`, and `c` if it may say whether they are a name.
        char after[kLongestNamedReference + 1];
        std::size_t length = std::min(written.size() - 1, kLongestNamedReference);
        std::copy_n(written.begin() + 1, length, after);
        if (c != 0 && c < 0x80) {
            after[length++] = static_cast<char>(c);
        }
        NamedReference reference;
        const std::size_t taken = MatchNamedReferenceInAttribute({after, length}, reference);
        if (taken == 0 || (reference.first < 0x80 && reference.second < 0x80)) {
            // No reference, or the same ASCII from either page.
            Put(written);
            url.reference.clear();
            return false;
        }
        for (const std::uint32_t code : {reference.first, reference.second}) {
            if (code >= 0x80) {
                PutPercentEscapes(code);
            } else if (code != 0) {
                // The `<`, `=` or `>` before a combining mark: as a numeric
                // reference, which stands for it in any attribute value
                // (a `>` would end an unquoted one).
                PutReference(code);
            }
        }
        url.reference.clear();
        return taken == length && c == ';';
    }
    // `&#` then digits, or `&#x` then hex digits; browsers take it without
    // its `;` too.
    const bool hex = written.size() > 2 && (written[2] | 0x20) == 'x';
    const std::size_t digits = written.size() - (hex ? 3 : 2);
    if (written.size() < 2 || digits == 0) {
        Put(written);
        url.reference.clear();
        return false;
    }
    std::uint32_t n = 0;
    for (const char d : written.substr(hex ? 3 : 2)) {
        const std::uint32_t v = d <= '9' ? static_cast<std::uint32_t>(d - '0') : static_cast<std::uint32_t>((d | 0x20) - 'a' + 10);
        n = std::min<std::uint32_t>(n * (hex ? 16 : 10) + v, 0x110000);
    }
    const std::uint32_t referenced = ReferencedCharacter(n);
    if (referenced < 0x80) {
        // The same character from either page.
        Put(written);
        url.reference.clear();
        return false;
    }
    PutPercentEscapes(referenced);
    url.reference.clear();
    return c == ';';
}

void Machine::UrlValue(std::uint32_t c, bool invalid)
{
    while (true) {
        switch (url.part) {
        case UrlPart::kDone:
            Out(c, Escape::kReference, invalid);
            return;
        case UrlPart::kRefreshTime:
            // A delay of digits and dots, then white space, `;` or `,`, else
            // it names no URL; the URL may follow the white space alone.
            if ((c >= '0' && c <= '9') || c == '.') {
                if (!url.time_ended) {
                    url.time_seen = true;
                    Put(static_cast<std::uint8_t>(c));
                    return;
                }
            } else if (IsSpace(c)) {
                url.time_ended = url.time_seen;
                Put(static_cast<std::uint8_t>(c));
                return;
            } else if (url.time_seen && (c == ';' || c == ',')) {
                Put(static_cast<std::uint8_t>(c));
                url.part = UrlPart::kRefreshUrl;
                return;
            }
            url.part = url.time_ended ? UrlPart::kRefreshUrl : UrlPart::kDone;
            continue;
        case UrlPart::kRefreshUrl:
            // White space, then `url=`: what comes after is the URL; a quote
            // before it is none of it.
            if (url.prefix.empty() && (IsSpace(c) || c == '"' || c == '\'')) {
                Put(static_cast<std::uint8_t>(c));
                return;
            }
            if (url.prefix.size() < 3 && c < 0x80 && Lower(c) == "url"[url.prefix.size()]) {
                url.prefix.push_back(static_cast<char>(c));
                return;
            }
            if (url.prefix.size() == 3 && c == '=') {
                Put(url.prefix);
                Put('=');
                url.prefix.clear();
                return;
            }
            // Not `url=`: what was held is the URL's start.
            {
                const std::string url_start = std::move(url.prefix);
                url.prefix.clear();
                url.part = UrlPart::kLead;
                for (const char h : url_start) {
                    UrlValue(static_cast<std::uint8_t>(h), false);
                }
            }
            continue;
        case UrlPart::kLead:
            if (IsUrlSpace(c) || (url.kind == Url::kSrcset && c == ',')) {
                Out(c, Escape::kReference, invalid);
                return;
            }
            url.scheme.clear();
            url.special = true;
            url.part = UrlPart::kScheme;
            continue;
        case UrlPart::kScheme:
            if (IsSchemeByte(c, url.scheme.empty())) {
                // A long one is none of the special schemes, whatever follows.
                if (url.scheme.size() < 16) {
                    url.scheme.push_back(Lower(c));
                }
                Put(static_cast<std::uint8_t>(c));
                return;
            }
            if (c == ':' && !url.scheme.empty()) {
                // Only these schemes send a query in the page's encoding;
                // the others (and ws, wss) always in UTF-8.
                url.special = IsOneOf(url.scheme, {"http", "https", "ftp", "file"});
                Put(':');
                url.part = UrlPart::kPath;
                return;
            }
            // No scheme: relative to the page's, which is http, https or file.
            url.part = UrlPart::kPath;
            continue;
        case UrlPart::kPath:
        case UrlPart::kQuery:
        case UrlPart::kFragment:
            if ((url.kind == Url::kSrcset || url.kind == Url::kList) && IsSpace(c)) {
                // The URL ends, and a reference with it; in a srcset, a
                // comma it ends with ends its candidate.
                if (!url.reference.empty()) {
                    EndQueryReference(c);
                }
                url.part = url.kind == Url::kList || url.comma ? UrlPart::kLead : UrlPart::kDescriptors;
                Put(static_cast<std::uint8_t>(c));
                return;
            }
            url.comma = c == ',';
            if (url.part == UrlPart::kQuery && url.special) {
                if (!url.reference.empty()) {
                    const std::string& r = url.reference;
                    const bool digit = c >= '0' && c <= '9';
                    const bool more = r.size() == 1         ? c == '#' || IsAlpha(c) || digit
                                      : r[1] != '#'         ? IsAlpha(c) || digit
                                      : r.size() == 2       ? (c | 0x20) == 'x' || digit
                                      : (r[2] | 0x20) == 'x' ? IsHexDigit(c)
                                                             : digit;
                    // Room for the longest name; a numeric reference takes
                    // 16 bytes.
                    if (more && url.reference.size() < (r[1] == '#' ? 16 : kLongestNamedReference + 1)) {
                        url.reference.push_back(static_cast<char>(c));
                        return;
                    }
                    if (EndQueryReference(c)) {
                        return; // its `;`
                    }
                    continue;
                }
                if (c == '&') {
                    url.reference.push_back('&');
                    return;
                }
                if (c >= 0x80) {
                    // The browser reads the original page's query as UTF-8
                    // and sends these bytes.
                    if (invalid) {
                        ++stats.invalid;
                    }
                    PutPercentEscapes(c);
                    return;
                }
            }
            if (c == '?' && url.part == UrlPart::kPath) {
                url.part = UrlPart::kQuery;
            } else if (c == '#' && url.part != UrlPart::kFragment) {
                url.part = UrlPart::kFragment;
            }
            Out(c, Escape::kReference, invalid);
            return;
        case UrlPart::kDescriptors:
            if (c == ',') {
                url.part = UrlPart::kLead;
            }
            Out(c, Escape::kReference, invalid);
            return;
        }
    }
}

void Machine::EndUrlValue()
{
    if (url.kind != Url::kOff && !url.reference.empty()) {
        EndQueryReference(0);
    }
    if (url.kind == Url::kRefresh && !url.prefix.empty()) {
        Put(url.prefix);
        url.prefix.clear();
    }
}

void Machine::ValueEnded()
{
    tracking_type = false;
    EndUrlValue();
    url.kind = Url::kOff;
    url.equiv_seen = url.equiv_seen || url.tracking_equiv;
    url.tracking_equiv = false;
}

void Machine::WriteHeldContent()
{
    held_content.active = false;
    // Written where the value stood, before the rest of the tag, however
    // long: the tag may be flushed while another value is being read, whose
    // state is kept aside.
    const auto attribute_url = url;
    const std::uint64_t at_line = char_line;
    const std::uint64_t at_column = char_column;
    const std::size_t at = held_content.characters.empty() ? tag.size() : held_content.at;
    std::string rest = tag.substr(at);
    tag.resize(at);
    held_content.splicing = true;
    const bool refresh = url.equiv == "refresh";
    url.kind = refresh ? Url::kRefresh : Url::kOff;
    url.Begin(UrlPart::kRefreshTime);
    for (const HeldCharacter& h : held_content.characters) {
        char_line = h.line;
        char_column = h.column;
        if (refresh) {
            UrlValue(h.c, h.invalid);
        } else {
            Out(h.c, Escape::kReference, h.invalid);
        }
    }
    EndUrlValue();
    held_content.splicing = false;
    held_content.characters.clear();
    held_content.bytes = 0;
    tag += rest;
    url = attribute_url;
    if (url.kind == Url::kHeld) {
        url.kind = Url::kOff; // the rest of it goes out as it comes
    }
    char_line = at_line;
    char_column = at_column;
}

void Machine::NameEnded()
{
    element = Classify(name);
    if (capture == Capture::kTag) {
        if (!end_tag && element == Element::kMeta) {
            capture = Capture::kMeta;
        } else if (!end_tag && element == Element::kForm && forms_in_utf8 && foreign == 0) {
            capture = Capture::kForm;
            form_names_charset = false;
        } else {
            FlushCapture();
        }
    }
}

bool Machine::ScriptTypeIsCode() const
{
    if (!has_type) {
        return true;
    }
    std::string_view t = type; // lower case already
    while (!t.empty() && IsSpace(static_cast<unsigned char>(t.front()))) {
        t.remove_prefix(1);
    }
    while (!t.empty() && IsSpace(static_cast<unsigned char>(t.back()))) {
        t.remove_suffix(1);
    }
    // What browsers run: no type, a module, or one of the JavaScript MIME
    // types as they stand, without parameters (`text/javascript;
    // charset=utf-8` is a data block, not run). Import maps, speculation
    // rules and other JSON take the same escapes in their strings.
    static constexpr std::string_view kCode[] = {
        "", "module", "importmap", "speculationrules",
        "application/ecmascript", "application/javascript", "application/x-ecmascript",
        "application/x-javascript", "text/ecmascript", "text/javascript", "text/javascript1.0",
        "text/javascript1.1", "text/javascript1.2", "text/javascript1.3", "text/javascript1.4",
        "text/javascript1.5", "text/jscript", "text/livescript", "text/x-ecmascript", "text/x-javascript",
    };
    if (std::find(std::begin(kCode), std::end(kCode), t) != std::end(kCode)) {
        return true;
    }
    const std::string_view essence = t.substr(0, t.find(';'));
    return essence.ends_with("/json") || essence.ends_with("+json");
}

void Machine::BeforeTagEnd()
{
    if (end_tag || foreign != 0 || tag_names_charset) {
        return;
    }
    bool loads = element == Element::kScript && tag_loads;
    if (element == Element::kLink && has_type) {
        // A rel of space-separated words, one of them stylesheet.
        std::string_view words = type;
        while (!words.empty() && !loads) {
            const std::size_t space = words.find_first_of(" \t\n\f\r");
            loads = words.substr(0, space) == "stylesheet";
            words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        }
    }
    if (loads) {
        Put(kLoadCharset);
    }
}

void Machine::EmitTag()
{
    if (capture != Capture::kOff) {
        FlushCapture();
    }
    state = Html::kData;
    if (end_tag) {
        if (holding) {
            ContentBegins();
        }
        if (!open.empty()) {
            EndTagInForeign();
        }
    } else {
        if (holding && element == Element::kHead && after_head == kNone) {
            after_head = held.size();
        }
        if (holding && element == Element::kHtml && after_html == kNone) {
            after_html = held.size();
        }
        if (holding && element != Element::kHtml) {
            ContentBegins();
        }
        only_comments = false;
        if (!StartTagIsHtml()) {
            // An element of the svg or math around it, `<script>` and
            // `<style>` too: its text is text, references and all.
            if (!self_closing) {
                const Space around = open.back().space;
                const bool math = around == Space::kMath || around == Space::kMathHtmlPoint ||
                                  around == Space::kMathTextPoint;
                PushOpen(math ? Space::kMath : Space::kSvg);
            }
        } else if (element == Element::kForeign) {
            if (!self_closing) {
                PushOpen(name == "svg" ? Space::kSvg : Space::kMath);
            }
        } else {
            StartText();
            if (!open.empty() && state != Html::kText && !IsVoidHtml(name)) {
                PushOpen(Space::kHtml);
            }
        }
    }
    tracking_type = false;
}

bool Machine::StartTagIsHtml()
{
    while (!open.empty()) {
        const OpenElement& top = open.back();
        if (top.space == Space::kHtml || IsHtmlPoint(top.space) ||
            (top.space == Space::kMathTextPoint && name != "mglyph" && name != "malignmark") ||
            (top.space == Space::kMath && top.name == "annotation-xml" && name == "svg")) {
            return true;
        }
        if (!BreaksOutOfForeignContent(name) && !font_breaks_out) {
            return false;
        }
        // Closes the foreign elements up to HTML.
        std::size_t size = open.size();
        while (size > 0 && open[size - 1].space != Space::kHtml && !IsHtmlPoint(open[size - 1].space) &&
               open[size - 1].space != Space::kMathTextPoint) {
            --size;
        }
        PopOpenTo(size);
    }
    return true;
}

void Machine::PushOpen(Space space)
{
    if (open.size() >= kMaxOpen) {
        return;
    }
    if (space == Space::kSvg && IsOneOf(name, {"foreignobject", "desc", "title"})) {
        space = Space::kSvgHtmlPoint;
    } else if (space == Space::kMath && IsOneOf(name, {"mi", "mo", "mn", "ms", "mtext"})) {
        space = Space::kMathTextPoint;
    } else if (space == Space::kMath && name == "annotation-xml" && has_type &&
               (type == "text/html" || type == "application/xhtml+xml")) {
        space = Space::kMathHtmlPoint;
    }
    open.push_back({name, space});
    foreign = static_cast<int>(open.size());
}

void Machine::PopOpenTo(std::size_t size)
{
    open.resize(size);
    foreign = static_cast<int>(open.size());
}

void Machine::EndTagInForeign()
{
    if (open.back().space == Space::kHtml) {
        HtmlEndTagInForeign();
        return;
    }
    if (name == "br" || name == "p") {
        // These leave foreign content, as their start tags do.
        std::size_t size = open.size();
        while (size > 0 && open[size - 1].space != Space::kHtml && !IsHtmlPoint(open[size - 1].space) &&
               open[size - 1].space != Space::kMathTextPoint) {
            --size;
        }
        PopOpenTo(size);
        if (!open.empty() && open.back().space == Space::kHtml) {
            HtmlEndTagInForeign();
        }
        return;
    }
    // The nearest foreign element of that name, in any case, closes with
    // all inside it; at an HTML element, HTML's rules go on.
    for (std::size_t i = open.size(); i-- > 0;) {
        if (open[i].space == Space::kHtml) {
            HtmlEndTagInForeign();
            return;
        }
        if (open[i].name == name) {
            PopOpenTo(i);
            return;
        }
    }
}

void Machine::HtmlEndTagInForeign()
{
    // Elements with an end tag of their own are looked for up to the
    // nearest integration point; any other, up to the nearest special
    // element. An end tag that finds nothing there is ignored.
    const bool own_rule = IsSpecialHtml(name);
    for (std::size_t i = open.size(); i-- > 0;) {
        const OpenElement& e = open[i];
        if (e.space == Space::kHtml && e.name == name) {
            PopOpenTo(i);
            return;
        }
        if (IsHtmlPoint(e.space) || e.space == Space::kMathTextPoint ||
            (e.space == Space::kMath && e.name == "annotation-xml")) {
            return;
        }
        if (!own_rule && e.space == Space::kHtml && IsSpecialHtml(e.name)) {
            return;
        }
    }
}

void Machine::StartText()
{
    switch (element) {
    case Element::kScript:
        text = ScriptTypeIsCode() ? Text::kScript : Text::kOpaqueScript;
        js = {};
        script_escape = 0;
        recent = 0;
        break;
    case Element::kStyle:
        text = Text::kStyle;
        css = {};
        break;
    case Element::kEscapable:
        text = Text::kRcdata;
        break;
    case Element::kRaw:
        text = Text::kRawtext;
        break;
    case Element::kPlaintext:
        text = Text::kPlaintext;
        break;
    default:
        return;
    }
    text_name = name;
    state = Html::kText;
}

void Machine::StartTag(bool closing, std::uint32_t c)
{
    end_tag = closing;
    self_closing = false;
    has_type = false;
    tracking_type = false;
    font_breaks_out = false;
    tag_loads = false;
    tag_names_charset = false;
    url.kind = Url::kOff;
    url.tracking_equiv = false;
    url.equiv_seen = false;
    url.equiv.clear();
    name.clear();
    AppendName(name, c);
    Put(static_cast<std::uint8_t>(c));
    state = Html::kTagName;
}

void Machine::Char(std::uint32_t c, bool invalid)
{
    while (true) {
        switch (state) {
        case Html::kData:
            if (c == '<') {
                Put('<');
                state = Html::kTagOpen;
            } else {
                if (holding && !IsSpace(c)) {
                    ContentBegins();
                }
                Out(c, Escape::kReference, invalid);
            }
            return;
        case Html::kTagOpen:
            if (IsAlpha(c)) {
                if (c == 'm' || c == 'M' || c == 'f' || c == 'F') {
                    // Perhaps `<meta` or `<form`: held until its end, to be
                    // rewritten if it declares a charset, or given one. The
                    // `<` is already out.
                    StartCapture(Capture::kTag);
                    tag.push_back('<');
                }
                StartTag(false, c);
                return;
            }
            if (c == '/') {
                Put('/');
                state = Html::kEndTagOpen;
                return;
            }
            if (c == '?' && holding && held == "<") {
                StartCapture(Capture::kXml); // perhaps an XML declaration
                tag.push_back('<');
                Put('?');
                state = Html::kBogusComment;
                return;
            }
            if (c == '!') {
                Put('!');
                markup.clear();
                state = Html::kMarkupOpen;
                return;
            }
            if (c == '?') {
                Put('?');
                state = Html::kBogusComment;
                return;
            }
            state = Html::kData;
            continue;
        case Html::kEndTagOpen:
            if (IsAlpha(c)) {
                StartTag(true, c);
                return;
            }
            if (c == '>') {
                Put('>');
                state = Html::kData;
                return;
            }
            state = Html::kBogusComment;
            continue;
        case Html::kTagName:
            if (IsSpace(c) || c == '/' || c == '>') {
                NameEnded();
                state = Html::kBeforeAttributeName;
                continue;
            }
            AppendName(name, c);
            Out(c, Escape::kNothing, invalid);
            return;
        case Html::kBeforeAttributeName:
            if (IsSpace(c)) {
                Put(static_cast<std::uint8_t>(c));
                return;
            }
            if (c == '/') {
                Put('/');
                state = Html::kSelfClosing;
                return;
            }
            if (c == '>') {
                BeforeTagEnd();
                Put('>');
                EmitTag();
                return;
            }
            StartAttribute();
            if (c == '=') {
                attribute.push_back('=');
                Put('=');
                state = Html::kAttributeName;
                return;
            }
            state = Html::kAttributeName;
            continue;
        case Html::kAttributeName:
            if (IsSpace(c) || c == '/' || c == '>') {
                AttributeNamed();
                tracking_type = false; // no value: an empty type
                state = Html::kAfterAttributeName;
                continue;
            }
            if (c == '=') {
                AttributeNamed();
                Put('=');
                state = Html::kBeforeAttributeValue;
                return;
            }
            AppendName(attribute, c);
            Out(c, Escape::kNothing, invalid);
            return;
        case Html::kAfterAttributeName:
            if (IsSpace(c)) {
                Put(static_cast<std::uint8_t>(c));
                return;
            }
            if (c == '/') {
                Put('/');
                state = Html::kSelfClosing;
                return;
            }
            if (c == '=') {
                AttributeNamed();
                Put('=');
                state = Html::kBeforeAttributeValue;
                return;
            }
            if (c == '>') {
                BeforeTagEnd();
                Put('>');
                EmitTag();
                return;
            }
            StartAttribute();
            state = Html::kAttributeName;
            continue;
        case Html::kBeforeAttributeValue:
            if (IsSpace(c)) {
                Put(static_cast<std::uint8_t>(c));
                return;
            }
            if (c == '"' || c == '\'') {
                Put(static_cast<std::uint8_t>(c));
                state = c == '"' ? Html::kAttributeValueDouble : Html::kAttributeValueSingle;
                return;
            }
            if (c == '>') {
                BeforeTagEnd();
                Put('>');
                EmitTag();
                return;
            }
            state = Html::kAttributeValueUnquoted;
            continue;
        case Html::kAttributeValueDouble:
        case Html::kAttributeValueSingle:
            if (c == (state == Html::kAttributeValueDouble ? '"' : '\'')) {
                ValueEnded();
                Put(static_cast<std::uint8_t>(c));
                state = Html::kAfterAttributeValue;
                return;
            }
            AttributeValue(c, invalid);
            return;
        case Html::kAttributeValueUnquoted:
            if (IsSpace(c)) {
                ValueEnded();
                Put(static_cast<std::uint8_t>(c));
                state = Html::kBeforeAttributeName;
                return;
            }
            if (c == '>') {
                ValueEnded();
                BeforeTagEnd();
                Put('>');
                EmitTag();
                return;
            }
            AttributeValue(c, invalid);
            return;
        case Html::kAfterAttributeValue:
            if (IsSpace(c)) {
                Put(static_cast<std::uint8_t>(c));
                state = Html::kBeforeAttributeName;
                return;
            }
            if (c == '/') {
                Put('/');
                state = Html::kSelfClosing;
                return;
            }
            if (c == '>') {
                BeforeTagEnd();
                Put('>');
                EmitTag();
                return;
            }
            state = Html::kBeforeAttributeName;
            continue;
        case Html::kSelfClosing:
            if (c == '>') {
                BeforeTagEnd();
                Put('>');
                self_closing = true;
                EmitTag();
                return;
            }
            state = Html::kBeforeAttributeName;
            continue;
        case Html::kMarkupOpen:
            if (MarkupOpen(c)) {
                return;
            }
            state = Html::kBogusComment;
            continue;
        case Html::kComment:
            Comment(c, invalid);
            return;
        case Html::kBogusComment:
            if (c == '>') {
                Put('>');
                if (capture != Capture::kOff) {
                    FlushCapture();
                }
                state = Html::kData;
                return;
            }
            Out(c, Escape::kNothing, invalid);
            return;
        case Html::kDoctype:
            if (c == '>') {
                Put('>');
                if (holding && after_doctype == kNone) {
                    after_doctype = held.size();
                    only_comments = false; // waits on for <html> and <head>
                }
                state = Html::kData;
                return;
            }
            Out(c, Escape::kNothing, invalid);
            return;
        case Html::kCdata:
            Cdata(c, invalid);
            return;
        case Html::kText:
            if (c == '<' && text != Text::kPlaintext) {
                Content(c, false);
                state = Html::kTextLessThan;
                return;
            }
            Content(c, invalid);
            return;
        case Html::kTextLessThan:
            if (c == '/') {
                Content(c, false);
                name.clear();
                text_opening = false;
                state = Html::kTextEndTagOpen;
                return;
            }
            if (text == Text::kScript && script_escape == 1 && IsAlpha(c)) {
                name.clear();
                AppendName(name, c);
                Content(c, false);
                text_opening = true;
                state = Html::kTextTagName;
                return;
            }
            state = Html::kText;
            continue;
        case Html::kTextEndTagOpen:
            if (IsAlpha(c)) {
                AppendName(name, c);
                Content(c, false);
                state = Html::kTextTagName;
                return;
            }
            state = Html::kText;
            continue;
        case Html::kTextTagName:
            if (IsAlpha(c)) {
                AppendName(name, c);
                Content(c, false);
                return;
            }
            state = Html::kText;
            if (IsSpace(c) || c == '/' || c == '>') {
                const bool script = name == "script";
                if (text_opening) {
                    if (script) {
                        script_escape = 2;
                    }
                } else if (text == Text::kScript && script_escape == 2) {
                    if (script) {
                        script_escape = 1;
                    }
                } else if (name == text_name) {
                    // The element's end tag: back to markup.
                    end_tag = true;
                    self_closing = false;
                    has_type = false;
                    state = Html::kTagName;
                }
            }
            continue;
        }
    }
}

bool Machine::MarkupOpen(std::uint32_t c)
{
    markup.push_back(c < 0x80 ? static_cast<char>(c) : '\x01');
    std::string lowered;
    for (const char m : markup) {
        lowered.push_back(Lower(static_cast<unsigned char>(m)));
    }
    const bool comment = std::string_view("--").starts_with(markup);
    const bool doctype = std::string_view("doctype").starts_with(lowered);
    const bool cdata = std::string_view("[CDATA[").starts_with(markup);
    if (!comment && !doctype && !cdata) {
        return false;
    }
    Put(static_cast<std::uint8_t>(c));
    if (markup == "--") {
        state = Html::kComment;
        dashes = 2;
        bang = false;
        fresh = true;
        fresh_dashes = 0;
    } else if (lowered == "doctype") {
        state = Html::kDoctype;
    } else if (markup == "[CDATA[") {
        // Only where a foreign element is the current one.
        state = !open.empty() && open.back().space != Space::kHtml ? Html::kCdata : Html::kBogusComment;
        brackets = 0;
    }
    return true;
}

void Machine::Comment(std::uint32_t c, bool invalid)
{
    if (c == '>') {
        Put('>');
        if (dashes >= 2 || bang) {
            state = Html::kData;
        }
        dashes = 0;
        bang = false;
        fresh = false;
        return;
    }
    if (c == '-') {
        Put('-');
        if (fresh) {
            fresh = ++fresh_dashes < 2;
            dashes = 2;
        } else if (bang) {
            bang = false;
            dashes = 1;
        } else {
            dashes = std::min(dashes + 1, 2);
        }
        return;
    }
    bang = c == '!' && !fresh && dashes >= 2;
    dashes = 0;
    fresh = false;
    Out(c, Escape::kNothing, invalid);
}

void Machine::Cdata(std::uint32_t c, bool invalid)
{
    if (c == ']') {
        Put(']');
        ++brackets;
        return;
    }
    if (c == '>' && brackets >= 2) {
        Put('>');
        state = Html::kData;
        return;
    }
    brackets = 0;
    if (c >= 0x80 && (invalid || (Windows874Byte(c) == 0 && c != kReplacement))) {
        // Text there takes no reference: end the section around one.
        Put("]]>");
        Write(c, Escape::kReference, invalid);
        Put("<![CDATA[");
        return;
    }
    Out(c, Escape::kNothing, invalid);
}

void Machine::Content(std::uint32_t c, bool invalid)
{
    switch (text) {
    case Text::kRcdata:
        Out(c, Escape::kReference, invalid);
        return;
    case Text::kRawtext:
    case Text::kPlaintext:
        Out(c, Escape::kNothing, invalid);
        return;
    case Text::kStyle:
        Style(c, invalid);
        return;
    case Text::kScript:
    case Text::kOpaqueScript:
        if (text == Text::kScript) {
            Script(c, invalid);
        } else {
            Out(c, Escape::kNothing, invalid);
        }
        // Where the script ends depends on `<!--`, `<script` and `-->`
        // in it, as in browsers.
        if (c < 0x80) {
            recent = (recent << 8) | c;
            if (script_escape == 0 && recent == 0x3C212D2Du) { // <!--
                script_escape = 1;
            } else if (script_escape != 0 && (recent & 0xFFFFFFu) == 0x2D2D3Eu) { // -->
                script_escape = 0;
            }
        } else {
            recent = 0;
        }
        return;
    }
}

} // namespace zererod::engine::page
