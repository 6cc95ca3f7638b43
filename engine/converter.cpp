#include "engine/converter.h"

namespace zererod::engine {

Converter::Converter(ConversionMode mode) : mode_(mode)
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
        return size;
    }
    return ConvertBytes(input, size, final, out, stats);
}

} // namespace zererod::engine
