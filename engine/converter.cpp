/*
 * Hands each chunk of a text to the web converter or to one of two classic routines, as fixed at
 * construction.
 */
#include "engine/converter.h"

namespace zererod::engine {

Converter::Converter(ConversionMode mode, bool crlf) : mode_(mode), crlf_(crlf)
{
    if (mode_ == ConversionMode::kWeb) {
        web_ = std::make_unique<WebConverter>();
    }
}

std::size_t Converter::Convert(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                               TranscodeStats* stats)
{
    if (web_) {
        web_->Convert(input, size, final, out, stats);
        // The whole chunk counts as consumed, so the caller has no rest to feed again.
        return size;
    }
    if (crlf_) {
        return ConvertBytesCrLf(input, size, final, out, stats);
    }
    return ConvertBytes(input, size, final, out, stats);
}

} // namespace zererod::engine
