// Files through the Win32 API with wide names, so that any name the file
// system holds can be opened, whatever the console's code page.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <windows.h>

#include "conversion/os_error_windows.h"
#include "conversion/os_file.h"
#include "conversion/problem.h"

namespace zererod::conversion::os {

namespace {

// Every handle here lets others read, write, rename and delete the file:
// an input stays open while its in-place replacement is renamed over it,
// which Windows allows only when the open handle shares deleting.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ReadFile and WriteFile count in 32 bits.
constexpr std::size_t kLargestStep = std::size_t{1} << 30;

// Pipes and consoles have no volume and file index; each handle gets an
// identity of its own, never equal to a file's (no volume has this serial).
constexpr std::uint64_t kNoVolume = ~std::uint64_t{0};

std::optional<FileIdentity> FromHandle(HANDLE handle)
{
    FileIdentity identity;
    ::SetLastError(NO_ERROR);
    const DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
        return std::nullopt;
    }
    if (type != FILE_TYPE_DISK) {
        identity.device = kNoVolume;
        identity.inode = static_cast<std::uint64_t>(AsValue(handle));
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return std::nullopt;
    }
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    identity.regular = !identity.directory;
    identity.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return identity;
}

HANDLE Open(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags, std::error_code& error)
{
    const HANDLE handle = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastWindowsError();
    }
    return handle;
}

} // namespace

File::~File()
{
    std::error_code ignored; // a failure here was not asked about: the caller closes first when it matters
    Close(ignored);
}

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_)
{
    other.handle_ = kNoHandle;
    other.owned_ = false;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        std::error_code ignored;
        Close(ignored);
        handle_ = other.handle_;
        owned_ = other.owned_;
        other.handle_ = kNoHandle;
        other.owned_ = false;
    }
    return *this;
}

File File::OpenForReading(const std::filesystem::path& path, std::error_code& error, Accept accept)
{
    error.clear();
    // Backup semantics let a folder be opened too, so that it is reported
    // as a folder rather than as access denied.
    const HANDLE handle = Open(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error);
    if (error) {
        return {};
    }
    File file(AsValue(handle), true);
    const auto identity = file.Identity();
    if (!identity || identity->directory) {
        error = std::make_error_code(std::errc::is_a_directory);
        return {};
    }
    // Opening a pipe or device here never waits for another party, but only
    // a regular file was asked for.
    if (accept == Accept::kRegularFile && !identity->regular) {
        error = MakeError(Problem::kNotARegularFile);
        return {};
    }
    return file;
}

File File::OpenForWriting(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const HANDLE handle = Open(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, error);
    return error ? File() : File(AsValue(handle), true);
}

File File::OpenExistingForWriting(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const HANDLE handle = Open(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, error);
    return error ? File() : File(AsValue(handle), true);
}

namespace {

File::Handle Standard(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    // A program started without a console or redirection has none.
    return handle == nullptr ? -1 : AsValue(handle);
}

} // namespace

File File::StandardInput()
{
    return File(Standard(STD_INPUT_HANDLE), false);
}

File File::StandardOutput()
{
    return File(Standard(STD_OUTPUT_HANDLE), false);
}

std::size_t File::Read(void* buffer, std::size_t size, std::error_code& error)
{
    error.clear();
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), buffer, static_cast<DWORD>(std::min(size, kLargestStep)), &got, nullptr)) {
        const DWORD code = ::GetLastError();
        // The writing end of a pipe closed: the end of the input, as on POSIX.
        if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) {
            error = FromWindowsError(code);
        }
        return 0;
    }
    return got;
}

// Files are read with ReadFile here: a view is never made, so a fault in
// one never needs guarding.
MappedView::MappedView(MappedView&& other) noexcept
{
    *this = std::move(other);
}

