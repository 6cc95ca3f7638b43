#include "engine/web_converter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/charset_declarations.h"
#include "engine/scan_level.h"
#include "engine/web_scan.h"

namespace zererod::engine {

std::uint8_t Windows874Byte(std::uint32_t c)
{
    if ((c >= 0x81 && c <= 0x84) || (c >= 0x86 && c <= 0x90) || (c >= 0x98 && c <= 0xA0)) {
        return static_cast<std::uint8_t>(c);
    }
    if (c >= 0x0E01 && c <= 0x0E3A) {
        return static_cast<std::uint8_t>(c - 0x0E01 + 0xA1);
    }
    if (c >= 0x0E3F && c <= 0x0E5B) {
        return static_cast<std::uint8_t>(c - 0x0E3F + 0xDF);
    }
    switch (c) {
    case 0x20AC: return 0x80;
    case 0x2026: return 0x85;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    default: return 0;
    }
}

namespace {

// A byte Windows-874 leaves unmapped: a browser shows U+FFFD for it, in any
// place of the page, which is just what it shows for broken UTF-8.
constexpr std::uint8_t kReplacementByte = 0xDB;
constexpr std::uint32_t kReplacement = 0xFFFD;

// A meta tag longer than this is passed on as it is, declaration or not, so
// that memory stays bounded.
constexpr std::size_t kMaxCapture = 4096;
constexpr std::size_t kMaxName = 20;
constexpr std::size_t kSlice = 64 * 1024;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool IsSpace(std::uint32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool IsAlpha(std::uint32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(std::uint32_t c)
{
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool IsLineSeparator(std::uint32_t c)
{
    return c == 0x2028 || c == 0x2029;
}

// Unicode spaces a script takes as white space, beyond ASCII and U+00A0.
bool IsScriptSpace(std::uint32_t c)
{
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool IsWordByte(std::uint32_t c)
{
    return (c >= '0' && c <= '9') || IsAlpha(c) || c == '_' || c == '$';
}

// After these words a `/` starts a regular expression, not a division.
bool PrecedesExpression(std::string_view word)
{
    static constexpr std::string_view kWords[] = {"return", "typeof", "instanceof", "in", "of", "new", "delete",
                                                  "void", "throw", "case", "do", "else", "yield", "await"};
    return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// How a character outside Windows-874 is written where it stands.
enum class Escape : std::uint8_t {
    kReference,        // &#N; (text, attribute values, title and textarea)
    kScriptString,     // \uXXXX, surrogate pairs above U+FFFF (strings, templates, regular expressions)
    kScriptEscaped,    // the same after a `\` already written
    kScriptName,       // \u{X} (names in code)
    kScriptNameEscaped,
    kStyle,            // \X followed by a space
    kStyleEscaped,
    kNothing,          // nothing stands for it: a readable &#N; that is counted
};

enum class Html : std::uint8_t {
    kData,
    kTagOpen,
    kEndTagOpen,
    kTagName,
    kBeforeAttributeName,
    kAttributeName,
    kAfterAttributeName,
    kBeforeAttributeValue,
    kAttributeValueDouble,
    kAttributeValueSingle,
    kAttributeValueUnquoted,
    kAfterAttributeValue,
    kSelfClosing,
    kMarkupOpen,
    kComment,
    kBogusComment,
    kDoctype,
    kCdata,
    kText,
    kTextLessThan,
    kTextEndTagOpen,
    kTextTagName,
};

// What the element whose content is raw text holds.
enum class Text : std::uint8_t { kRcdata, kRawtext, kScript, kOpaqueScript, kStyle, kPlaintext };

enum class Js : std::uint8_t { kCode, kSlash, kLineComment, kBlockComment, kString, kTemplate, kRegex };
enum class Css : std::uint8_t { kCode, kComment, kString };

enum class Phase : std::uint8_t { kStart, kCopy, kConvert };
enum class Capture : std::uint8_t { kOff, kTag, kMeta, kXml };

} // namespace

struct WebConverter::Machine {
    explicit Machine(bool bulk_path) : bulk(bulk_path) {}

    bool bulk;
    ByteSink* sink = nullptr;
    TranscodeStats stats;
    bool count_lines = false;

    Phase phase = Phase::kStart;
    std::vector<std::uint8_t> start; // the first input bytes, until the page's own declaration is known

    // The start of the output, until the declaration browsers will find is known.
    bool holding = true;
    std::string held;
    std::size_t after_head = kNone;
    std::size_t after_html = kNone;
    std::size_t after_doctype = kNone;

    Capture capture = Capture::kOff;
    std::string tag; // output of the tag being captured

    // Input position, of the next byte and of the current character.
    std::uint64_t offset = 0;
    std::uint64_t line = 1;
    std::uint64_t line_start = 0;
    std::uint64_t char_line = 1;
    std::uint64_t char_column = 1;

    // UTF-8 decoding, as browsers do it.
    int needed = 0;
    std::uint32_t code_point = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;

    Html state = Html::kData;
    bool end_tag = false;
    bool self_closing = false;
    std::string name;
    std::string attribute;
    bool tracking_type = false;
    bool has_type = false;
    std::string type;
    int foreign = 0; // depth of svg and math elements
    std::string markup;
    int dashes = 0;
    bool bang = false;
    bool fresh = false;
    int fresh_dashes = 0;
    int brackets = 0;

    Text text = Text::kRcdata;
    std::string text_name;
    bool text_opening = false;
    int script_escape = 0; // 0, or 1 inside `<!--`, 2 inside a `<script` within that
    std::uint32_t recent = 0;

    struct {
        Js mode = Js::kCode;
        std::uint32_t quote = 0;
        bool escape = false;
        bool regex_ok = true;
        bool in_class = false;
        bool dollar = false;
        bool star = false;
        bool name_escape = false;
        std::string word;
        std::array<std::uint32_t, 16> braces{};
        std::size_t depth = 0;
        std::uint32_t recent = 0;
    } js;

    struct {
        Css mode = Css::kCode;
        std::uint32_t quote = 0;
        bool escape = false;
        bool slash = false;
        bool star = false;
    } css;

    // ---- output -------------------------------------------------------

    void Put(std::uint8_t b)
    {
        if (capture != Capture::kOff) {
            tag.push_back(static_cast<char>(b));
            if (tag.size() >= kMaxCapture) {
                capture = Capture::kTag; // too long to be rewritten
                FlushCapture();
            }
        } else if (holding) {
            held.push_back(static_cast<char>(b));
            if (held.size() >= kPrescanBytes) {
                ReleaseHead();
            }
        } else {
            sink->Put(b);
        }
    }

    void Put(std::string_view s)
    {
        for (const char c : s) {
            Put(static_cast<std::uint8_t>(c));
        }
    }

    void PutNumber(std::uint32_t value, int base, int digits = 1)
    {
        char buffer[16];
        int n = 0;
        while (value != 0 || n < digits) {
            buffer[n++] = "0123456789ABCDEF"[value % static_cast<std::uint32_t>(base)];
            value /= static_cast<std::uint32_t>(base);
        }
        while (n > 0) {
            Put(static_cast<std::uint8_t>(buffer[--n]));
        }
    }

    void PutReference(std::uint32_t c)
    {
        Put("&#");
        PutNumber(c, 10);
        Put(";");
    }

    void PutUtf16Escapes(std::uint32_t c, bool after_backslash)
    {
        if (!after_backslash) {
            Put("\\");
        }
        if (c < 0x10000) {
            Put("u");
            PutNumber(c, 16, 4);
            return;
        }
        const std::uint32_t v = c - 0x10000;
        Put("u");
        PutNumber(0xD800 + (v >> 10), 16, 4);
        Put("\\u");
        PutNumber(0xDC00 + (v & 0x3FF), 16, 4);
    }

    void NotKept(std::uint32_t c)
    {
        ++stats.not_kept;
        if (stats.first_not_kept.size() < TranscodeStats::kMaxPositions) {
            stats.first_not_kept.push_back({{char_line, char_column}, c});
        }
    }

    // Writes `c` (outside ASCII) as `how` allows; `invalid`: it stands for
    // broken UTF-8.
    void Write(std::uint32_t c, Escape how, bool invalid)
    {
        if (invalid) {
            ++stats.invalid;
        } else if (const std::uint8_t byte = Windows874Byte(c); byte != 0) {
            Put(byte);
            ++stats.characters;
            return;
        }
        switch (how) {
        case Escape::kReference:
            PutReference(c);
            break;
        case Escape::kScriptString:
        case Escape::kScriptEscaped:
            PutUtf16Escapes(c, how == Escape::kScriptEscaped);
            break;
        case Escape::kScriptName:
        case Escape::kScriptNameEscaped:
            Put(how == Escape::kScriptName ? "\\u{" : "u{");
            PutNumber(c, 16);
            Put("}");
            break;
        case Escape::kStyle:
        case Escape::kStyleEscaped:
            if (how == Escape::kStyle) {
                Put("\\");
            }
            PutNumber(c, 16);
            Put(" ");
            break;
        case Escape::kNothing:
            if (c == kReplacement) {
                Put(kReplacementByte);
                if (!invalid) {
                    ++stats.characters;
                }
            } else {
                PutReference(c);
                NotKept(c);
            }
            return;
        }
        if (!invalid) {
            ++stats.references;
        }
    }

    // An ASCII character as it is, any other as `how` allows.
    void Out(std::uint32_t c, Escape how, bool invalid)
    {
        if (c < 0x80) {
            Put(static_cast<std::uint8_t>(c));
        } else {
            Write(c, how, invalid);
        }
    }

    // ---- the start of the page -----------------------------------------

    void StartCapture(Capture kind)
    {
        capture = kind;
        tag.clear();
    }

    void FlushCapture()
    {
        const Capture kind = capture;
        capture = Capture::kOff;
        if (kind == Capture::kMeta && !tag.empty() && tag.back() == '>') {
            stats.declarations += static_cast<std::uint64_t>(RewriteMetaDeclaration(tag));
        } else if (kind == Capture::kXml && !tag.empty() && tag.back() == '>') {
            stats.declarations += static_cast<std::uint64_t>(RewriteXmlDeclaration(tag));
        }
        std::string pending;
        pending.swap(tag);
        Put(pending);
        tag.swap(pending);
        tag.clear();
    }

    // Decides what the held start of the output needs, then sends it on.
    // Browsers see each line feed after a carriage return (the file's line
    // ends), so the kilobyte they look at is measured that way.
    void ReleaseHead()
    {
        holding = false;
        std::vector<std::uint8_t> seen;
        std::vector<std::size_t> origin;
        for (std::size_t i = 0; i < held.size() && seen.size() < kPrescanBytes; ++i) {
            if (held[i] == '\n') {
                seen.push_back('\r');
                origin.push_back(i);
            }
            if (seen.size() < kPrescanBytes) {
                seen.push_back(static_cast<std::uint8_t>(held[i]));
                origin.push_back(i);
            }
        }
        const PrescanResult found = Prescan(seen.data(), seen.size());
        if (!(found.found && found.kind == LabelKind::kWindows874)) {
            const std::size_t before = found.found ? origin[found.tag_start] : held.size();
            auto fits = [&](std::size_t at) {
                if (at == kNone || at > before) {
                    return false;
                }
                const auto line_feeds = static_cast<std::size_t>(std::count(held.begin(), held.begin() + at, '\n'));
                return at + line_feeds + kInsertedDeclaration.size() <= kPrescanBytes;
            };
            std::size_t at = 0;
            for (const std::size_t candidate : {after_head, after_html, after_doctype}) {
                if (fits(candidate)) {
                    at = candidate;
                    break;
                }
            }
            held.insert(at, kInsertedDeclaration);
            ++stats.inserted_declarations;
        }
        sink->Append(reinterpret_cast<const std::uint8_t*>(held.data()), held.size());
        std::string().swap(held);
    }

    // ---- characters -----------------------------------------------------

    void Byte(std::uint8_t b)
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
        } else if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
            code_point = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            needed = 2;
            code_point = b & 0x0Fu;
            lower = b == 0xE0 ? 0xA0 : 0x80;
            upper = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            needed = 3;
            code_point = b & 0x07u;
            lower = b == 0xF0 ? 0x90 : 0x80;
            upper = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            Char(kReplacement, true);
        }
    }

    void Advance(std::uint8_t b)
    {
        ++offset;
        if (b == '\n') {
            ++line;
            line_start = offset;
        }
    }

    void AppendName(std::string& to, std::uint32_t c)
    {
        if (to.size() < kMaxName) {
            to.push_back(c < 0x80 ? Lower(c) : '\x01');
        }
    }

    void StartAttribute()
    {
        attribute.clear();
    }

    // The attribute name is complete: is it the script's type?
    void AttributeNamed()
    {
        tracking_type = false;
        if (!end_tag && name == "script" && attribute == "type" && !has_type) {
            has_type = true;
            tracking_type = true;
            type.clear();
        }
    }

    void AttributeValue(std::uint32_t c, bool invalid)
    {
        if (tracking_type && type.size() < 64) {
            type.push_back(c < 0x80 ? Lower(c) : '\x01');
        }
        Out(c, Escape::kReference, invalid);
    }

    void NameEnded()
    {
        if (capture == Capture::kTag) {
            if (!end_tag && name == "meta") {
                capture = Capture::kMeta;
            } else {
                FlushCapture();
            }
        }
    }

    bool ScriptTypeIsCode() const
    {
        if (!has_type) {
            return true;
        }
        std::string_view t = type;
        while (!t.empty() && IsSpace(static_cast<unsigned char>(t.front()))) {
            t.remove_prefix(1);
        }
        while (!t.empty() && IsSpace(static_cast<unsigned char>(t.back()))) {
            t.remove_suffix(1);
        }
        if (t.empty() || t == "module") {
            return true;
        }
        for (const std::string_view kind : {"javascript", "ecmascript", "jscript", "livescript", "json"}) {
            if (t.find(kind) != std::string_view::npos) {
                return true;
            }
        }
        return false;
    }

    void EmitTag()
    {
        if (capture != Capture::kOff) {
            FlushCapture();
        }
        state = Html::kData;
        if (end_tag) {
            if ((name == "svg" || name == "math") && foreign > 0) {
                --foreign;
            }
        } else {
            if (holding && name == "head" && after_head == kNone) {
                after_head = held.size();
            }
            if (holding && name == "html" && after_html == kNone) {
                after_html = held.size();
            }
            if (name == "svg" || name == "math") {
                foreign += self_closing ? 0 : 1;
            } else if (foreign == 0) {
                StartText();
            }
        }
        tracking_type = false;
    }

    void StartText()
    {
        if (name == "script") {
            text = ScriptTypeIsCode() ? Text::kScript : Text::kOpaqueScript;
            js = {};
            script_escape = 0;
            recent = 0;
        } else if (name == "style") {
            text = Text::kStyle;
            css = {};
        } else if (name == "title" || name == "textarea") {
            text = Text::kRcdata;
        } else if (name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" ||
                   name == "noscript") {
            text = Text::kRawtext;
        } else if (name == "plaintext") {
            text = Text::kPlaintext;
        } else {
            return;
        }
        text_name = name;
        state = Html::kText;
    }

    void StartTag(bool closing, std::uint32_t c)
    {
        end_tag = closing;
        self_closing = false;
        has_type = false;
        tracking_type = false;
        name.clear();
        AppendName(name, c);
        Put(static_cast<std::uint8_t>(c));
        state = Html::kTagName;
    }

    // One character: ASCII, any other code point, or U+FFFD for broken UTF-8.
    void Char(std::uint32_t c, bool invalid)
    {
        while (true) {
            switch (state) {
            case Html::kData:
                if (c == '<') {
                    StartCapture(Capture::kTag);
                    Put('<');
                    state = Html::kTagOpen;
                } else {
                    Out(c, Escape::kReference, invalid);
                }
                return;
            case Html::kTagOpen:
                if (IsAlpha(c)) {
                    StartTag(false, c);
                    return;
                }
                if (c == '/') {
                    Put('/');
                    state = Html::kEndTagOpen;
                    return;
                }
                if (c == '?' && holding && held.empty()) {
                    capture = Capture::kXml; // perhaps an XML declaration
                    Put('?');
                    state = Html::kBogusComment;
                    return;
                }
                FlushCapture();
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
                FlushCapture();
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
                    Put('>');
                    EmitTag();
                    return;
                }
                state = Html::kAttributeValueUnquoted;
                continue;
            case Html::kAttributeValueDouble:
            case Html::kAttributeValueSingle:
                if (c == (state == Html::kAttributeValueDouble ? '"' : '\'')) {
                    Put(static_cast<std::uint8_t>(c));
                    tracking_type = false;
                    state = Html::kAfterAttributeValue;
                    return;
                }
                AttributeValue(c, invalid);
                return;
            case Html::kAttributeValueUnquoted:
                if (IsSpace(c)) {
                    Put(static_cast<std::uint8_t>(c));
                    tracking_type = false;
                    state = Html::kBeforeAttributeName;
                    return;
                }
                if (c == '>') {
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
                    Put('>');
                    EmitTag();
                    return;
                }
                state = Html::kBeforeAttributeName;
                continue;
            case Html::kSelfClosing:
                if (c == '>') {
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

    // After `<!`: a comment, a doctype, a CDATA section or a bogus comment.
    // Returns false when what came so far opens none of the first three.
    bool MarkupOpen(std::uint32_t c)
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
            state = foreign > 0 ? Html::kCdata : Html::kBogusComment;
            brackets = 0;
        }
        return true;
    }

    void Comment(std::uint32_t c, bool invalid)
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

    void Cdata(std::uint32_t c, bool invalid)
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

    // A character of a raw text element's content.
    void Content(std::uint32_t c, bool invalid)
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

    void EndWord()
    {
        if (!js.word.empty()) {
            js.regex_ok = PrecedesExpression(js.word);
            js.word.clear();
        }
    }

    void Script(std::uint32_t c, bool invalid)
    {
        auto& j = js;
        while (true) {
            switch (j.mode) {
            case Js::kSlash:
                if (c == '/' || c == '*') {
                    j.mode = c == '/' ? Js::kLineComment : Js::kBlockComment;
                    j.star = false;
                    Put(static_cast<std::uint8_t>(c));
                    return;
                }
                if (j.regex_ok) {
                    j.mode = Js::kRegex;
                    j.escape = false;
                    j.in_class = false;
                } else {
                    j.mode = Js::kCode;
                    j.regex_ok = true;
                }
                continue;
            case Js::kCode:
                ScriptCode(c, invalid);
                return;
            case Js::kLineComment:
                if (c == '\n' || IsLineSeparator(c)) {
                    j.mode = Js::kCode;
                }
                ScriptComment(c, invalid);
                return;
            case Js::kBlockComment:
                if (c == '/' && j.star) {
                    j.mode = Js::kCode;
                }
                j.star = c == '*';
                ScriptComment(c, invalid);
                return;
            case Js::kString:
            case Js::kTemplate:
            case Js::kRegex:
                ScriptLiteral(c, invalid);
                return;
            }
        }
    }

    void ScriptComment(std::uint32_t c, bool invalid)
    {
        if (IsLineSeparator(c)) {
            // A line end all the same, which matters to where statements end.
            Put('\n');
            NotKept(c);
            return;
        }
        Out(c, Escape::kNothing, invalid);
    }

    void ScriptCode(std::uint32_t c, bool invalid)
    {
        auto& j = js;
        if (j.name_escape) {
            j.name_escape = false;
            Out(c, Escape::kScriptNameEscaped, invalid);
            return;
        }
        if (c >= 0x80) {
            if (!invalid && (IsLineSeparator(c) || IsScriptSpace(c))) {
                EndWord();
                Put(IsLineSeparator(c) ? '\n' : ' ');
                NotKept(c);
                return;
            }
            if (c != 0xA0) {
                j.word.push_back('\x01');
                j.regex_ok = false;
            } else {
                EndWord();
            }
            Write(c, Escape::kScriptName, invalid);
            j.recent = 0;
            return;
        }
        if (IsWordByte(c) || c == '\\') {
            j.name_escape = c == '\\';
            if (j.word.size() < 12) {
                j.word.push_back(static_cast<char>(c));
            }
            j.regex_ok = false;
            Put(static_cast<std::uint8_t>(c));
            j.recent = (j.recent << 8) | c;
            return;
        }
        EndWord();
        const std::uint32_t before = j.recent;
        j.recent = (j.recent << 8) | c;
        Put(static_cast<std::uint8_t>(c));
        switch (c) {
        case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
            return;
        case '"':
        case '\'':
            j.mode = Js::kString;
            j.quote = c;
            j.escape = false;
            return;
        case '`':
            j.mode = Js::kTemplate;
            j.escape = false;
            j.dollar = false;
            return;
        case '/':
            j.mode = Js::kSlash;
            return;
        case '{':
            if (j.depth > 0) {
                ++j.braces[j.depth - 1];
            }
            j.regex_ok = true;
            return;
        case '}':
            if (j.depth > 0 && j.braces[j.depth - 1] == 0) {
                --j.depth;
                j.mode = Js::kTemplate;
                j.escape = false;
                j.dollar = false;
                return;
            }
            if (j.depth > 0) {
                --j.braces[j.depth - 1];
            }
            j.regex_ok = true;
            return;
        case ')':
        case ']':
            j.regex_ok = false;
            return;
        case '-':
            if ((before & 0xFFFFFFu) == 0x3C212Du) { // `<!-` then `-`: a comment to the line end
                j.mode = Js::kLineComment;
            }
            j.regex_ok = true;
            return;
        default:
            j.regex_ok = true;
            return;
        }
    }

    void ScriptLiteral(std::uint32_t c, bool invalid)
    {
        auto& j = js;
        if (j.escape) {
            j.escape = false;
            j.dollar = false;
            if (j.mode != Js::kRegex && IsLineSeparator(c)) {
                Put('\n'); // a line continuation either way
                return;
            }
            Out(c, Escape::kScriptEscaped, invalid);
            return;
        }
        if (c == '\\') {
            j.escape = true;
            j.dollar = false;
            Put('\\');
            return;
        }
        if (c >= 0x80) {
            j.dollar = false;
            Write(c, Escape::kScriptString, invalid);
            return;
        }
        Put(static_cast<std::uint8_t>(c));
        switch (j.mode) {
        case Js::kString:
            if (c == j.quote || c == '\n') {
                j.mode = Js::kCode;
                j.regex_ok = false;
            }
            return;
        case Js::kTemplate:
            if (c == '`') {
                j.mode = Js::kCode;
                j.regex_ok = false;
            } else if (c == '{' && j.dollar) {
                if (j.depth < j.braces.size()) {
                    j.braces[j.depth++] = 0;
                }
                j.mode = Js::kCode;
                j.regex_ok = true;
            }
            j.dollar = c == '$';
            return;
        default: // a regular expression
            if (c == '[') {
                j.in_class = true;
            } else if (c == ']') {
                j.in_class = false;
            } else if ((c == '/' && !j.in_class) || c == '\n') {
                j.mode = Js::kCode;
                j.regex_ok = false;
            }
            return;
        }
    }

    void Style(std::uint32_t c, bool invalid)
    {
        auto& s = css;
        switch (s.mode) {
        case Css::kComment:
            if (c == '/' && s.star) {
                s.mode = Css::kCode;
            }
            s.star = c == '*';
            Out(c, Escape::kNothing, invalid);
            return;
        case Css::kCode:
        case Css::kString:
            if (s.escape) {
                s.escape = false;
                Out(c, Escape::kStyleEscaped, invalid);
                return;
            }
            if (c == '\\') {
                s.escape = true;
                Put('\\');
                return;
            }
            if (c >= 0x80) {
                s.slash = false;
                Write(c, Escape::kStyle, invalid);
                return;
            }
            Put(static_cast<std::uint8_t>(c));
            if (s.mode == Css::kString) {
                if (c == s.quote || c == '\n') {
                    s.mode = Css::kCode;
                }
                return;
            }
            if (c == '*' && s.slash) {
                s.mode = Css::kComment;
                s.star = false;
            } else if (c == '"' || c == '\'') {
                s.mode = Css::kString;
                s.quote = c;
            }
            s.slash = c == '/';
            return;
        }
    }

    // ---- driving --------------------------------------------------------

    // The bytes the bulk path may not pass where the converter stands, or
    // false where it does not run.
    bool BulkStops(web_scan::Stops& stops) const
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
            return !tracking_type;
        case Html::kAttributeValueSingle:
            stops = {'\'', '\'', '\''};
            return !tracking_type;
        case Html::kComment:
            stops = {'-', '!', '>'};
            return true;
        default:
            return false;
        }
    }

    void CountLines(const std::uint8_t* from, const std::uint8_t* to, std::uint64_t base)
    {
        const std::uint8_t* p = from;
        while (p < to) {
            const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(to - p));
            if (hit == nullptr) {
                return;
            }
            p = static_cast<const std::uint8_t*>(hit) + 1;
            ++line;
            line_start = base + static_cast<std::uint64_t>(p - from);
        }
    }

