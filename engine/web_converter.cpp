/*
 * Thin shell over page::Machine, which holds the conversion state between calls; the setters only
 * flip its flags, so they must run before the first Convert.
 */
#include "engine/web_converter.h"

#include <algorithm>

#include "engine/web_machine.h"

namespace zererod::engine {

WebConverter::WebConverter(bool bulk) : WebConverter(bulk, BestScanLevel()) {}

WebConverter::WebConverter(bool bulk, ScanLevel level)
    : machine_(std::make_unique<page::Machine>(bulk, RunnableLevel(level)))
{
}

// Defined here because unique_ptr needs the complete Machine to delete it, and the header only
// declares it.
WebConverter::~WebConverter() = default;

void WebConverter::Convert(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                           TranscodeStats* stats)
{
    page::Machine& m = *machine_;
    m.sink = &out;
    // Stays on once set, even if a later call passes no stats.
    m.count_lines = m.count_lines || stats != nullptr;
    m.Convert(input, size, final);
    if (stats != nullptr) {
        m.stats.offset = m.offset;
        m.stats.line = m.line;
        m.stats.line_start = m.line_start;
        *stats = m.stats;
    }
}

void WebConverter::AfterByteOrderMark()
{
    machine_->after_byte_order_mark = true;
}

void WebConverter::SubmitFormsInPageEncoding()
{
    machine_->forms_in_utf8 = false;
}

bool WebConverter::CopiesUnchanged() const
{
    // Also false while the phase is still kStart, so an early false is not final.
    return machine_->phase == page::Phase::kCopy;
}

void ConvertWebPage(const std::uint8_t* text, std::size_t size, ByteSink& out, TranscodeStats* stats)
{
    WebConverter converter(false);
    converter.Convert(text, size, true, out, stats);
}

} // namespace zererod::engine
