#pragma once

#include <optional>
#include <string>

#include "engine/transcoder.h"

namespace zererod::cli {

// One line saying what a conversion did, for --report.
std::string FormatReport(const engine::TranscodeStats& stats);

// The same for a conversion in the web mode.
std::string FormatWebReport(const engine::TranscodeStats& stats);

// `line:column`.
std::string FormatPosition(const engine::TextPosition& at);

// Why a web page was copied rather than converted: it declares Windows-874
// where browsers look, or (`thai_code`) its bytes are Thai code, not UTF-8.
std::string CopiedUnchangedNote(bool thai_code);

// Why a file was not converted in place: its text is not UTF-8 from `at` on.
std::string NotUtf8Refusal(const std::optional<engine::TextPosition>& at);

// That a file was left alone, converted in place (as `how` says) already.
std::string AlreadyConvertedNote(const std::string& how);

// U+XXXX.
std::string FormatCodePoint(std::uint32_t code_point);

} // namespace zererod::cli
