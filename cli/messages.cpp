/*
 * Puts one-line messages about a named file on standard error. Complain, Warn and Say shape their
 * text and end in the local Line, which adds the program name and the quoted file name and hands
 * the whole line to WriteError in one call. QuotedName keeps control bytes in a name from breaking
 * that line.
 */
#include "cli/messages.h"

#include "cli/error_output.h"
#include "cli/options.h"

namespace zererod::cli {

namespace {

bool IsControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

void AppendEscaped(std::string& out, unsigned char byte)
{
    static constexpr char kNamed[] = {'a', 'b', 't', 'n', 'v', 'f', 'r'}; // 0x07 to 0x0D
    out += '\\';
    if (byte >= 0x07 && byte <= 0x0D) {
        out += kNamed[byte - 0x07];
        return;
    }
    // Three octal digits, high to low: 0x1B gives \033 and 0x7F gives \177.
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

void Line(const std::string& name, const std::string& text)
{
    WriteError(std::string(kProgramName) + ": " + QuotedName(name) + ": " + text + "\n");
}

} // namespace

std::string QuotedName(const std::string& name)
{
    bool plain = true;
    for (const char c : name) {
        plain = plain && !IsControl(static_cast<unsigned char>(c));
    }
    if (plain) {
        return name;
    }
    std::string out = "'";
    bool escaping = false; // inside a $'...' part
    // A newline between a and b gives 'a'$'\n''b': the quotes close and reopen around a run of
    // control bytes.
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsControl(byte)) {
            if (!escaping) {
                out += "'$'";
                escaping = true;
            }
            AppendEscaped(out, byte);
            continue;
        }
        if (escaping) {
            out += "''";
            escaping = false;
        }
        // A quote cannot stand inside '...', so it closes the quotes, adds \' and reopens them.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

void Complain(const std::string& name, std::string_view message, const std::string& reason)
{
    std::string text(message);
    if (!reason.empty()) {
        text += " (" + reason + ")";
    }
    Line(name, text);
}

void Complain(const std::string& name, conversion::Status status, const std::string& reason)
{
    Complain(name, conversion::MessageText(status), reason);
}

void Complain(const std::string& name, conversion::Status status, const std::error_code& reason)
{
    // An error code of zero becomes an empty reason, which leaves out the parentheses.
    Complain(name, conversion::MessageText(status), reason ? reason.message() : std::string());
}

void Warn(const std::string& name, const std::string& text)
{
    Line(name, "warning: " + text);
}

void Say(const std::string& name, const std::string& text)
{
    Line(name, text);
}

} // namespace zererod::cli
