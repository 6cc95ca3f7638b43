#pragma once

#include <string>

#include "engine/transcoder.h"

namespace zererod::cli {

// One line saying what a conversion did, for --report.
std::string FormatReport(const engine::TranscodeStats& stats);

} // namespace zererod::cli
