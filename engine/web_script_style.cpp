// The small lexers for script and style sheet text: strings, templates,
// regular expressions, comments and names, each with its own way to write a
// character Windows-874 does not hold.

#include "engine/web_machine.h"

namespace zererod::engine::page {

// Closes the name gathered in `word` and records it as one token, setting `regex_ok` for a `/`
// that may follow. With no word gathered nothing changes, so white space can call this freely
// without disturbing the last token.
void Machine::EndWord()
{
    auto& j = js;
    if (!j.word.empty()) {
        j.regex_ok = PrecedesExpression(j.word);
        // `else {` and `do {` open blocks; after the other such words a
        // `{` opens an object.
        Token(IsControlWord(j.word) ? 'c' : j.regex_ok && j.word != "else" && j.word != "do" ? 'k' : 'w');
        j.word.clear();
    }
}

// Two tokens of history are enough for the one pair that has to be told apart: `=>` arrives as `=`
// and then `>`, leaving `last2` and `last` to show it.
void Machine::Token(char kind)
{
    js.last2 = js.last;
    js.last = kind;
}

namespace {

constexpr std::size_t kBracketBits = 64;

// Keeps one bit per open bracket, so depth 2 uses bit value 4. Beyond 64 levels the depth is still
// counted, to keep closes matched, but no bit is written, as a shift that wide is undefined. The
// clearing branch is needed because a pop leaves the old bit behind.
void PushBracket(std::uint64_t& bits, std::size_t& depth, bool set)
{
    if (depth < kBracketBits) {
        const std::uint64_t bit = std::uint64_t{1} << depth;
        bits = set ? bits | bit : bits & ~bit;
    }
    ++depth;
}

// Whether the bracket closed was pushed set; a close with none open, or
// one nested deeper than the bits reach, gives `otherwise`.
bool PopBracket(std::uint64_t bits, std::size_t& depth, bool otherwise)
{
    if (depth == 0) {
        return otherwise;
    }
    --depth;
    return depth < kBracketBits ? (bits >> depth & 1) != 0 : otherwise;
}

// After these a `{` opens an object, whose `}` ends an operand; elsewhere
// (after `)`, `;`, `=>`, a name, the start) it opens a block.
bool OpensObject(char last, char last2)
{
    if (last == 'k') {
        return true;
    }
    // Must come before the list below, which holds `>` as a comparison and would take the body of
    // an arrow function for an object.
    if (last == '>' && last2 == '=') {
        return false;
    }
    return last != 0 && std::string_view("([,=:?!~&|^+-*%<>").find(last) != std::string_view::npos;
}

bool IsCodeSpace(std::uint32_t c, bool invalid)
{
    // Line ends are left out because the caller handles them first. An invalid byte is never taken
    // for white space by its value.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' ||
           (c >= 0x80 && !invalid && (c == 0xA0 || IsScriptSpace(c)));
}

} // namespace

// Feeds one character to the state the script is in. The loop goes round again just for the slash
// state, which can settle what a `/` was only from the character after it, and must then hand that
// same character to the state chosen.
void Machine::Script(std::uint32_t c, bool invalid)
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
            // The slash opened no comment, so it was code, and a `-->` later on this line is no
            // longer at its start. ScriptCode left this undecided when it saw the `/`.
            j.line_start = false;
            // The `/` is already written; `regex_ok` still tells what stood before it. After `a`
            // it is false and the slash divides, after `=` it is true and a regular expression has
            // begun.
            if (j.regex_ok) {
                j.mode = Js::kRegex;
                j.escape = false;
                j.in_class = false;
            } else {
                j.mode = Js::kCode;
                j.regex_ok = true;
                Token('/');
            }
            continue;
        case Js::kCode:
            ScriptCode(c, invalid);
            return;
        case Js::kLineComment:
            if (c == '\n' || c == '\r' || IsLineSeparator(c)) {
                j.mode = Js::kCode;
                j.line_start = true;
            }
            ScriptComment(c, invalid);
            return;
        case Js::kBlockComment:
            if (c == '/' && j.star) {
                j.mode = Js::kCode;
            }
            // A block comment that spans lines puts what follows it at a line start, so a `-->`
            // after it counts.
            if (c == '\n' || c == '\r' || IsLineSeparator(c)) {
                j.line_start = true;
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

void Machine::ScriptComment(std::uint32_t c, bool invalid)
{
    if (IsLineSeparator(c)) {
        // A line end all the same, which matters to where statements end.
        Put('\n');
        NotKept(c);
        return;
    }
    Out(c, Escape::kNothing, invalid);
}

// Lexes code outside literals and comments, keeping just enough history (`regex_ok`, the last two
// tokens, the bracket bits) to tell a division from a regular expression and a block from an
// object.
void Machine::ScriptCode(std::uint32_t c, bool invalid)
{
    auto& j = js;
    // The character right after a backslash in a name belongs to the escape, so it goes out before
    // any test below can take it for punctuation.
    if (j.name_escape) {
        j.name_escape = false;
        Out(c, Escape::kScriptNameEscaped, invalid);
        return;
    }
    // `-->` where a line starts, after only white space and comments (a `/`
    // may start one, the slash state decides), makes the rest of the line a
    // comment.
    const bool line_end = c == '\n' || c == '\r' || (c >= 0x80 && !invalid && IsLineSeparator(c));
    if (!j.line_start) {
        j.line_start = line_end;
    } else if (line_end) {
        j.close_dashes = 0;
    } else if (j.close_dashes > 0 || (c != '/' && !IsCodeSpace(c, invalid))) {
        // The two dashes are counted here but still go on below as ordinary code. In `-->` the
        // count reaches 2 and the `>` opens the comment; in `- ->` the space breaks the run and
        // ends the line start.
        if (c == '-' && j.close_dashes < 2) {
            ++j.close_dashes;
        } else if (c == '>' && j.close_dashes == 2) {
            Put('>');
            j.recent = (j.recent << 8) | c;
            j.close_dashes = 0;
            j.mode = Js::kLineComment;
            return;
        } else {
            j.line_start = false;
            j.close_dashes = 0;
        }
    }
    if (c >= 0x80) {
        if (!invalid && (IsLineSeparator(c) || IsScriptSpace(c))) {
            EndWord();
            Put(IsLineSeparator(c) ? '\n' : ' ');
            NotKept(c);
            return;
        }
        if (c != 0xA0) {
            // The mark makes the word differ from every plain ASCII one, so `if` with a Thai
            // letter after it is not taken for the control word.
            j.word.push_back('\x01');
            j.regex_ok = false;
        } else {
            // A no-break space separates names, so it ends the word instead of joining it.
            EndWord();
        }
        Write(c, Escape::kScriptName, invalid);
        j.recent = 0;
        return;
    }
    if (IsWordByte(c) || c == '\\') {
        j.name_escape = c == '\\';
        // Twelve bytes are enough: the longest reserved word, `instanceof`, has ten, so the
        // cut-off start of a longer name cannot equal one.
        if (j.word.size() < 12) {
            j.word.push_back(static_cast<char>(c));
        }
        j.regex_ok = false;
        Put(static_cast<std::uint8_t>(c));
        j.recent = (j.recent << 8) | c;
        return;
    }
    // Has to run before the switch, whose cases read `last` and `regex_ok`: in `if(`, the `(` must
    // find the token of `if` already recorded.
    EndWord();
    const std::uint32_t before = j.recent;
    j.recent = (j.recent << 8) | c;
    Put(static_cast<std::uint8_t>(c));
    switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
        // White space makes no token, so `if (` is read the same as `if(`.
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
        // Counts braces opened inside the innermost `${...}`. In `${ {a:1} }` the count goes to 1
        // and back to 0, and the next `}` then returns to the template.
        if (j.depth > 0) {
            ++j.braces[j.depth - 1];
        }
        // Asked before `{` is recorded as a token, since the answer depends on what stood in front
        // of it.
        PushBracket(j.blocks, j.block_depth, OpensObject(j.last, j.last2));
        j.regex_ok = true;
        Token('{');
        return;
    case '}': {
        // This `}` closes a `${`, which pushed no bit to `blocks`, so none is popped here.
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
        // An object's end is an operand, a division may follow; a block's
        // end is a statement's, a regular expression may follow.
        const bool object = PopBracket(j.blocks, j.block_depth, false);
        j.regex_ok = !object;
        Token(object ? 'w' : '}');
        return;
    }
    case '(':
        // Remembers whether a control word stood right before the bracket, for the matching `)` to
        // tell `if (x) /re/` from `f(x) / 2`.
        PushBracket(j.parens, j.paren_depth, j.last == 'c');
        j.regex_ok = true;
        Token('(');
        return;
    case ')': {
        // After `if (...)` and the like, a statement; else an operand.
        const bool statement = PopBracket(j.parens, j.paren_depth, false);
        j.regex_ok = statement;
        Token(statement ? ')' : 'w');
        return;
    }
    case ']':
        j.regex_ok = false;
        Token('w');
        return;
    case '+':
    case '-':
        if (c == '-' && (before & 0xFFFFFFu) == 0x3C212Du) { // `<!-` then `-`: a comment to the line end
            j.mode = Js::kLineComment;
            j.regex_ok = true;
            return;
        }
        // In `a++ / 2` the first `+` follows an operand and sets the flag, so the second makes the
        // pair an operand and the slash divides. In `= ++a` the flag stays false. `before`
        // excludes the current byte, so `a + +b` does not match.
        if ((before & 0xFFu) == c && j.plus_after_operand) {
            // `a++` and `a--` are operands.
            j.plus_after_operand = false;
            j.regex_ok = false;
            Token('w');
            return;
        }
        j.plus_after_operand = !j.regex_ok;
        j.regex_ok = true;
        Token(static_cast<char>(c));
        return;
    default:
        j.regex_ok = true;
        Token(static_cast<char>(c));
        return;
    }
}

// Handles strings, templates and regular expressions alike up to the byte that closes them. An
// escaped character returns early, so it can neither close the literal nor open a `${`.
void Machine::ScriptLiteral(std::uint32_t c, bool invalid)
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
        // An unescaped line feed also ends the string, so a missing quote does not swallow the
        // rest of the script.
        if (c == j.quote || c == '\n') {
            j.mode = Js::kCode;
            j.regex_ok = false;
            Token('w');
        }
        return;
    case Js::kTemplate:
        if (c == '`') {
            j.mode = Js::kCode;
            j.regex_ok = false;
            Token('w');
        } else if (c == '{' && j.dollar) {
            if (j.depth < j.braces.size()) {
                j.braces[j.depth++] = 0;
            }
            j.mode = Js::kCode;
            j.regex_ok = true;
            Token('('); // an expression follows, as after `(`
        }
        // True just for the next character, so `$ {` opens nothing while `$${` does.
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
            Token('w');
        }
        return;
    }
}

