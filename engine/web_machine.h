#pragma once

// The web converter's machine (see web_converter.h), shared by the files that
// implement it: web_output.cpp (what is written, and the start of the page
// held until its declaration is settled), web_tokenizer.cpp (the HTML
// tokenizer, one character at a time), web_script_style.cpp (the small script
// and style sheet lexers) and web_bulk.cpp (the bulk paths and the driving).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/charset_declarations.h"
#include "engine/web_converter.h"
#include "engine/levels/kernels.h"
#include "engine/web_scan.h"
#include "engine/web_tag_walk.h"

namespace zererod::engine::page {

// A byte Windows-874 leaves unmapped: a browser shows U+FFFD for it, in any
// place of the page, which is just what it shows for broken UTF-8.
inline constexpr std::uint8_t kReplacementByte = 0xDB;
inline constexpr std::uint32_t kReplacement = 0xFFFD;
// What a form that names no encoding gets.
inline constexpr std::string_view kFormCharset = " accept-charset=\"utf-8\"";
// What a script or style sheet the page loads without naming its encoding
// gets: the original page had it read as UTF-8.
inline constexpr std::string_view kLoadCharset = " charset=\"utf-8\"";

// What a byte from 0x80 up says as the first of a UTF-8 sequence, with the
// bounds browsers' decoder sets on the byte after it (no overlong forms, no
// surrogates, nothing past U+10FFFF). `continuations` is 0 for a byte that
// starts no sequence.
struct LeadByte {
    int continuations = 0;
    std::uint32_t bits = 0; // of the code point, from this byte
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
};

constexpr LeadByte ReadLeadByte(std::uint8_t b)
{
    if (b >= 0xC2 && b <= 0xDF) {
        return {1, b & 0x1Fu};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return {2, b & 0x0Fu, static_cast<std::uint8_t>(b == 0xE0 ? 0xA0 : 0x80),
                static_cast<std::uint8_t>(b == 0xED ? 0x9F : 0xBF)};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        return {3, b & 0x07u, static_cast<std::uint8_t>(b == 0xF0 ? 0x90 : 0x80),
                static_cast<std::uint8_t>(b == 0xF4 ? 0x8F : 0xBF)};
    }
    return {};
}

// A meta tag longer than this is passed on as it is, declaration or not, so
// that memory stays bounded.
inline constexpr std::size_t kMaxCapture = 4096;
inline constexpr std::size_t kMaxName = 20;
// Input taken per reservation in the sink: small enough that a short run
// does not make the sink hand over a nearly empty buffer.
inline constexpr std::size_t kSlice = 4 * 1024;
// The same for text with its tags, where runs are longer.
inline constexpr std::size_t kTextSlice = 16 * 1024;
inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The most of a page's start held while only comments come (a long banner
// before the doctype); past it, the declaration goes in at the start.
inline constexpr std::size_t kMaxHeldStart = 64 * 1024;

inline bool IsSpace(std::uint32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

inline bool IsAlpha(std::uint32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline char Lower(std::uint32_t c)
{
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

inline bool IsLineSeparator(std::uint32_t c)
{
    return c == 0x2028 || c == 0x2029;
}

// Unicode spaces a script takes as white space, beyond ASCII and U+00A0.
inline bool IsScriptSpace(std::uint32_t c)
{
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

inline bool IsWordByte(std::uint32_t c)
{
    return (c >= '0' && c <= '9') || IsAlpha(c) || c == '_' || c == '$';
}

// After these words a `/` starts a regular expression, not a division.
inline bool PrecedesExpression(std::string_view word)
{
    static constexpr std::string_view kWords[] = {"return", "typeof", "instanceof", "in", "of", "new", "delete",
                                                  "void", "throw", "case", "do", "else", "yield", "await"};
    return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// Before `(`, these words make what follows its `)` a statement, which may
// start with a regular expression.
inline bool IsControlWord(std::string_view word)
{
    return word == "if" || word == "while" || word == "for" || word == "with";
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

// The elements whose names change how the page goes on.
enum class Element : std::uint8_t {
    kOther, kHtml, kHead, kMeta, kScript, kStyle, kEscapable, kRaw, kPlaintext, kForeign,
    kForm, // submits in the page's encoding unless it names one
    kLink, // a style sheet it loads is read in the page's encoding unless it names one
};

inline Element Classify(std::string_view name)
{
    static constexpr struct {
        std::string_view name;
        Element element;
    } kElements[] = {
        {"html", Element::kHtml},       {"head", Element::kHead},         {"meta", Element::kMeta},
        {"script", Element::kScript},   {"style", Element::kStyle},       {"title", Element::kEscapable},
        {"textarea", Element::kEscapable}, {"xmp", Element::kRaw},        {"iframe", Element::kRaw},
        {"noembed", Element::kRaw},     {"noframes", Element::kRaw},      {"noscript", Element::kRaw},
        {"plaintext", Element::kPlaintext}, {"svg", Element::kForeign},   {"math", Element::kForeign},
        {"form", Element::kForm},     {"link", Element::kLink},
    };
    if (name.size() < 3 || name.size() > 9) {
        return Element::kOther;
    }
    // Every name above starts with one of these letters.
    switch (name[0]) {
    case 'h': case 'm': case 's': case 't': case 'x': case 'i': case 'n': case 'p': case 'f': case 'l':
        break;
    default:
        return Element::kOther;
    }
    for (const auto& e : kElements) {
        if (e.name.size() == name.size() && e.name[0] == name[0] && e.name == name) {
            return e.element;
        }
    }
    return Element::kOther;
}

// Start tags that end svg and math content where it stands (the tree
// builder's breakout from foreign content).
inline bool BreaksOutOfForeignContent(std::string_view name)
{
    static constexpr std::string_view kNames[] = {
        "b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed",
        "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr",
        "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u",
        "ul", "var",
    };
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// An element open inside svg or math content, as the tree builder sees it.
enum class Space : std::uint8_t {
    kHtml,
    kSvg,
    kMath,
    kSvgHtmlPoint,  // foreignObject, desc, title: their start tags and text are HTML's
    kMathHtmlPoint, // annotation-xml holding HTML
    kMathTextPoint, // mi, mo, mn, ms, mtext: the same but for mglyph and malignmark
};

struct OpenElement {
    std::string name;
    Space space;
};

// Kept to this many; deeper nesting is not tracked.
inline constexpr std::size_t kMaxOpen = 512;

// An attribute whose value is a URL, or holds URLs: the browser encodes
// the non-ASCII of a query in the page's encoding, so that part is written
// as UTF-8 percent escapes, which it sends as they are. kList: URLs
// separated by white space (ping). kHeld: a meta tag's content before any
// http-equiv, held with the tag until its end says whether it is a refresh.
enum class Url : std::uint8_t { kOff, kOne, kSrcset, kList, kRefresh, kHeld };
// Where a URL attribute's value stands.
enum class UrlPart : std::uint8_t {
    kDone,        // nothing more to look at (a refresh that names no URL)
    kLead,        // before the URL (white space; srcset's commas)
    kScheme,      // what may be its scheme
    kPath,        // past the scheme: up to `?` or `#`
    kQuery,
    kFragment,
    kDescriptors, // srcset: after a URL, up to the next comma
    kRefreshTime, // meta refresh: the delay before the URL
    kRefreshUrl,  // meta refresh: `url=` and a quote before the URL
};

enum class Phase : std::uint8_t { kStart, kCopy, kConvert };
enum class Capture : std::uint8_t { kOff, kTag, kMeta, kXml, kForm };

struct Machine {
    Machine(bool bulk_path, ScanLevel level) : bulk(bulk_path), kernels(&levels::KernelsAt(level)) {}

    bool bulk;
    const levels::Kernels* kernels; // the bulk path's
    ByteSink* sink = nullptr;
    TranscodeStats stats;
    bool count_lines = false;
    // Forms that name no encoding are made to submit in UTF-8, as they did
    // from the original page (off: they submit in Windows-874).
    bool forms_in_utf8 = true;
    bool form_names_charset = false; // the form tag being read has accept-charset
    // The start tag being read loads a script (src) or names a charset.
    bool tag_loads = false;
    bool tag_names_charset = false;

    Phase phase = Phase::kStart;
    // The page began with a UTF-8 byte-order mark (dropped before it came
    // here): browsers read it as UTF-8 whatever it declares.
    bool after_byte_order_mark = false;
    std::vector<std::uint8_t> start; // the first input bytes, until the page's own declaration is known

    // The start of the output, until the declaration browsers will find is known.
    bool holding = true;
    std::string held;
    // Held up to this size: the prescan's kilobyte, or more while the page
    // has shown only comments and white space, where its doctype may still
    // come (see ReleaseHead).
    std::size_t hold_limit = kPrescanBytes;
    bool only_comments = true;
    std::size_t after_head = kNone;
    std::size_t after_html = kNone;
    std::size_t after_doctype = kNone;

    Capture capture = Capture::kOff;
    std::string tag; // output of the tag being captured
    std::string meta_tag; // a meta tag rewritten on the bulk path

    // Input position, of the next byte and of the current character.
    std::uint64_t offset = 0;
    // The window walk is not tried again before this input offset: it
    // stopped there last time, having taken nothing the last `window_misses`
    // times in a row.
    std::uint64_t windows_after = 0;
    unsigned window_misses = 0;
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
    Element element = Element::kOther; // of `name`, once it is complete
    std::string attribute;
    bool tracking_type = false;
    bool has_type = false;
    bool font_breaks_out = false; // a font tag with color, face or size: it leaves svg and math
    std::string type;
    // From the outermost svg or math element on, the open elements that
    // decide how a tag or a CDATA section is read: foreign ones, the points
    // where HTML comes back inside them, and the HTML elements there.
    std::vector<OpenElement> open;
    int foreign = 0; // the size of `open`: nonzero inside svg or math
    std::string markup;
    int dashes = 0;
    bool bang = false;
    bool fresh = false;
    int fresh_dashes = 0;
    int brackets = 0;

    // The URL attribute being read (see Url), and the meta tag's http-equiv.
    struct {
        Url kind = Url::kOff;
        UrlPart part = UrlPart::kDone;
        std::string scheme;    // lower case, while it may still be one
        bool special = true;   // a scheme whose queries take the page's encoding
        bool comma = false;    // srcset: the URL so far ends in a comma
        bool time_seen = false;  // meta refresh: a digit or dot of the delay came
        bool time_ended = false; // ... and white space after it
        std::string prefix;    // meta refresh: what may be `url=`
        std::string reference; // in a query: a character reference being read
        bool tracking_equiv = false;
        bool equiv_seen = false; // the tag's http-equiv has had its value
        std::string equiv;
        // A value starts, read from `first` on.
        void Begin(UrlPart first)
        {
            part = first;
            scheme.clear();
            prefix.clear();
            reference.clear();
            special = true;
            comma = false;
            time_seen = false;
            time_ended = false;
        }
    } url;
    // A meta tag's content held (Url::kHeld): its characters, each with
    // whether it stands for broken UTF-8 and where it stood, and where in
    // the captured tag they go. Bounded by the capture's size.
    struct HeldCharacter {
        std::uint32_t c;
        bool invalid;
        std::uint64_t line;
        std::uint64_t column;
    };
    struct {
        bool active = false;
        bool splicing = false; // written into the captured tag past its limit
        std::size_t at = 0;
        std::vector<HeldCharacter> characters;
        std::size_t bytes = 0; // their size as written in a value that is no URL
    } held_content;
    // The bulk text path stops short of this input offset: the first byte
    // from 0x80 up, or `&` that may begin a reference to such a character,
    // after a `?` (which may lie in a URL's query), looked for up to
    // `query_scanned`; `query_open` when a `?` came with no such byte after
    // it yet.
    std::uint64_t query_limit = ~std::uint64_t{0};
    std::uint64_t query_scanned = 0;
    bool query_open = false;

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
        // What a `/` after `)` or `}` starts depends on what the bracket
        // closes: one bit per open bracket, set where a regular expression
        // may follow its close (`if (...)`, a block) ...
        std::uint64_t parens = 0;
        std::uint64_t blocks = 0;
        std::size_t paren_depth = 0;
        std::size_t block_depth = 0;
        // ... which the token before the opening one tells.
        char last = 0; // 'w' an operand, 'k' a word an expression follows, 'c' if/while/for/with, else punctuation
        char last2 = 0; // the one before
        bool plus_after_operand = false; // a `+` or `-` after an operand: a second one makes `++`/`--` postfix
        // Where `-->` makes the rest of the line a comment: at a line start,
        // after only white space and comments.
        bool line_start = true;
        int close_dashes = 0;
    } js;

    struct {
        Css mode = Css::kCode;
        std::uint32_t quote = 0;
        bool escape = false;
        bool slash = false;
        bool star = false;
        // The declaration so far: `dashes` counts the `-` it starts with (3
        // once anything else came first), `custom` is set from the `:` of
        // one whose name starts with `--` (a custom property) to its end.
        int dashes = 0;
        bool named = false;
        bool custom = false;
        int depth = 0; // brackets open in a custom property's value
        // The name before a `(` (or an at-rule's, from its `@`): `url(`
        // holds a URL, whose query the browser may encode in the page's
        // encoding, and so does a string after `@import` or in image-set().
        // `url` is 0 outside one, 1 before it, 2 in it unquoted, 3 in it as a
        // string, 4 where a string would be one. `image_set` counts the
        // brackets open from an image-set's own.
        std::string word;
        int url = 0;
        int image_set = 0;
        UrlPart part = UrlPart::kDone;
        std::string scheme;
        bool special = true;
        std::string escape_held; // in a query: a backslash escape being read
    } css;

    // ---- output -------------------------------------------------------

    void Put(std::uint8_t b);

    void Put(std::string_view s);

    void PutNumber(std::uint32_t value, int base, int digits = 1);

    void PutReference(std::uint32_t c);

    void PutUtf16Escapes(std::uint32_t c, bool after_backslash);

    void NotKept(std::uint32_t c);

    // Writes `c` (outside ASCII) as `how` allows; `invalid`: it stands for
    // broken UTF-8.
    void Write(std::uint32_t c, Escape how, bool invalid);

    // An ASCII character as it is, any other as `how` allows.
    void Out(std::uint32_t c, Escape how, bool invalid);

    // ---- the start of the page -----------------------------------------

    void StartCapture(Capture kind);

    void FlushCapture();

    // What a browser's prescan finds in `text` as the start of a file,
    // where each line feed follows a carriage return: the kilobyte browsers
    // look at is measured that way. `tag_start` is given back in `text`.
    static PrescanResult PrescanAsFile(std::string_view text);

    static bool FindsWindows874(std::string_view text);

    // Decides what the held start of the output needs, then sends it on:
    // if browsers would not find windows-874 there, a declaration goes in at
    // the first place that is valid and that they do find it at (the start
    // of the page always is one).
    void ReleaseHead(bool final = false);

    // The page's first tag (but <html>, after which <head> may still come)
    // or text: a held start waiting for it goes out.
    void ContentBegins();

    // ---- characters -----------------------------------------------------

    void Byte(std::uint8_t b);

    void Advance(std::uint8_t b);

    void AppendName(std::string& to, std::uint32_t c);

    void StartAttribute();

    // The attribute name is complete: is it the script's type?
    void AttributeNamed();

    void AttributeValue(std::uint32_t c, bool invalid);

    // A character of a URL attribute's value (url.kind set).
    void UrlValue(std::uint32_t c, bool invalid);

    // Writes `c` as the percent escapes of its UTF-8 bytes.
    void PutPercentEscapes(std::uint32_t c);

    // A character reference begun in a query ends before `c` (or at the
    // value's end, c == 0): written as escapes if it stands for a character
    // outside ASCII, else as it came. Returns whether `c` was its `;`.
    bool EndQueryReference(std::uint32_t c);

    // The end of an attribute value.
    void ValueEnded();

    // What a URL value still holds at its end (a reference, `url`).
    void EndUrlValue();

    // Writes the held content of a meta tag into the captured tag, as a
    // refresh's URL if the tag said it is one.
    void WriteHeldContent();

    // Where the bulk text path must stop, from `p` (input offset `at`) on.
    const std::uint8_t* QueryLimit(const std::uint8_t* p, const std::uint8_t* end);

    void NameEnded();

    bool ScriptTypeIsCode() const;

    void EmitTag();

    // Just before a start tag's `>`: a script or style sheet the original
    // page had read as UTF-8 is told to be read so still.
    void BeforeTagEnd();

    // Inside svg or math: whether this start tag is read as HTML's (the
    // tree builder's breakout from foreign content included).
    bool StartTagIsHtml();

    void PushOpen(Space space);

    void PopOpenTo(std::size_t size);

    // An end tag inside svg or math: closes what the tree builder closes.
    void EndTagInForeign();

    void HtmlEndTagInForeign();

    void StartText();

    void StartTag(bool closing, std::uint32_t c);

    // One character: ASCII, any other code point, or U+FFFD for broken UTF-8.
    void Char(std::uint32_t c, bool invalid);

    // After `<!`: a comment, a doctype, a CDATA section or a bogus comment.
    // Returns false when what came so far opens none of the first three.
    bool MarkupOpen(std::uint32_t c);

    void Comment(std::uint32_t c, bool invalid);

    void Cdata(std::uint32_t c, bool invalid);

    // A character of a raw text element's content.
    void Content(std::uint32_t c, bool invalid);

    void EndWord();

    // The script's last token was `kind` (see js.last).
    void Token(char kind);

    void Script(std::uint32_t c, bool invalid);

    void ScriptComment(std::uint32_t c, bool invalid);

    void ScriptCode(std::uint32_t c, bool invalid);

    void ScriptLiteral(std::uint32_t c, bool invalid);

    void Style(std::uint32_t c, bool invalid);

    // An ASCII character of a style sheet's code: follows its declarations
    // far enough to tell a custom property's value.
    void StyleDeclaration(std::uint32_t c);

    // A character of a style sheet's `url(...)` (css.url set): returns
    // whether it was written here; if not, Style writes it as elsewhere.
    bool StyleUrl(std::uint32_t c, bool invalid);

    // An escape held in a url()'s query is written: as percent escapes
    // (returns true) if it stands for a character outside ASCII.
    bool EndStyleEscape();

    // ---- driving --------------------------------------------------------

    // The bytes the bulk path may not pass where the converter stands, or
    // false where it does not run.
    bool BulkStops(web_scan::Stops& stops) const;

    // The character at `p` (a byte from 0x80 up, with nothing pending in
    // the decoder), handled as Byte would handle its bytes one by one, if it
    // ends before `end`: returns where it ends, else nullptr. Broken UTF-8
    // counts by the longest start of a sequence, as browsers decode it.
    // Decodes the character at `p` (a byte from 0x80 up) as browsers do:
    // returns its length, or 0 when it runs past `end`; `broken` for
    // broken UTF-8, which takes the longest start of a sequence.
    static int Decode(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t& c, bool& broken);

    // In text and attribute values, where every character has a form: the
    // characters from `p` on, while they are outside ASCII and whole before
    // `end`, written straight into the sink. Returns where it stopped.
    const std::uint8_t* ReferenceRun(const std::uint8_t* p, const std::uint8_t* end);

    // In text: runs of characters and of the tags that go out as they came,
    // straight into the sink. Such a tag lies whole before `end`, is in ASCII
    // but for Thai letters in quoted values, and names no element that
    // changes how the page goes on, so it leaves the converter in text.
    // The tokenizer's tag states are taken from one structural byte to the
    // next (web_scan::TagMasks), for markup-heavy pages. Returns where it
    // stopped.
    const std::uint8_t* TextRun(const std::uint8_t* p, const std::uint8_t* end);

    bool TakesReferences() const;

    const std::uint8_t* WholeCharacter(const std::uint8_t* p, const std::uint8_t* end);

    void CountLines(const std::uint8_t* from, const std::uint8_t* to, std::uint64_t base);

    void Run(const std::uint8_t* p, const std::uint8_t* end);

    void Finish();

    void Convert(const std::uint8_t* input, std::size_t size, bool final);

    void Advance(const std::uint8_t* data, std::size_t size);
};

} // namespace zererod::engine::page