MappedView& MappedView::operator=(MappedView&& other) noexcept
{
    std::swap(base_, other.base_);
    std::swap(length_, other.length_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(slot_, other.slot_);
    return *this;
}

void MappedView::Release()
{
    base_ = nullptr;
    length_ = 0;
    data_ = nullptr;
    size_ = 0;
    slot_ = -1;
}

bool File::Map(std::uint64_t, std::size_t, MappedView& view) const
{
    view.Release();
    return false;
}

bool GuardMappedReads(void (*step)(void*), void* context)
{
    step(context);
    return true;
}

// Files are never mapped here (Map above), so no read of one can fault.
bool GuardMappedReadsReadingZeros(void (*step)(void*), void* context)
{
    step(context);
    return true;
}

bool MappedReadsCut()
{
    return false;
}

void File::WriteAll(const void* data, std::size_t size, std::error_code& error)
{
    error.clear();
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        DWORD put = 0;
        if (!::WriteFile(AsHandle(handle_), next, static_cast<DWORD>(std::min(size, kLargestStep)), &put, nullptr)) {
            error = LastWindowsError();
            return;
        }
        if (put == 0) {
            error = std::make_error_code(std::errc::io_error);
            return;
        }
        next += put;
        size -= put;
    }
}

std::size_t File::ReadAt(void* buffer, std::size_t size, std::uint64_t offset, std::error_code& error)
{
    error.clear();
    // A positioned read moves a synchronous handle's position too; it is
    // put back so that Read goes on where it was.
    const HANDLE handle = AsHandle(handle_);
    LARGE_INTEGER was {};
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &was, FILE_CURRENT)) {
        error = LastWindowsError();
        return 0;
    }
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const bool read = ::ReadFile(handle, buffer, static_cast<DWORD>(std::min(size, kLargestStep)), &got, &at);
    const DWORD code = read ? NO_ERROR : ::GetLastError();
    ::SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
    if (!read && code != ERROR_HANDLE_EOF) {
        error = FromWindowsError(code);
        return 0;
    }
    return read ? got : 0;
}

std::uint64_t File::Offset() const
{
    LARGE_INTEGER position {};
    if (handle_ == kNoHandle || ::GetFileType(AsHandle(handle_)) != FILE_TYPE_DISK ||
        !::SetFilePointerEx(AsHandle(handle_), LARGE_INTEGER{}, &position, FILE_CURRENT)) {
        return 0;
    }
    return static_cast<std::uint64_t>(position.QuadPart);
}

bool File::SetOffset(std::uint64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return handle_ != kNoHandle && ::GetFileType(AsHandle(handle_)) == FILE_TYPE_DISK &&
           ::SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN);
}

void File::Sync(std::error_code& error)
{
    error.clear();
    if (!::FlushFileBuffers(AsHandle(handle_))) {
        error = LastWindowsError();
    }
}

bool File::CanWrite() const
{
    // A process started with its output closed has no handle at all; one
    // it has is taken at its word, and a write that fails is reported.
    if (handle_ == kNoHandle) {
        return false;
    }
    ::SetLastError(NO_ERROR);
    return ::GetFileType(AsHandle(handle_)) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

std::optional<FileIdentity> File::Identity() const
{
    if (handle_ == kNoHandle) {
        return std::nullopt;
    }
    return FromHandle(AsHandle(handle_));
}

void File::Close(std::error_code& error)
{
    error.clear();
    if (handle_ != kNoHandle && owned_ && !::CloseHandle(AsHandle(handle_))) {
        error = LastWindowsError();
    }
    handle_ = kNoHandle;
    owned_ = false;
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path)
{
    // No access asked for: only what the handle leads to. A name with
    // nothing behind it, or one the caller may not even look at, has none.
    std::error_code error;
    const HANDLE handle = Open(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error);
    if (error) {
        return std::nullopt;
    }
    const auto identity = FromHandle(handle);
    ::CloseHandle(handle);
    return identity;
}

bool ReserveStandardStreams()
{
    // Windows never hands a standard stream's handle to a file opened
    // later: a missing stream stays missing and fails when used.
    return true;
}

void IgnoreBrokenPipeSignal()
{
    // A write to a closed pipe fails with ERROR_NO_DATA; there is no signal.
}

void IgnoreFileSizeLimitSignal()
{
    // Windows has no file-size limit signal.
}

} // namespace zererod::conversion::os
