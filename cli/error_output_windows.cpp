/*
 * Writes directly to the standard error handle, as UTF-16 when GetConsoleMode accepts it as a
 * console and as plain bytes otherwise; std::cerr is only flushed first and marked bad on failure.
 */
#include <iostream>
#include <string>

#include <windows.h>

#include "cli/error_output.h"

namespace zererod::cli {

void WriteError(std::string_view text)
{
    std::cerr.flush();
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD console_mode = 0;
    bool written = false;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &console_mode)) {
        // Called twice: without a buffer it returns the number of UTF-16 units, then it fills a
        // string of that length.
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
        DWORD put = 0;
        // Empty text converts to length 0, which would otherwise count as failure. A partial write
        // is a failure too.
        written = text.empty() || (length > 0 && ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(length), &put,
                                                                 nullptr) && put == static_cast<DWORD>(length));
    } else {
        // Straight to the handle: the C library's text mode would add a
        // carriage return to every line of a log.
        DWORD put = 0;
        written = handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                  ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                  put == text.size();
    }
    if (!written) {
        std::cerr.setstate(std::ios::badbit);
    }
}

} // namespace zererod::cli
