/*
 * Builds and reads folder trees through POSIX and Linux calls, with an open directory handle as
 * the anchor of a lookup. OpenFolder yields a first Folder, from which others are reached or made
 * with openat and mkdirat, so later renames of the path do not redirect them. Listings pair names
 * with stamps; a stamp later shows whether a file opened for reading is still the one seen, and
 * gives a copy its mode and time. New folders get owner rights only, so SetStamp belongs after
 * they are filled. A new file is created unnamed, locked, written and then named, and that lock is
 * what RemoveLeftovers tests before it unlinks anything.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conversion/os_tree.h"
#include "conversion/problem.h"
#include "conversion/test_hooks.h"

namespace zererod::conversion::os {

namespace {

// Reads errno, so it must run before another call, close included, can overwrite the value.
std::error_code LastError()
{
    return {errno, std::generic_category()};
}

// A type that is neither file, folder nor link keeps the default kSpecial.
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
    // Drops the file type bits and keeps permissions with setuid, setgid and sticky: 0100644
    // becomes 0644.
    stamp.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    stamp.owner = static_cast<std::uint32_t>(st.st_uid);
    stamp.group = static_cast<std::uint32_t>(st.st_gid);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    return stamp;
}

struct timespec ModifiedTime(const EntryStamp& stamp)
{
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(stamp.modified_seconds);
    time.tv_nsec = static_cast<long>(stamp.modified_nanoseconds);
    return time;
}

// Tells "this pair of files cannot be copied this way" from a real failure, so that CopyContents
// tries its next method. EBADF belongs here because copy_file_range gives it for an output opened
// for appending.
bool Unsupported(int code)
{
    return code == EXDEV || code == ENOSYS || code == EINVAL || code == EOPNOTSUPP || code == EBADF;
}

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// O_NOFOLLOW guards the last name of a path only, which is why OpenFolderBeneath opens one name at
// a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

// Where /proc gives the open folder a name that the kernel resolves through
// the handle, lookups go by it; without /proc (a bare chroot) they go by the
// path the folder was found at, as before folders were held open.
Folder::Folder(int handle, const std::filesystem::path& found) : handle_(handle)
{
    // Tested once per process; the static keeps the answer for later folders.
    static const bool have_proc = ::access("/proc/self/fd", X_OK) == 0;
    path_ = have_proc ? std::filesystem::path("/proc/self/fd/" + std::to_string(handle)) : found;
}

// A default or moved-from Folder has handle -1 and closes nothing.
Folder::~Folder()
{
    if (handle_ >= 0) {
        ::close(handle_);
    }
}

Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_), found_(std::move(other.found_))
{
    // A moved-from path has an unspecified value, and IsOpen goes by the path, so it is emptied
    // explicitly. Resetting the handle keeps two objects from closing the same descriptor.
    other.path_.clear();
    other.handle_ = -1;
}

// Closes the folder held so far before taking the other's handle; the self-assignment check keeps
// it from closing the handle it is about to keep.
Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(handle_);
        }
        path_ = std::move(other.path_);
        found_ = std::move(other.found_);
        handle_ = other.handle_;
        other.path_.clear();
        other.handle_ = -1;
    }
    return *this;
}

// With /proc, "a.txt" in the folder open as handle 7 becomes /proc/self/fd/7/a.txt. The result is
// good only while this Folder stays open, since the number may be reused afterwards. An absolute
// name would replace the folder's path altogether, hence one component only.
std::filesystem::path Folder::Name(const std::string& name) const
{
    return path_ / name;
}

Folder OpenFolder(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    // Without O_NOFOLLOW, unlike kFolderFlags: a link given as the starting folder is followed. An
    // empty path means the current folder.
    const int handle = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        error = LastError();
        return {};
    }
    Folder folder(handle, path);
    folder.found_ = path;
    return folder;
}

Folder OpenFolderBeneath(const Folder& top, const std::string& relative, std::error_code& error)
{
    error.clear();
    // The loop closes the handle it leaves at each step, so it starts from a duplicate and the
    // handle of `top` survives. With an empty `relative` the duplicate itself becomes the result.
    int handle = ::fcntl(top.handle_, F_DUPFD_CLOEXEC, 0);
    if (handle < 0) {
        error = LastError();
        return {};
    }
    std::size_t start = 0;
    // For "a/b" the first round takes "a" (start 0, end 1), the second "b" (start 2, end 3), and
    // start 4 is past the size 3 and ends the loop. A trailing slash adds no round; an empty name
    // in the middle, as in "a//b", fails in openat with ENOENT.
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string name = relative.substr(start, end - start);
        // ".." is refused without being opened, as it could climb out of `top`. The reason is
        // worked out before the close below, which may change errno.
        const int next = name == ".." ? -1 : ::openat(handle, name.c_str(), kFolderFlags);
        // A link where a folder was is told as what it is to us: no folder.
        const int reason = name == ".." ? EACCES : errno == ELOOP ? ENOTDIR : errno;
        ::close(handle);
        if (next < 0) {
            error = {reason, std::generic_category()};
            return {};
        }
        handle = next;
        start = end + 1;
    }
    // found_ keeps the readable path beside the /proc name in path_, so that folders opened under
    // this one can extend it.
    Folder folder(handle, relative.empty() ? top.found_ : top.found_ / relative);
    folder.found_ = relative.empty() ? top.found_ : top.found_ / relative;
    return folder;
}

Folder MakeFolderIn(const Folder& parent, const std::string& name, std::error_code& error)
{
    error.clear();
    // EEXIST is no failure yet: whether the thing in place is a real folder is settled by the
    // openat below, which refuses links and non-folders.
    if (::mkdirat(parent.handle_, name.c_str(), 0700) != 0 && errno != EEXIST) {
        error = LastError();
        return {};
    }
    // Never a link that stands where a folder should be: it may lead
    // anywhere, the source tree included.
    const int handle = ::openat(parent.handle_, name.c_str(), kFolderFlags);
    if (handle < 0) {
        error = errno == ELOOP ? std::make_error_code(std::errc::not_a_directory) : LastError();
        return {};
    }
    // From here the Folder owns the handle, so the error returns below close it through the
    // destructor.
    Folder folder(handle, parent.found_ / name);
    folder.found_ = parent.found_ / name;
    // Mode is read and changed through the handle, so it concerns the folder just opened even if
    // its name is given to something else meanwhile. Owner bits are added to the existing mode:
    // 0555 becomes 0755.
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        error = LastError();
        return {};
    }
    // A folder left read-only by an earlier run gets its mode back at the end.
    if ((st.st_mode & S_IRWXU) != S_IRWXU && ::fchmod(handle, (st.st_mode & 07777) | S_IRWXU) != 0) {
        error = LastError();
        return {};
    }
    return folder;
}

std::optional<EntryStamp> StampOf(const Folder& folder)
{
    struct stat st {};
    if (folder.handle_ < 0 || ::fstat(folder.handle_, &st) != 0) {
        return std::nullopt;
    }
    return FromStat(st);
}

// Raises the soft limit towards 65536 and sets 512 descriptors aside. A soft limit of 1024 under a
// hard limit of 4096 is raised to 4096 and gives 3584; if raising fails, 1024 stays and gives 512.
// A limit of 512 or less gives 0, as does a limit that cannot be read. The change to the limit
// lasts for the whole process.
std::size_t FoldersThatMayStayOpen()
{
    // Room kept for the files each worker has open (input, output, its own
    // folders), the standard streams and the libraries.
    constexpr rlim_t kWanted = 65536;
    constexpr rlim_t kKept = 512;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // RLIM_INFINITY is tested by name, not by size, and a limit already at or above kWanted is
    // left alone rather than lowered.
    if (limit.rlim_cur < kWanted && limit.rlim_cur != RLIM_INFINITY) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? kWanted : limit.rlim_cur;
    const std::size_t may = usable > kKept ? static_cast<std::size_t>(usable - kKept) : 0;
#ifdef ZRD_TEST_HOOKS
    // For the tests of a tree too large to keep its folders open.
    if (const char* cap = std::getenv("ZRD_TEST_FOLDERS_OPEN"); cap != nullptr) {
        return std::min<std::size_t>(may, std::strtoull(cap, nullptr, 10));
    }
#endif
    return may;
}

// Checks are made on the open handle, not the path, so what was checked is what gets read. The
// type is tested before the identity: a FIFO put in the file's place is reported as
// kNotARegularFile, another regular file as kSwapped.
File OpenSeenFile(const std::filesystem::path& path, const EntryStamp& seen, std::error_code& error)
{
    error.clear();
    // Not blocking: a FIFO put in the file's place would wait for a writer.
    const int handle = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        error = errno == ELOOP ? MakeError(Problem::kSwapped) : LastError();
        return {};
    }
    File file = File::Own(handle);
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        error = LastError();
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        error = MakeError(Problem::kNotARegularFile);
        return {};
    }
    // An inode of 0 means the stamp carries no identity, and the comparison is skipped. Device and
    // inode must both match, as inode numbers are unique only within one file system.
    if (seen.inode != 0 && (static_cast<std::uint64_t>(st.st_ino) != seen.inode ||
                            static_cast<std::uint64_t>(st.st_dev) != seen.device)) {
        error = MakeError(Problem::kSwapped);
        return {};
    }
    // O_NONBLOCK stays: it changes nothing for a regular file's reads.
    return file;
}

// Cleaning up is best effort: a folder that is closed or cannot be listed counts as nothing
// removed, and the error is dropped.
std::size_t RemoveLeftovers(const Folder& folder)
{
    std::vector<FolderEntry> entries;
    std::error_code error;
    if (!folder.IsOpen() || !ListFolder(folder, entries, error)) {
        return 0;
    }
    return RemoveLeftovers(folder, entries);
}

std::size_t RemoveLeftovers(const Folder& folder, const std::vector<FolderEntry>& entries)
{
    std::size_t removed = 0;
    for (const FolderEntry& entry : entries) {
        if (!IsTemporaryName(entry.name)) {
            continue;
        }
        const char* name = entry.name.c_str();
        if (entry.stamp.kind == EntryKind::kLink) {
            // A link is judged by age, from a fresh look rather than the listing's stamp. The
            // change time is used because SetStamp can give a link an old modification time, while
            // utimensat cannot set the change time back. With a change time of 1000 the link may
            // go from second 1061 on.
            struct stat st {};
            if (::fstatat(folder.handle_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                st.st_ctim.tv_sec + 60 < ::time(nullptr) && ::unlinkat(folder.handle_, name, 0) == 0) {
                ++removed;
            }
            continue;
        }
        if (entry.stamp.kind != EntryKind::kFile) {
            continue;
        }
        // The writer holds a lock on it until it is renamed into place; one
        // nobody holds was left by a converter that died. The name is
        // checked again once locked: it must still be that file.
        const int handle = ::openat(folder.handle_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // Gone, replaced by a link or unreadable: left alone, and the other entries are still
        // handled.
        if (handle < 0) {
            continue;
        }
        struct stat held {};
        struct stat named {};
        // LOCK_NB makes the lock of a running writer fail at once instead of waiting for it. The
        // unlink comes last in the chain, so it happens only with the lock held and the name still
        // leading to the locked file; otherwise the entry stays. Closing the handle gives the lock
        // up.
        if (::flock(handle, LOCK_EX | LOCK_NB) == 0 && ::fstat(handle, &held) == 0 && S_ISREG(held.st_mode) &&
            ::fstatat(folder.handle_, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev && ::unlinkat(folder.handle_, name, 0) == 0) {
            ++removed;
        }
        ::close(handle);
    }
    return removed;
}

std::optional<EntryStamp> StampOf(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    struct stat st {};
    // lstat, so a link is described itself and a dangling one still has a stamp.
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

namespace {

// Lists the folder open as `handle`, which it takes.
bool ListHandle(int handle, std::vector<FolderEntry>& entries, std::error_code& error)
{
    // On success the stream owns the handle and closes it when this function returns, so fstatat
    // below may still use the number. On failure nothing has taken it, and it is closed by hand.
    const std::unique_ptr<DIR, FolderCloser> listing(::fdopendir(handle));
    if (!listing) {
        error = LastError();
        ::close(handle);
        return false;
    }
    std::vector<std::string> names;
    while (true) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) {
                error = LastError();
                return false;
            }
            break;
        }
        // Copied at once, because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    // Sits between reading the names and stamping them, the span in which an entry can vanish.
    HoldForTests("ZRD_TEST_HOLD_IN_LISTING");
    for (std::string& name : names) {
        struct stat st {};
        if (::fstatat(handle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue; // gone since the folder was read: nothing to do for it
            }
            // Entries stamped before the failure stay in the vector, unsorted, so a caller must go
            // by the returned false and not by the vector's contents.
            error = LastError();
            return false;
        }
        entries.push_back({std::move(name), FromStat(st)});
    }
    // Compares bytes, not by locale or number: "B" sorts before "a", and "a10" before "a2".
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

} // namespace

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries, std::error_code& error)
{
    error.clear();
    entries.clear();
    // kFolderFlags makes a link to a folder fail here instead of being listed.
    const int handle = ::open(folder.c_str(), kFolderFlags);
    if (handle < 0) {
        error = LastError();
        return false;
    }
    return ListHandle(handle, entries, error);
}

bool ListFolder(const Folder& folder, std::vector<FolderEntry>& entries, std::error_code& error)
{
    error.clear();
    entries.clear();
    // A handle of its own: listing moves the position of the one it reads.
    const int handle = ::openat(folder.handle_, ".", kFolderFlags);
    if (handle < 0) {
        error = LastError();
        return false;
    }
    return ListHandle(handle, entries, error);
}

// The path counterpart of MakeFolderIn; it returns no handle, so later calls look the path up
// anew.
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

// Mode first, then time. Setting an explicit time takes ownership, not write permission, so a mode
// such as 0555 does not block the second step. If the mode fails, the time is not tried.
void SetStamp(const std::filesystem::path& path, const EntryStamp& stamp, std::error_code& error)
{
    error.clear();
    // chmod follows links, so for a link it would change the mode of whatever it points to.
    if (stamp.kind != EntryKind::kLink && ::chmod(path.c_str(), static_cast<mode_t>(stamp.mode)) != 0) {
        error = LastError();
        return;
    }
    // The first element is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, ModifiedTime(stamp)};
    // AT_SYMLINK_NOFOLLOW puts the time on a link itself, not on its target.
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        error = LastError();
    }
}

void SetStamp(const Folder& folder, const EntryStamp& stamp, std::error_code& error)
{
    error.clear();
    // Works through the handle, so the folder may have been renamed since it was opened.
    if (::fchmod(folder.handle_, static_cast<mode_t>(stamp.mode)) != 0) {
        error = LastError();
        return;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, ModifiedTime(stamp)};
    if (::futimens(folder.handle_, times) != 0) {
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
    // Set once the contents are written, since a later write would move the modification time
    // again.
    const struct timespec times[2] = {{0, UTIME_OMIT}, ModifiedTime(stamp)};
    if (::futimens(file.NativeHandle(), times) != 0) {
        error = LastError();
    }
}

std::string ReadLink(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    // readlink neither ends the text with a zero nor tells that it was cut. A result that fills
    // the buffer may therefore be incomplete: 255 bytes in 256 are accepted, while 256 lead to
    // another try with 512.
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
    // The target is stored as given and not checked, so a link to nothing is made without an
    // error.
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        error = LastError();
    }
}

File CreateUnnamedIn(const std::filesystem::path& folder, std::error_code& error)
{
    error.clear();
    const char* where = folder.empty() ? "." : folder.c_str();
    // O_TMPFILE needs write access, and leaving out O_EXCL is what lets NameUnnamed link the file
    // later.
    const int handle = ::open(where, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (handle < 0) {
        error = LastError();
        return {};
    }
    return File::Own(handle);
}

// The lock belongs to the open file, not to its name, so it lasts through naming and renaming
// until the last descriptor for it is closed. The result is ignored: where locking fails, writing
// goes on without it.
void LockWhileWritten(const File& file)
{
    static_cast<void>(::flock(file.NativeHandle(), LOCK_EX));
}

void NameUnnamed(const File& file, const std::filesystem::path& target, std::error_code& error)
{
    error.clear();
    // Naming the handle itself takes a capability unprivileged users lack;
    // its /proc name does the same for them, at the cost of a longer lookup.
    static std::atomic<bool> by_handle{true};
    // Shared by the threads of the process. Relaxed order is enough because the flag guards no
    // other data: a thread that still sees true merely makes one more failing call.
    if (by_handle.load(std::memory_order_relaxed)) {
        if (::linkat(file.NativeHandle(), "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) {
            return;
        }
        // ENOENT is what linkat gives when the capability is missing, but also when the target's
        // folder does not exist; in that case the second linkat fails too and reports it. Others,
        // such as EEXIST for a taken name, are final, as linkat does not replace.
        if (errno != ENOENT && errno != EPERM) {
            error = LastError();
            return;
        }
        by_handle.store(false, std::memory_order_relaxed);
    }
    const std::string proc_name = "/proc/self/fd/" + std::to_string(file.NativeHandle());
    // The /proc entry is itself a link; AT_SYMLINK_FOLLOW makes linkat name the file behind it.
    if (::linkat(AT_FDCWD, proc_name.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        error = LastError();
    }
}

// Works within one file system only; across two it fails with EXDEV and `from` stays.
void Rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error)
{
    error.clear();
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = LastError();
    }
}

// Failure, a missing file included, goes unreported.
void RemoveFile(const std::filesystem::path& path)
{
    ::unlink(path.c_str());
}

void Rewind(File& file, std::error_code& error)
{
    error.clear();
    // lseek returns the new position, so success is exactly 0.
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
    // The most asked for in one call, 1 GiB; a call may move less, and the loop repeats until one
    // returns 0.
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
    // Null offsets make the kernel use and advance the files' own positions, so a method that
    // gives up midway is continued by the next from the same byte, with `copied` carried along.
    if (in_kernel([&] { return ::copy_file_range(in, nullptr, out, nullptr, kStep, 0); }) ||
        in_kernel([&] { return ::sendfile(out, in, nullptr, kStep); })) {
        return copied;
    }
    while (true) {
        const std::size_t got = from.Read(buffer, buffer_size, error);
        if (error || got == 0) {
            return copied;
        }
        // Counted only after the write has succeeded: on a write error the result leaves out the
        // block that failed, though part of it may be in the file.
        to.WriteAll(buffer, got, error);
        if (error) {
            return copied;
        }
        copied += got;
    }
}

} // namespace zererod::conversion::os
