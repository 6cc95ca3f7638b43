/*
 * Turns failures of Windows calls into std::error_code and converts handles to and from the
 * integer form that File stores. Callers use LastWindowsError when a call leaves its code in the
 * thread's last error, and FromWindowsError when the call returns the code itself, as
 * SetSecurityInfo does.
 */
#pragma once

// Windows error codes as the portable conditions the rest of the program
// (and its messages) already know: "No such file or directory" reads the
// same whichever system it came from.

#include <system_error>

#include <windows.h>

namespace zererod::conversion::os {

// Several codes fold into one condition, so the original number is lost: ERROR_SHARING_VIOLATION
// and ERROR_LOCK_VIOLATION both come out as device_or_resource_busy.
inline std::error_code FromWindowsError(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return std::make_error_code(std::errc::device_or_resource_busy);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_FILENAME_EXCED_RANGE:
        return std::make_error_code(std::errc::filename_too_long);
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return std::make_error_code(std::errc::invalid_argument);
    case ERROR_DIRECTORY:
        return std::make_error_code(std::errc::not_a_directory);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return std::make_error_code(std::errc::broken_pipe);
    case ERROR_INVALID_HANDLE:
        return std::make_error_code(std::errc::bad_file_descriptor);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_NOT_SAME_DEVICE:
        return std::make_error_code(std::errc::cross_device_link);
    case ERROR_TOO_MANY_OPEN_FILES:
        return std::make_error_code(std::errc::too_many_files_open);
    default:
        // Unlisted codes keep their number and the system's own message. ERROR_SUCCESS (0) lands
        // here too and gives an error_code that tests false.
        return {static_cast<int>(code), std::system_category()};
    }
}

// Call it straight after the failing call, since another Windows call in between, even a cleanup,
// may overwrite the thread's last error.
inline std::error_code LastWindowsError()
{
    return FromWindowsError(::GetLastError());
}

inline HANDLE AsHandle(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

// INVALID_HANDLE_VALUE becomes -1, the value File holds when nothing is open; a null handle
// becomes 0, which File::IsOpen takes as open.
inline std::intptr_t AsValue(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

} // namespace zererod::conversion::os
