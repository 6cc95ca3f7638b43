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

private:
    std::unique_ptr<page::Machine> machine_;
};

// The reference: a whole page in memory, one byte at a time.
void ConvertWebPage(const std::uint8_t* text, std::size_t size, ByteSink& out, TranscodeStats* stats = nullptr);

// The Windows-874 byte that a browser reads as `code_point`, or 0 (a code
// point outside ASCII that the code page does not hold).
std::uint8_t Windows874Byte(std::uint32_t code_point);

} // namespace zererod::engine
