// The file attributes (read-only, hidden, system, archive and the like) and
// the access control list carried from a file to the one that replaces it.

#include <string>
#include <string_view>
#include <system_error>

#include <windows.h>

#include <aclapi.h>

#include "conversion/os_error_windows.h"
#include "conversion/os_file.h"

namespace zererod::conversion::os {

namespace {

// What describes the file itself; a folder, compression or encryption flag
// cannot be set this way and belongs to the new file's own making.
constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Kept among the extended attributes: the file's security descriptor with
// only its access control list, as the bytes of its self-relative form.
constexpr const char* kAccessList = "windows.dacl";

FileAttributes FromFlags(DWORD flags, PSECURITY_DESCRIPTOR security)
{
    FileAttributes attributes;
    attributes.flags = flags & kKept;
    attributes.mode = (flags & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    // A file system without access control lists (FAT) simply has none to keep.
    if (security != nullptr) {
        const auto* bytes = static_cast<const char*>(security);
        attributes.extended.emplace_back(kAccessList, std::string(bytes, ::GetSecurityDescriptorLength(security)));
        ::LocalFree(security);
    }
    return attributes;
}

} // namespace

std::optional<FileAttributes> AttributesOf(const File& file)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!file.IsOpen() || !::GetFileInformationByHandle(AsHandle(file.handle_), &info)) {
        return std::nullopt;
    }
    PSECURITY_DESCRIPTOR security = nullptr;
    if (::GetSecurityInfo(AsHandle(file.handle_), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                          nullptr, &security) != ERROR_SUCCESS) {
        security = nullptr;
    }
    return FromFlags(info.dwFileAttributes, security);
}

std::optional<FileAttributes> AttributesOf(const std::filesystem::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    PSECURITY_DESCRIPTOR security = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &security) != ERROR_SUCCESS) {
        security = nullptr;
    }
    return FromFlags(data.dwFileAttributes, security);
}

// No attributes of the program's own are kept on Windows: what relies on
// them does without (a conversion in place then has only its UTF-8 check to
// tell a page converted already).
std::optional<std::string> ExtendedAttribute(const File&, const std::string&)
{
    return std::nullopt;
}

void SetExtendedAttribute(const File&, const std::string&, std::string_view, std::error_code& error)
{
    error = std::make_error_code(std::errc::operation_not_supported);
}

void File::Apply(const FileAttributes& attributes, std::error_code& error)
{
    error.clear();
    // The access list decides who may read the file and must not be lost;
    // inherited entries are taken from the folder again, as for any file.
    for (const auto& [name, value] : attributes.extended) {
        if (name != kAccessList) {
            continue;
        }
        auto* security = reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<char*>(value.data()));
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL list = nullptr;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!::GetSecurityDescriptorDacl(security, &present, &list, &defaulted) ||
            !::GetSecurityDescriptorControl(security, &control, &revision)) {
            error = LastWindowsError();
            return;
        }
        const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                                                           ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const DWORD set = ::SetSecurityInfo(AsHandle(handle_), SE_FILE_OBJECT, what, nullptr, nullptr,
                                            present ? list : nullptr, nullptr);
        if (set != ERROR_SUCCESS) {
            error = FromWindowsError(set);
            return;
        }
    }
    // Times left at zero stay as they are.
    FILE_BASIC_INFO basic {};
    basic.FileAttributes = (attributes.flags & kKept) != 0 ? attributes.flags & kKept : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(AsHandle(handle_), FileBasicInfo, &basic, sizeof basic)) {
        error = LastWindowsError();
    }
}

} // namespace zererod::conversion::os
