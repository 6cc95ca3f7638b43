#pragma once

#include <string>

#include "engine/transcoder.h"

namespace zererod::cli {

// One line saying what a conversion did, for --report.
std::string FormatReport(const engine::TranscodeStats& stats);

// The same for a conversion in the web mode.
std::string FormatWebReport(const engine::TranscodeStats& stats);

// `line:column`.
std::string FormatPosition(const engine::TextPosition& at);

// U+XXXX.
std::string FormatCodePoint(std::uint32_t code_point);

} // namespace zererod::cli
