// What the web converter writes: bytes, references and escapes, stand-ins,
// and the start of the page, held until browsers are sure to find windows-874 in it.

#include <cstring>

#include "engine/web_machine.h"

namespace zererod::engine::page {

void Machine::Put(std::uint8_t b)
{
    if (capture != Capture::kOff) {
        tag.push_back(static_cast<char>(b));
        if (tag.size() + held_content.bytes >= kMaxCapture && !held_content.splicing) {
            capture = Capture::kTag; // too long to be rewritten
            FlushCapture();
        }
    } else if (holding) {
        held.push_back(static_cast<char>(b));
        if (held.size() >= hold_limit) {
            ReleaseHead(hold_limit != kPrescanBytes);
        }
    } else {
        sink->Put(b);
    }
}

void Machine::Put(std::string_view s)
{
    if (capture == Capture::kOff && !holding) {
        sink->Append(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        return;
    }
    for (const char c : s) {
        Put(static_cast<std::uint8_t>(c));
    }
}

void Machine::PutNumber(std::uint32_t value, int base, int digits)
{
    char buffer[16];
    int n = 16;
    while (value != 0 || 16 - n < digits) {
        buffer[--n] = "0123456789ABCDEF"[value % static_cast<std::uint32_t>(base)];
        value /= static_cast<std::uint32_t>(base);
    }
    Put(std::string_view(buffer + n, static_cast<std::size_t>(16 - n)));
}

void Machine::PutReference(std::uint32_t c)
{
    char buffer[16];
    int n = 16;
    buffer[--n] = ';';
    do {
        buffer[--n] = static_cast<char>('0' + c % 10);
        c /= 10;
    } while (c != 0);
    buffer[--n] = '#';
    buffer[--n] = '&';
    Put(std::string_view(buffer + n, static_cast<std::size_t>(16 - n)));
}

void Machine::PutUtf16Escapes(std::uint32_t c, bool after_backslash)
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

void Machine::NotKept(std::uint32_t c)
{
    ++stats.not_kept;
    if (stats.first_not_kept.size() < TranscodeStats::kMaxPositions) {
        stats.first_not_kept.push_back({{char_line, char_column}, c});
    }
}

void Machine::Write(std::uint32_t c, Escape how, bool invalid)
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
        if (!invalid && c < 0xA0 && web_scan::IsUnkeptControl(static_cast<std::uint8_t>(c))) {
            NotKept(c); // read back as €, … or a quote
            return;
        }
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
        if (css.custom && !invalid) {
            // A script reading a custom property gets its text as written,
            // escape and all.
            NotKept(c);
            return;
        }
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

void Machine::Out(std::uint32_t c, Escape how, bool invalid)
{
    if (c < 0x80) {
        Put(static_cast<std::uint8_t>(c));
    } else {
        Write(c, how, invalid);
    }
}

void Machine::StartCapture(Capture kind)
{
    capture = kind;
    tag.clear();
}

void Machine::FlushCapture()
{
    if (held_content.active) {
        WriteHeldContent();
    }
    const Capture kind = capture;
    capture = Capture::kOff;
    if (kind == Capture::kMeta && !tag.empty() && tag.back() == '>') {
        stats.declarations += static_cast<std::uint64_t>(RewriteMetaDeclaration(tag));
    } else if (kind == Capture::kXml && !tag.empty() && tag.back() == '>') {
        stats.declarations += static_cast<std::uint64_t>(RewriteXmlDeclaration(tag));
    } else if (kind == Capture::kForm && !tag.empty() && tag.back() == '>' && !form_names_charset) {
        // The original page submitted the form in UTF-8, Thai as UTF-8
        // bytes and é as itself: so does the converted one. (A space ends
        // an unquoted value before it; a `/` before the `>` changes nothing
        // for a form.)
        tag.insert(tag.size() - 1, kFormCharset);
    }
    // The `<` went out before the capture began.
    std::string pending;
    pending.swap(tag);
    Put(std::string_view(pending).substr(1));
    tag.swap(pending);
    tag.clear();
}

PrescanResult Machine::PrescanAsFile(std::string_view text)
{
    std::vector<std::uint8_t> seen;
    std::vector<std::size_t> origin;
    for (std::size_t i = 0; i < text.size() && seen.size() < kPrescanBytes; ++i) {
        if (text[i] == '\n') {
            seen.push_back('\r');
            origin.push_back(i);
        }
        if (seen.size() < kPrescanBytes) {
            seen.push_back(static_cast<std::uint8_t>(text[i]));
            origin.push_back(i);
        }
    }
    PrescanResult found = Prescan(seen.data(), seen.size());
    if (found.found) {
        found.tag_start = origin[found.tag_start];
    }
    return found;
}

bool Machine::FindsWindows874(std::string_view text)
{
    const PrescanResult found = PrescanAsFile(text);
    return found.found && found.kind == LabelKind::kWindows874;
}

void Machine::ReleaseHead(bool final)
{
    const bool waited = hold_limit != kPrescanBytes;
    if (!final && !waited && only_comments && !FindsWindows874(held)) {
        // Only comments and white space so far. A declaration put at the
        // start would come before the doctype, which then no longer starts
        // the page: browsers would lay it out in quirks mode. It goes in
        // after the doctype (or <html>, <head>) past the kilobyte instead,
        // where browsers that parse the head for one still find it: held
        // on to the first tag or text after the doctype.
        hold_limit = kMaxHeldStart;
        return;
    }
    holding = false;
    if (!FindsWindows874(held)) {
        std::size_t chosen = 0;
        for (const std::size_t at : {after_head, after_html, after_doctype}) {
            if (at == kNone || (at > kPrescanBytes && !waited)) {
                continue;
            }
            if (waited && at > kPrescanBytes) {
                chosen = at;
                break;
            }
            std::string trial = held.substr(0, kPrescanBytes);
            trial.insert(at, kInsertedDeclaration);
            if (FindsWindows874(trial)) {
                chosen = at;
                break;
            }
        }
        held.insert(chosen, kInsertedDeclaration);
        ++stats.inserted_declarations;
    }
    sink->Append(reinterpret_cast<const std::uint8_t*>(held.data()), held.size());
    std::string().swap(held);
}

void Machine::ContentBegins()
{
    only_comments = false;
    if (hold_limit != kPrescanBytes) {
        ReleaseHead(true);
    }
}

} // namespace zererod::engine::page
