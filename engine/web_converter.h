#pragma once

// The web page conversion: the output, read by a browser as windows-874,
// shows the same document as the input read as UTF-8. Characters
// Windows-874 holds become their byte; every other one is written the way
// its place in the page allows (a reference in text and attribute values,
// the script's or style sheet's own escape in their strings and names), and
// where nothing can stand for it, a readable stand-in that is counted as not
// kept. Every charset declaration is rewritten to name windows-874, and one
// is put in where browsers look if the page has none there. A page that
// already declares windows-874 (or TIS-620, ISO-8859-11) is copied unchanged.
//
// The converter follows the page's structure as a browser's tokenizer does
// (tags, attributes, comments, raw text elements, script and style), one
// byte at a time, keeping its state between calls: the output does not depend
// on how the input is cut. Runs of ordinary text go through in bulk.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/byte_sink.h"
#include "engine/cpu/features.h"
#include "engine/transcoder.h"

namespace zererod::engine {

namespace page {
struct Machine;
}

class WebConverter {
public:
    // `bulk` off: every byte takes the one-at-a-time path (the reference).
    explicit WebConverter(bool bulk = true);
    // The bulk path at `level` (or the best level, if `level` does not run here),
    // so that tests can try every level.
    WebConverter(bool bulk, ScanLevel level);
    ~WebConverter();
    WebConverter(const WebConverter&) = delete;
    WebConverter& operator=(const WebConverter&) = delete;

    // Takes all `size` bytes at `input`; `final` says the page ends there
    // (the call may then be empty). The start of the output is held back
    // until the converter knows what browsers will find in its first bytes,
    // so output appears only once about a kilobyte has come in, or at the end.
    // With `stats`, its counts and positions are kept up to date there;
    // pass it on every call or on none.
    void Convert(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                 TranscodeStats* stats = nullptr);

    // Whether the page turned out to declare Windows-874 already, and so
    // goes through unchanged.
    bool CopiesUnchanged() const;

    // Says, before the first call to Convert, that the page began with a
    // UTF-8 byte-order mark, which the caller dropped (as it drops it from
    // every text). A browser reads such a page as UTF-8 whatever it
    // declares, so it is converted even when it declares Windows-874; a
    // second mark is a character (U+FEFF) like any other.
    void AfterByteOrderMark();

    // Says, before the first call to Convert, that forms which name no
    // encoding are to submit in the page's new one (Windows-874), for a site
    // whose server now expects that. By default each such form gets
    // accept-charset="utf-8" and submits what it did from the original.
    void SubmitFormsInPageEncoding();

private:
    std::unique_ptr<page::Machine> machine_;
};

// The reference: a whole page in memory, one byte at a time.
void ConvertWebPage(const std::uint8_t* text, std::size_t size, ByteSink& out, TranscodeStats* stats = nullptr);

// The Windows-874 byte that a browser reads as `code_point`, or 0 (a code
// point outside ASCII that the code page does not hold).
// Inline: the bulk path asks it once per character outside ASCII.
inline std::uint8_t Windows874Byte(std::uint32_t c)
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

} // namespace zererod::engine
