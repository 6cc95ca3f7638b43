#pragma once

#include <string>
#include <string_view>

namespace zererod::ui_win32 {

// The program keeps its text in UTF-8 and speaks UTF-16 to the system.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

} // namespace zererod::ui_win32