// Finds where the value of a custom property (`--name: value`) begins and ends. `dashes` counts
// the leading dashes, and 3 means the declaration is of another kind; `named` says a name followed
// the two dashes.
void Machine::StyleDeclaration(std::uint32_t c)
{
    auto& s = css;
    if (s.custom) {
        // Semicolons inside brackets belong to the value: in `--a: {x:1;};` the first is passed
        // over at depth 1 and the second ends it.
        if (c == '(' || c == '[' || c == '{') {
            ++s.depth;
        } else if ((c == ')' || c == ']' || c == '}') && s.depth > 0) {
            --s.depth;
        } else if ((c == ';' || c == '}') && s.depth == 0) {
            s.custom = false;
            s.dashes = 0;
            s.named = false;
        }
        return;
    }
    if (c == ';' || c == '{' || c == '}') {
        s.dashes = 0;
        s.named = false;
    } else if (c == ':' && s.dashes == 2 && s.named) {
        s.custom = true;
        s.depth = 0;
    } else if (c == '-' && s.dashes < 2 && !s.named) {
        ++s.dashes;
    } else if (IsSpace(c) || c == '/' || c == '*') {
        // between declarations, or a comment's opening
    } else if (s.dashes == 2) {
        s.named = true;
    } else {
        s.dashes = 3;
    }
}

