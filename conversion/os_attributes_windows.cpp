// The file attributes (read-only, hidden, system, archive and the like)
// carried from a file to the one that replaces it.

#include <windows.h>

#include "conversion/os_error_windows.h"
#include "conversion/os_file.h"

namespace zererod::conversion::os {

namespace {

// What describes the file itself; a folder, compression or encryption flag
// cannot be set this way and belongs to the new file's own making.
constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

FileAttributes FromFlags(DWORD flags)
{
    FileAttributes attributes;
    attributes.flags = flags & kKept;
    attributes.mode = (flags & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    return attributes;
}

} // namespace

std::optional<FileAttributes> AttributesOf(const File& file)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!file.IsOpen() || !::GetFileInformationByHandle(AsHandle(file.handle_), &info)) {
        return std::nullopt;
    }
    return FromFlags(info.dwFileAttributes);
}

std::optional<FileAttributes> AttributesOf(const std::filesystem::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    return FromFlags(data.dwFileAttributes);
}

void File::Apply(const FileAttributes& attributes, std::error_code& error)
{
    error.clear();
    // Times left at zero stay as they are.
    FILE_BASIC_INFO basic {};
    basic.FileAttributes = (attributes.flags & kKept) != 0 ? attributes.flags & kKept : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(AsHandle(handle_), FileBasicInfo, &basic, sizeof basic)) {
        error = LastWindowsError();
    }
}

} // namespace zererod::conversion::os
