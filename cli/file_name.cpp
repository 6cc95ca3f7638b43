/*
 * Turns names into paths and back, on Windows by way of char8_t strings, which the path type reads
 * as UTF-8, on POSIX byte for byte.
 */
#include "cli/file_name.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zererod::cli {

std::filesystem::path PathOf(const std::string& name)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
    return std::filesystem::path(name);
#endif
}

std::string NameOf(const std::filesystem::path& path)
{
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.native();
#endif
}

std::string FolderKeyOf(const std::filesystem::path& name)
{
#ifdef _WIN32
    // A copy, since CharUpperBuffW changes its buffer in place; the length stays the same.
    std::wstring capitals = name.native();
    // Simple case mapping, character by character, as NTFS compares names.
    ::CharUpperBuffW(capitals.data(), static_cast<DWORD>(capitals.size()));
    return NameOf(std::filesystem::path(capitals));
#else
    return name.native();
#endif
}

} // namespace zererod::cli
