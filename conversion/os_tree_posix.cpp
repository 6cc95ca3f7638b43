#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conversion/os_tree.h"

namespace zererod::conversion::os {

namespace {

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

EntryStamp FromStat(const struct stat& st)
{
    EntryStamp stamp;
    if (S_ISREG(st.st_mode)) {
        stamp.kind = EntryKind::kFile;
    } else if (S_ISDIR(st.st_mode)) {
        stamp.kind = EntryKind::kFolder;
    } else if (S_ISLNK(st.st_mode)) {
        stamp.kind = EntryKind::kLink;
    }
    stamp.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    stamp.owner = static_cast<std::uint32_t>(st.st_uid);
    stamp.group = static_cast<std::uint32_t>(st.st_gid);
    return stamp;
}

struct timespec ModifiedTime(const EntryStamp& stamp)
{
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(stamp.modified_seconds);
    time.tv_nsec = static_cast<long>(stamp.modified_nanoseconds);
    return time;
}

bool Unsupported(int code)
{
    return code == EXDEV || code == ENOSYS || code == EINVAL || code == EOPNOTSUPP || code == EBADF;
}

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

} // namespace

std::optional<EntryStamp> StampOf(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        error = LastError();
        return std::nullopt;
    }
    return FromStat(st);
}

std::optional<EntryStamp> StampOf(const File& file)
{
    struct stat st {};
    if (!file.IsOpen() || ::fstat(file.NativeHandle(), &st) != 0) {
        return std::nullopt;
    }
    return FromStat(st);
}

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries, std::error_code& error)
{
    error.clear();
    entries.clear();
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        error = LastError();
        return false;
    }
    const std::unique_ptr<DIR, FolderCloser> listing(::fdopendir(handle));
    if (!listing) {
        error = LastError();
        ::close(handle);
        return false;
    }
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) {
                error = LastError();
                return false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (::fstatat(handle, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = LastError();
            return false;
        }
        entries.push_back({name, FromStat(st)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

void MakeFolder(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    if (::mkdir(path.c_str(), 0700) == 0) {
        return;
    }
    if (errno != EEXIST) {
        error = LastError();
        return;
    }
    // Never write through a link that stands where a folder should be: it
    // may lead anywhere, the source tree included.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        error = LastError();
    } else if (!S_ISDIR(st.st_mode)) {
        error = std::make_error_code(std::errc::not_a_directory);
    } else if ((st.st_mode & S_IRWXU) != S_IRWXU && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) {
        // A folder left read-only by an earlier run gets its mode back at the end.
        error = LastError();
    }
}

void SetStamp(const std::filesystem::path& path, const EntryStamp& stamp, std::error_code& error)
{
    error.clear();
    if (stamp.kind != EntryKind::kLink && ::chmod(path.c_str(), static_cast<mode_t>(stamp.mode)) != 0) {
        error = LastError();
        return;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, ModifiedTime(stamp)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        error = LastError();
    }
}

void SetStamp(File& file, const EntryStamp& stamp, std::error_code& error)
{
    error.clear();
    if (::fchmod(file.NativeHandle(), static_cast<mode_t>(stamp.mode)) != 0) {
        error = LastError();
        return;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, ModifiedTime(stamp)};
    if (::futimens(file.NativeHandle(), times) != 0) {
        error = LastError();
    }
}

std::string ReadLink(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    std::string target(256, '\0');
    while (true) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            error = LastError();
            return {};
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

void MakeLink(const std::string& target, const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        error = LastError();
    }
}

File CreateUnnamedIn(const std::filesystem::path& folder, std::error_code& error)
{
    error.clear();
    const char* where = folder.empty() ? "." : folder.c_str();
    const int handle = ::open(where, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (handle < 0) {
        error = LastError();
        return {};
    }
    return File::Own(handle);
}

void NameUnnamed(const File& file, const std::filesystem::path& target, std::error_code& error)
{
    error.clear();
    // Naming the handle itself takes a capability unprivileged users lack;
    // its /proc name does the same for them, at the cost of a longer lookup.
    static std::atomic<bool> by_handle{true};
    if (by_handle.load(std::memory_order_relaxed)) {
        if (::linkat(file.NativeHandle(), "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) {
            return;
        }
        if (errno != ENOENT && errno != EPERM) {
            error = LastError();
            return;
        }
        by_handle.store(false, std::memory_order_relaxed);
    }
    const std::string proc_name = "/proc/self/fd/" + std::to_string(file.NativeHandle());
    if (::linkat(AT_FDCWD, proc_name.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        error = LastError();
    }
}

void Rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error)
{
    error.clear();
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = LastError();
    }
}

void RemoveFile(const std::filesystem::path& path)
{
    ::unlink(path.c_str());
}

void Rewind(File& file, std::error_code& error)
{
    error.clear();
    if (::lseek(file.NativeHandle(), 0, SEEK_SET) != 0) {
        error = LastError();
    }
}

std::uint64_t CopyContents(File& from, File& to, std::uint8_t* buffer, std::size_t buffer_size,
                           std::error_code& error)
{
    error.clear();
    const int in = from.NativeHandle();
    const int out = to.NativeHandle();
    constexpr std::size_t kStep = std::size_t{1} << 30;
    std::uint64_t copied = 0;

    // Inside the kernel, without a trip through our memory: first
    // copy_file_range (on some file systems a reflink that shares the
    // blocks), then sendfile; each until the end, a real error, or word that
    // this pair of files does not take it.
    auto in_kernel = [&](auto move) {
        while (true) {
            const ssize_t moved = move();
            if (moved > 0) {
                copied += static_cast<std::uint64_t>(moved);
            } else if (moved == 0) {
                return true;
            } else if (errno != EINTR) {
                if (Unsupported(errno)) {
                    return false;
                }
                error = LastError();
                return true;
            }
        }
    };
    if (in_kernel([&] { return ::copy_file_range(in, nullptr, out, nullptr, kStep, 0); }) ||
        in_kernel([&] { return ::sendfile(out, in, nullptr, kStep); })) {
        return copied;
    }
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
