// Mirroring a folder tree on Windows. Windows has no permission bits: the
// read-only attribute stands for them. A file without it reads as mode 0644,
// a read-only file as 0444, a folder as 0755; a mode without the owner's
// write bit makes a file read-only again. Folders never get the attribute,
// which Explorer reads as "has a customised view" rather than "read-only".
// Owner and group stay 0: access lists are inherited from the output folder.

#include <algorithm>
#include <string>

#include <windows.h>

#include "conversion/os_error_windows.h"
#include "conversion/os_tree.h"
#include "conversion/problem.h"

namespace zererod::conversion::os {

namespace {

constexpr std::uint32_t kFileMode = 0644;
constexpr std::uint32_t kReadOnlyFileMode = 0444;
constexpr std::uint32_t kFolderMode = 0755;
constexpr std::uint32_t kOwnerWrite = 0200;

// FILETIME counts 100-nanosecond steps from 1601; stamps count from 1970.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

void SetTime(EntryStamp& stamp, const FILETIME& time)
{
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
        kTicksFrom1601To1970;
    std::int64_t seconds = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    stamp.modified_seconds = seconds;
    stamp.modified_nanoseconds = rest * 100;
}

LARGE_INTEGER Ticks(const EntryStamp& stamp)
{
    LARGE_INTEGER ticks {};
    ticks.QuadPart = stamp.modified_seconds * kTicksPerSecond + stamp.modified_nanoseconds / 100 + kTicksFrom1601To1970;
    return ticks;
}

// A symbolic link is the link (never followed); a junction or other folder
// reparse point is never entered either, so it is left out like a device.
EntryStamp FromAttributes(DWORD attributes, DWORD reparse_tag, std::uint64_t size, const FILETIME& modified)
{
    EntryStamp stamp;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparse_tag == IO_REPARSE_TAG_SYMLINK) {
        stamp.kind = EntryKind::kLink;
        stamp.mode = 0777;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        stamp.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kSpecial : EntryKind::kFolder;
        stamp.mode = kFolderMode;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        stamp.kind = EntryKind::kSpecial;
    } else {
        stamp.kind = EntryKind::kFile;
        stamp.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? kReadOnlyFileMode : kFileMode;
        stamp.size = size;
    }
    SetTime(stamp, modified);
    return stamp;
}

std::uint64_t Size(DWORD high, DWORD low)
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The attributes `stamp` asks for, the others of `current` kept.
DWORD WantedAttributes(DWORD current, const EntryStamp& stamp)
{
    if (stamp.kind != EntryKind::kFile) {
        return current;
    }
    const DWORD wanted = (stamp.mode & kOwnerWrite) == 0 ? (current | FILE_ATTRIBUTE_READONLY)
                                                         : (current & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // Zero would mean "leave them as they are".
    return wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
}

void SetBasicInfo(HANDLE handle, const EntryStamp& stamp, bool set_attributes, std::error_code& error)
{
    FILE_BASIC_INFO info {};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) {
        error = LastWindowsError();
        return;
    }
    info.LastWriteTime = Ticks(stamp);
    info.CreationTime.QuadPart = 0; // zero leaves a time as it is
    info.LastAccessTime.QuadPart = 0;
    info.ChangeTime.QuadPart = 0;
    info.FileAttributes = set_attributes ? WantedAttributes(info.FileAttributes, stamp) : 0;
    if (!::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info)) {
        error = LastWindowsError();
    }
}

} // namespace

std::optional<EntryStamp> StampOf(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    WIN32_FIND_DATAW found {};
    // The listing's view of one name: attributes and the reparse tag without
    // opening (and so without following) anything. A name with wildcards
    // would match others.
    if (path.native().find_first_of(L"*?") != std::wstring::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    const HANDLE search = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // A drive's root, or a name ending in a separator, has no entry in
        // any listing; its attributes do.
        WIN32_FILE_ATTRIBUTE_DATA data {};
        if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
            error = LastWindowsError();
            return std::nullopt;
        }
        return FromAttributes(data.dwFileAttributes, 0, Size(data.nFileSizeHigh, data.nFileSizeLow),
                              data.ftLastWriteTime);
    }
    ::FindClose(search);
    return FromAttributes(found.dwFileAttributes, found.dwReserved0, Size(found.nFileSizeHigh, found.nFileSizeLow),
                          found.ftLastWriteTime);
}