namespace {

bool IsHex(std::uint32_t c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

} // namespace

// Settles the escape held back by StyleUrl. True means the character went out percent-encoded;
// false means the held text was written back unchanged, as `\41` is, being ASCII, while `\e01`
// stands for U+0E01 and is encoded.
bool Machine::EndStyleEscape()
{
    auto& s = css;
    if (s.escape_held.size() > 1) {
        std::uint32_t n = 0;
        for (const char d : std::string_view(s.escape_held).substr(1)) {
            // At most six digits are held, so the sum cannot overflow 32 bits.
            n = n * 16 + static_cast<std::uint32_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
        }
        if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
            n = kReplacement;
        }
        if (n >= 0x80) {
            PutPercentEscapes(n);
            s.escape_held.clear();
            return true;
        }
    }
    Put(s.escape_held);
    s.escape_held.clear();
    return false;
}

// Follows a URL through a style sheet and returns true when it has dealt with the character
// itself; on false, Style writes it. `url` is 0 outside, 4 while a string is awaited, 1 after
// `url(`, 2 in a bare URL and 3 in a quoted one.
bool Machine::StyleUrl(std::uint32_t c, bool invalid)
{
    auto& s = css;
    if (!s.escape_held.empty()) {
        // An escape in a query: the browser reads the character it stands
        // for into the URL.
        if (IsHex(c) && s.escape_held.size() < 7) {
            s.escape_held.push_back(static_cast<char>(c));
            return true;
        }
        if (s.escape_held.size() == 1) {
            s.escape_held.clear();
            if (c >= 0x80) {
                if (invalid) {
                    ++stats.invalid;
                }
                PutPercentEscapes(c);
                return true;
            }
            Put('\\');
            s.escape = true; // the character escaped, written as it came
            return false;
        }
        // A white space character ends a hex escape, as part of it: it goes
        // with the escape.
        if (!EndStyleEscape() && IsSpace(c)) {
            Put(static_cast<std::uint8_t>(c));
            return true;
        }
        if (IsSpace(c)) {
            return true;
        }
    }
    if (s.escape) {
        return false;
    }
    if (s.url == 4) {
        // After `@import` or in image-set(...): a string holds a URL.
        if (IsSpace(c)) {
            return false;
        }
        // Something other than a string follows, such as `url(`, which Style then recognises by
        // itself.
        if (c != '"' && c != '\'') {
            s.url = 0;
            return false;
        }
        s.url = 1;
    }
    if (s.url == 1) {
        // `url(`, then white space, then the URL or a string holding it.
        if (IsSpace(c)) {
            return false;
        }
        if (c == ')') {
            s.url = 0;
            return false;
        }
        s.url = c == '"' || c == '\'' ? 3 : 2;
        s.part = UrlPart::kScheme;
        s.scheme.clear();
        // A URL without a scheme is treated as special until one is read.
        s.special = true;
        if (s.url == 3) {
            return false; // the quote
        }
    }
    if ((s.url == 2 && (c == ')' || IsSpace(c))) || (s.url == 3 && (c == s.quote || c == '\n'))) {
        s.url = 0;
        return false;
    }
    switch (s.part) {
    case UrlPart::kScheme:
        if ((IsAlpha(c) || (!s.scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) &&
            s.scheme.size() < 16) {
            s.scheme.push_back(Lower(c));
            return false;
        }
        if (c == ':' && !s.scheme.empty()) {
            s.special = s.scheme == "http" || s.scheme == "https" || s.scheme == "ftp" || s.scheme == "file";
            s.part = UrlPart::kPath;
            return false;
        }
        // The character that ruled out a scheme is looked at again as part of the path, so a URL
        // beginning with `?` enters its query at once.
        s.part = UrlPart::kPath;
        [[fallthrough]];
    case UrlPart::kPath:
        if (c == '?') {
            s.part = UrlPart::kQuery;
        } else if (c == '#') {
            s.part = UrlPart::kFragment;
        }
        return false;
    case UrlPart::kQuery:
        if (c == '#') {
            s.part = UrlPart::kFragment;
            return false;
        }
        // Browsers encode the query of such special URLs in the sheet's own encoding, so
        // characters there are percent-encoded; other schemes use UTF-8 and need none of this.
        if (!s.special) {
            return false;
        }
        if (c == '\\') {
            s.escape_held.assign(1, '\\');
            return true;
        }
        if (c >= 0x80) {
            if (invalid) {
                ++stats.invalid;
            }
            PutPercentEscapes(c);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void Machine::Style(std::uint32_t c, bool invalid)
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
        // Checked before StyleUrl runs, so in `@import"a.css"` the quote itself already counts as
        // the start of a URL. A name character after `@import` means a longer name.
        if (s.mode == Css::kCode && s.url == 0 && !s.escape &&
            ((s.word == "@import" && !IsAlpha(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') ||
             (s.image_set == 1 && (c == '"' || c == '\'')))) {
            s.url = 4; // a string here is a URL
        }
        if (s.url != 0 && StyleUrl(c, invalid)) {
            return;
        }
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
            // With this, a Thai letter followed by `url(` gives the word `-url`, which does not
            // match.
            s.word.assign(1, '-'); // part of a name other than url
            if (s.mode == Css::kCode && !s.custom) {
                // Part of a name: a custom property's, after its `--`.
                s.named = s.named || s.dashes == 2;
                s.dashes = s.dashes == 2 ? 2 : 3;
            }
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
        StyleDeclaration(c);
        // Tested before the word is updated below, because the `(` empties it.
        if (c == '(' && s.word == "url" && s.url == 0) {
            s.url = 1;
        }
        // In image-set(...), a string (not one inside type(...)) is a URL.
        if (c == '(' && s.image_set > 0) {
            ++s.image_set;
        } else if (c == '(' && (s.word == "image-set" || s.word == "-webkit-image-set")) {
            s.image_set = 1;
        } else if (c == ')' && s.image_set > 0) {
            --s.image_set;
        } else if (c == '}' || c == ';') {
            s.image_set = 0;
        }
        if (IsAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            // The longest name compared, `-webkit-image-set`, has 17 characters, so a name cut at
            // 20 cannot match by its start.
            if (s.word.size() < 20) {
                s.word.push_back(Lower(c));
            }
        } else {
            s.word.assign(c == '@' ? 1 : 0, '@');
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

} // namespace zererod::engine::page
