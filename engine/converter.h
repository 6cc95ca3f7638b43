#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/byte_sink.h"
#include "engine/transcoder.h"
#include "engine/web_converter.h"

namespace zererod::engine {

enum class ConversionMode {
    kClassic, // the original rules (ConvertBytes)
    kWeb,     // pages a browser shows as the original (WebConverter)
};

// One conversion of one text in the mode it was made with, fed in chunks.
class Converter {
public:
    // `crlf`: the classic mode writes each line feed as CR LF as it converts
    // (ConvertBytesCrLf); the web mode leaves line feeds to its sink.
    explicit Converter(ConversionMode mode, bool crlf = false);

    ConversionMode Mode() const { return mode_; }
    // Whether the output's line feeds come out as CR LF already.
    bool WritesCrLf() const { return crlf_ && !web_; }
    // Web mode: the page already declared Windows-874 and was copied as it is.
    bool CopiedUnchanged() const { return web_ && web_->CopiesUnchanged(); }
    // Web mode: the text began with a byte-order mark, dropped before it
    // came here (see WebConverter::AfterByteOrderMark).
    void AfterByteOrderMark()
    {
        if (web_) {
            web_->AfterByteOrderMark();
        }
    }

    // Web mode: see WebConverter::SubmitFormsInPageEncoding.
    void SubmitFormsInPageEncoding()
    {
        if (web_) {
            web_->SubmitFormsInPageEncoding();
        }
    }

    // ConvertBytes' contract: returns how many bytes it consumed; unless
    // `final` is set, the rest (at most kMaxLookahead bytes) comes again in
    // front of the next chunk. The web mode always consumes everything.
    std::size_t Convert(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                        TranscodeStats* stats = nullptr);

private:
    ConversionMode mode_;
    bool crlf_;
    std::unique_ptr<WebConverter> web_;
};

} // namespace zererod::engine