std::optional<EntryStamp> StampOf(const File& file)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!file.IsOpen() || !::GetFileInformationByHandle(AsHandle(file.NativeHandle()), &info)) {
        return std::nullopt;
    }
    return FromAttributes(info.dwFileAttributes, 0, Size(info.nFileSizeHigh, info.nFileSizeLow), info.ftLastWriteTime);
}

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries, std::error_code& error)
{
    error.clear();
    entries.clear();
    // A link or junction given as the folder itself is not entered.
    const auto self = StampOf(folder, error);
    if (!self) {
        return false;
    }
    if (self->kind != EntryKind::kFolder) {
        error = std::make_error_code(self->kind == EntryKind::kFile ? std::errc::not_a_directory
                                                                    : std::errc::too_many_symbolic_link_levels);
        return false;
    }
    WIN32_FIND_DATAW found {};
    const std::filesystem::path pattern = folder / L"*";
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        error = LastWindowsError();
        return false;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const std::u8string utf8 = std::filesystem::path(name).u8string();
        entries.push_back({std::string(utf8.begin(), utf8.end()),
                           FromAttributes(found.dwFileAttributes, found.dwReserved0,
                                          Size(found.nFileSizeHigh, found.nFileSizeLow), found.ftLastWriteTime)});
    } while (::FindNextFileW(search, &found));
    const DWORD reason = ::GetLastError();
    ::FindClose(search);
    if (reason != ERROR_NO_MORE_FILES) {
        error = FromWindowsError(reason);
        entries.clear();
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

void MakeFolder(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
        return;
    }
    const DWORD reason = ::GetLastError();
    if (reason != ERROR_ALREADY_EXISTS && reason != ERROR_FILE_EXISTS) {
        error = FromWindowsError(reason);
        return;
    }
    // Never write through a link or junction that stands where a folder
    // should be: it may lead anywhere, the source tree included.
    const auto stamp = StampOf(path, error);
    if (stamp && stamp->kind != EntryKind::kFolder) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
}

// Windows lends no handle-relative lookups to the functions above: a folder
// is its path, and the walk keeps out of links and junctions by their stamps.
Folder::Folder(int handle, const std::filesystem::path& found) : path_(found), handle_(handle), found_(found)
{
}

Folder::~Folder() = default;

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), found_(std::move(other.found_))
{
    other.path_.clear();
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    path_ = std::move(other.path_);
    found_ = std::move(other.found_);
    handle_ = other.handle_;
    other.path_.clear();
    return *this;
}

