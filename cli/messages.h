#pragma once

#include <string>
#include <system_error>

#include "conversion/status.h"

namespace zererod::cli {

// A file name as it may appear in a message: unchanged unless it holds
// control bytes, which could rewrite the terminal or fake a line of their
// own; such a name is shell-quoted with $'...' escapes, as GNU tools show it.
std::string QuotedName(const std::string& name);

// "zererod-convert: NAME: MESSAGE (REASON)" on standard error, NAME quoted;
// no reason when `reason` holds none.
void Complain(const std::string& name, std::string_view message, const std::string& reason);
void Complain(const std::string& name, conversion::Status status, const std::string& reason);
void Complain(const std::string& name, conversion::Status status, const std::error_code& reason = {});
// "zererod-convert: NAME: warning: TEXT".
void Warn(const std::string& name, const std::string& text);
// "zererod-convert: NAME: TEXT", for --report.
void Say(const std::string& name, const std::string& text);

} // namespace zererod::cli