    void Run(const std::uint8_t* p, const std::uint8_t* end)
    {
        const bool wide = BestScanLevel() >= ScanLevel::kAvx2;
        while (p < end) {
            web_scan::Stops stops{};
            if (BulkStops(stops)) {
                const std::uint8_t* slice_end = end - p > static_cast<std::ptrdiff_t>(kSlice) ? p + kSlice : end;
                const std::uint8_t* from = p;
                std::uint8_t* o = sink->Reserve(static_cast<std::size_t>(slice_end - p) + web_scan::kWebScanSlack);
                std::uint64_t letters = 0;
#ifdef ZRD_HAVE_SSE2
                if (wide) {
                    p = web_scan::ScanAvx2(p, slice_end, o, stops, letters);
                }
#endif
                p = web_scan::ScanPortable(p, slice_end, o, stops, letters);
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
                    }
                    continue;
                }
            }
            Byte(*p++);
        }
        (void)wide;
    }

    void Finish()
    {
        if (needed > 0) {
            needed = 0;
            Char(kReplacement, true);
        }
        if (capture != Capture::kOff) {
            capture = Capture::kTag; // an unfinished tag is not a declaration
            FlushCapture();
        }
        if (holding) {
            ReleaseHead();
        }
    }

    void Convert(const std::uint8_t* input, std::size_t size, bool final)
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
            if (found.found && found.kind == LabelKind::kWindows874) {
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
            sink->Append(p, static_cast<std::size_t>(end - p));
            Advance(p, static_cast<std::size_t>(end - p));
            return;
        }
        Run(p, end);
        if (final) {
            Finish();
        }
    }

    void Advance(const std::uint8_t* data, std::size_t size)
    {
        if (count_lines) {
            CountLines(data, data + size, offset);
        }
        offset += size;
    }
};

WebConverter::WebConverter(bool bulk) : machine_(std::make_unique<Machine>(bulk)) {}

WebConverter::~WebConverter() = default;

void WebConverter::Convert(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                           TranscodeStats* stats)
{
    Machine& m = *machine_;
    m.sink = &out;
    m.count_lines = m.count_lines || stats != nullptr;
    m.Convert(input, size, final);
    if (stats != nullptr) {
        m.stats.offset = m.offset;
        m.stats.line = m.line;
        m.stats.line_start = m.line_start;
        *stats = m.stats;
    }
}

bool WebConverter::CopiesUnchanged() const
{
    return machine_->phase == Phase::kCopy;
}

void ConvertWebPage(const std::uint8_t* text, std::size_t size, ByteSink& out, TranscodeStats* stats)
{
    WebConverter converter(false);
    converter.Convert(text, size, true, out, stats);
}

} // namespace zererod::engine
