// The small lexers for script and style sheet text: strings, templates,
// regular expressions, comments and names, each with its own way to write a
// character Windows-874 does not hold.

#include "engine/web_machine.h"

namespace zererod::engine::page {

void Machine::EndWord()
{
    if (!js.word.empty()) {
        js.regex_ok = PrecedesExpression(js.word);
        js.word.clear();
    }
}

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

void Machine::ScriptCode(std::uint32_t c, bool invalid)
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

} // namespace zererod::engine::page
