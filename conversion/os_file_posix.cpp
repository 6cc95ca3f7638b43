#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conversion/os_file.h"

namespace zererod::conversion::os {

namespace {

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

FileIdentity FromStat(const struct stat& st)
{
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.regular = S_ISREG(st.st_mode);
    identity.directory = S_ISDIR(st.st_mode);
    identity.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    identity.size = static_cast<std::uint64_t>(st.st_size);
    return identity;
}

} // namespace

File::~File()
{
    std::error_code ignored; // a failure here was not asked about: the caller closes first when it matters
    Close(ignored);
}

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_)
{
    other.handle_ = -1;
    other.owned_ = false;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        std::error_code ignored;
        Close(ignored);
        handle_ = other.handle_;
        owned_ = other.owned_;
        other.handle_ = -1;
        other.owned_ = false;
    }
    return *this;
}

File File::OpenForReading(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        error = LastError();
        return {};
    }
    File file(handle, true);
    const auto identity = file.Identity();
    if (!identity || identity->directory) {
        error = std::make_error_code(std::errc::is_a_directory);
        return {};
    }
    return file;
}

File File::OpenForWriting(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (handle < 0) {
        error = LastError();
        return {};
    }
    return File(handle, true);
}

File File::OpenExistingForWriting(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const int handle = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        error = LastError();
        return {};
    }
    return File(handle, true);
}

File File::StandardInput()
{
    return File(STDIN_FILENO, false);
}

File File::StandardOutput()
{
    return File(STDOUT_FILENO, false);
}

std::size_t File::Read(void* buffer, std::size_t size, std::error_code& error)
{
    error.clear();
    while (true) {
        const ssize_t got = ::read(handle_, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            error = LastError();
            return 0;
        }
    }
}

void File::WriteAll(const void* data, std::size_t size, std::error_code& error)
{
    error.clear();
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(handle_, next, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = LastError();
            return;
        }
        next += put;
        size -= static_cast<std::size_t>(put);
    }
}

std::size_t File::ReadAt(void* buffer, std::size_t size, std::uint64_t offset, std::error_code& error)
{
    error.clear();
    while (true) {
        const ssize_t got = ::pread(handle_, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            error = LastError();
            return 0;
        }
    }
}

std::uint64_t File::Offset() const
{
    const off_t offset = handle_ < 0 ? -1 : ::lseek(handle_, 0, SEEK_CUR);
    return offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
}

void File::Sync(std::error_code& error)
{
    error.clear();
    if (::fsync(handle_) != 0) {
        error = LastError();
    }
}

bool File::CanWrite() const
{
    const int flags = handle_ < 0 ? -1 : ::fcntl(handle_, F_GETFL);
    return flags != -1 && ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR);
}

std::optional<FileIdentity> File::Identity() const
{
    struct stat st {};
    if (handle_ < 0 || ::fstat(handle_, &st) != 0) {
        return std::nullopt;
    }
    return FromStat(st);
}

void File::Close(std::error_code& error)
{
    error.clear();
    if (handle_ >= 0 && owned_ && ::close(handle_) != 0 && errno != EINTR) {
        error = LastError();
    }
    handle_ = -1;
    owned_ = false;
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FromStat(st);
}

bool ReserveStandardStreams()
{
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int placeholder = ::open("/dev/null", (stream == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (placeholder < 0) {
            return false;
        }
        // The lowest free number is this stream's, since every lower one is open by now.
        if (placeholder != stream) {
            const bool moved = ::dup2(placeholder, stream) == stream;
            ::close(placeholder);
            if (!moved) {
                return false;
            }
        }
    }
    return true;
}

void IgnoreBrokenPipeSignal()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void IgnoreFileSizeLimitSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace zererod::conversion::os
