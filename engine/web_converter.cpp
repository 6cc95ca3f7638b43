#include "engine/web_converter.h"

#include <algorithm>

#include "engine/web_machine.h"

namespace zererod::engine {

std::uint8_t Windows874Byte(std::uint32_t c)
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


WebConverter::WebConverter(bool bulk) : WebConverter(bulk, BestScanLevel()) {}

WebConverter::WebConverter(bool bulk, ScanLevel level)
    : machine_(std::make_unique<page::Machine>(bulk, RunnableLevel(level)))
{
}

WebConverter::~WebConverter() = default;

void WebConverter::Convert(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                           TranscodeStats* stats)
{
    page::Machine& m = *machine_;
    m.sink = &out;
    m.count_lines = m.count_lines || stats != nullptr;
    m.Convert(input, size, final);
    if (stats != nullptr) {
        m.stats.offset = m.offset;
        m.stats.line = m.line;
        m.stats.line_start = m.line_start;
        *stats = m.stats;
    }
}

bool WebConverter::CopiesUnchanged() const
{
    return machine_->phase == page::Phase::kCopy;
}

void ConvertWebPage(const std::uint8_t* text, std::size_t size, ByteSink& out, TranscodeStats* stats)
{
    WebConverter converter(false);
    converter.Convert(text, size, true, out, stats);
}

} // namespace zererod::engine