std::filesystem::path Folder::Name(const std::string& name) const
{
    return path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

Folder OpenFolder(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const std::filesystem::path where = path.empty() ? std::filesystem::path(L".") : path;
    if (!std::filesystem::is_directory(where, error)) {
        if (!error) {
            error = std::make_error_code(std::errc::not_a_directory);
        }
        return {};
    }
    return Folder(-1, where);
}

Folder OpenFolderBeneath(const Folder& top, const std::string& relative, std::error_code& error)
{
    error.clear();
    if (relative.empty()) {
        return Folder(-1, top.path_);
    }
    const std::filesystem::path path = top.path_ / std::filesystem::path(std::u8string(relative.begin(), relative.end()));
    const auto stamp = StampOf(path, error);
    if (!stamp) {
        return {};
    }
    if (stamp->kind != EntryKind::kFolder) {
        error = std::make_error_code(std::errc::not_a_directory);
        return {};
    }
    return Folder(-1, path);
}

Folder MakeFolderIn(const Folder& parent, const std::string& name, std::error_code& error)
{
    const std::filesystem::path path = parent.Name(name);
    MakeFolder(path, error);
    return error ? Folder() : Folder(-1, path);
}

std::optional<EntryStamp> StampOf(const Folder& folder)
{
    std::error_code ignored;
    return folder.IsOpen() ? StampOf(folder.path_, ignored) : std::nullopt;
}

bool ListFolder(const Folder& folder, std::vector<FolderEntry>& entries, std::error_code& error)
{
    return ListFolder(folder.path_, entries, error);
}

void SetStamp(const Folder& folder, const EntryStamp& stamp, std::error_code& error)
{
    SetStamp(folder.path_, stamp, error);
}

std::size_t FoldersThatMayStayOpen()
{
    return static_cast<std::size_t>(-1); // a folder here is its path: it holds nothing open
}

File OpenSeenFile(const std::filesystem::path& path, const EntryStamp& seen, std::error_code& error)
{
    // The walk's stamps carry no file index here, and a link is a reparse
    // point the open would follow: one seen as a file must still be one.
    const auto now = StampOf(path, error);
    if (!now) {
        return {};
    }
    if (now->kind != EntryKind::kFile) {
        error = MakeError(now->kind == EntryKind::kLink ? Problem::kSwapped : Problem::kNotARegularFile);
        return {};
    }
    static_cast<void>(seen);
    return File::OpenForReading(path, error);
}

// A temporary on Windows is removed by the console handler when the program
// is interrupted; one left by a killed process stays (a later version may
// look for them here).
std::size_t RemoveLeftovers(const Folder& /*folder*/)
{
    return 0;
}

std::size_t RemoveLeftovers(const Folder& /*folder*/, const std::vector<FolderEntry>& /*entries*/)
{
    return 0;
}

void SetStamp(const std::filesystem::path& path, const EntryStamp& stamp, std::error_code& error)
{
    error.clear();
    // Opened for its attributes only, and the link itself for a link.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS; // needed to open a folder
    if (stamp.kind == EntryKind::kLink) {
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    const HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastWindowsError();
        return;
    }
    SetBasicInfo(handle, stamp, stamp.kind == EntryKind::kFile, error);
    ::CloseHandle(handle);
}

void SetStamp(File& file, const EntryStamp& stamp, std::error_code& error)
{
    error.clear();
    SetBasicInfo(AsHandle(file.NativeHandle()), stamp, true, error);
}

std::string ReadLink(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    const std::u8string utf8 = target.generic_u8string();
    return error ? std::string() : std::string(utf8.begin(), utf8.end());
}

void MakeLink(const std::string& target, const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const std::filesystem::path to = std::filesystem::path(std::u8string(target.begin(), target.end())).make_preferred();
    // Whether the link leads to a folder must be said when it is made; a
    // target that does not exist yet is taken for a file.
    const std::filesystem::path seen = to.is_absolute() ? to : path.parent_path() / to;
    const DWORD attributes = ::GetFileAttributesW(seen.c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    if (::CreateSymbolicLinkW(path.c_str(), to.c_str(), flags)) {
        return;
    }
    // Older systems refuse the unprivileged flag itself; without developer
    // mode or the privilege, the plain call fails too and that is reported.
    if (::GetLastError() == ERROR_INVALID_PARAMETER &&
        ::CreateSymbolicLinkW(path.c_str(), to.c_str(), flags & ~SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return;
    }
    error = LastWindowsError();
}

File CreateUnnamedIn(const std::filesystem::path& /*folder*/, std::error_code& error)
{
    // No file without a name on Windows: the caller writes a named temporary.
    error = std::make_error_code(std::errc::operation_not_supported);
    return {};
}

void LockWhileWritten(const File& /*file*/)
{
}

void NameUnnamed(const File& /*file*/, const std::filesystem::path& /*target*/, std::error_code& error)
{
    error = std::make_error_code(std::errc::operation_not_supported);
}

void Rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error)
{
    error.clear();
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return;
    }
    const DWORD reason = ::GetLastError();
    // A read-only file is not replaced: an earlier run's copy of a read-only
    // source makes way for the new one, which carries the attribute again.
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    if (reason == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY &&
        ::SetFileAttributesW(to.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return;
        }
        const DWORD again = ::GetLastError();
        ::SetFileAttributesW(to.c_str(), attributes);
        error = FromWindowsError(again);
        return;
    }
    error = FromWindowsError(reason);
}

void RemoveFile(const std::filesystem::path& path)
{
    ::DeleteFileW(path.c_str());
}

void Rewind(File& file, std::error_code& error)
{
    error.clear();
    LARGE_INTEGER start {};
    if (!::SetFilePointerEx(AsHandle(file.NativeHandle()), start, nullptr, FILE_BEGIN)) {
        error = LastWindowsError();
    }
}

std::uint64_t CopyContents(File& from, File& to, std::uint8_t* buffer, std::size_t buffer_size,
                           std::error_code& error)
{
    error.clear();
    std::uint64_t copied = 0;
    while (true) {
        const std::size_t got = from.Read(buffer, buffer_size, error);
        if (error || got == 0) {
            return copied;
        }
        to.WriteAll(buffer, got, error);
        if (error) {
            return copied;
        }
        copied += got;
    }
}

} // namespace zererod::conversion::os
