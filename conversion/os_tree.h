#pragma once

// What mirroring a folder tree asks of the operating system, beside the file
// handles of os_file.h: listing folders, stamps (kind, mode, time) read
// without following links, folders and links made, times set, and file
// contents copied inside the kernel where it can.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "conversion/os_file.h"

namespace zererod::conversion::os {

enum class EntryKind {
    kFile,
    kFolder,
    kLink,
    kSpecial, // FIFO, socket, device: never opened (opening a FIFO waits for a writer)
};

// A name as lstat sees it: a link is the link, not what it points to.
struct EntryStamp {
    EntryKind kind = EntryKind::kSpecial;
    std::uint32_t mode = 0; // permission bits, setuid/setgid/sticky included
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // Which file it is (0 where the listing does not tell, as on Windows):
    // what a later open must find again, or the name was swapped meanwhile.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool SameFileAs(const EntryStamp& other) const
    {
        return device == other.device && inode == other.inode;
    }
    bool ModifiedBefore(const EntryStamp& other) const
    {
        return modified_seconds != other.modified_seconds ? modified_seconds < other.modified_seconds
                                                          : modified_nanoseconds < other.modified_nanoseconds;
    }
};

std::optional<EntryStamp> StampOf(const std::filesystem::path& path, std::error_code& error);
// The stamp of an open file.
std::optional<EntryStamp> StampOf(const File& file);

struct FolderEntry {
    std::string name;
    EntryStamp stamp;
};

// An open folder that names are looked up in. What a name under it leads to
// is decided from the folder itself, not from the path it was found by, so a
// folder renamed or swapped for a link meanwhile cannot send a write
// elsewhere. Path() is a name that leads to this very folder for the path
// functions below: on Linux the process's own name for its handle
// (/proc/self/fd/N), which the kernel resolves through the handle; elsewhere
// the folder's path.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool IsOpen() const { return !path_.empty(); }
    const std::filesystem::path& Path() const { return path_; }
    // `name` (one component) in this folder.
    std::filesystem::path Name(const std::string& name) const;

private:
    friend Folder OpenFolder(const std::filesystem::path& path, std::error_code& error);
    friend Folder OpenFolderBeneath(const Folder& top, const std::string& relative, std::error_code& error);
    friend Folder MakeFolderIn(const Folder& parent, const std::string& name, std::error_code& error);
    friend std::optional<EntryStamp> StampOf(const Folder& folder);
    friend std::size_t RemoveLeftovers(const Folder& folder, const std::vector<FolderEntry>& entries);
    friend bool ListFolder(const Folder& folder, std::vector<FolderEntry>& entries, std::error_code& error);
    friend void SetStamp(const Folder& folder, const EntryStamp& stamp, std::error_code& error);

    Folder(int handle, const std::filesystem::path& found);

    std::filesystem::path path_;
    int handle_ = -1;             // POSIX only
    std::filesystem::path found_; // the path it was found at
};

// The folder `path` names, links followed (the user named it).
Folder OpenFolder(const std::filesystem::path& path, std::error_code& error);
// The folder `relative` ('/' between names) under `top`, one name at a time
// and never through a link: a link there fails with ELOOP or ENOTDIR.
Folder OpenFolderBeneath(const Folder& top, const std::string& relative, std::error_code& error);
// The folder `name` in `parent`, made with owner rights only if missing (its
// own mode comes last, see SetStamp); an existing folder that is not a link
// is taken, made writable for its owner.
Folder MakeFolderIn(const Folder& parent, const std::string& name, std::error_code& error);
// The stamp of the open folder itself.
std::optional<EntryStamp> StampOf(const Folder& folder);

// ListFolder of an open folder.
bool ListFolder(const Folder& folder, std::vector<FolderEntry>& entries, std::error_code& error);
// Gives the open folder itself the mode and modification time of `stamp`.
void SetStamp(const Folder& folder, const EntryStamp& stamp, std::error_code& error);

// How many folders a run may hold open at once besides its other files,
// after raising the process's soft limit on open files as far as its hard
// limit allows (within reason). Where a folder holds no handle (Windows),
// any number.
std::size_t FoldersThatMayStayOpen();

// Opens for reading the file `path` names, which the walk saw as `seen`:
// never through a link in its last name, never a FIFO or device (nor waiting
// on one), and only that same file (kSwapped otherwise, kNotARegularFile for
// a file that is no longer a regular one).
File OpenSeenFile(const std::filesystem::path& path, const EntryStamp& seen, std::error_code& error);

// Whether `name` is one of the hidden temporary names this program gives the
// files it writes beside their place (".zererod-" and eight letters or
// digits, see TemporaryName in os_file.h).
inline bool IsTemporaryName(const std::string& name)
{
    constexpr std::string_view kPrefix = ".zererod-";
    if (name.size() != kPrefix.size() + 8 || name.compare(0, kPrefix.size(), kPrefix) != 0) {
        return false;
    }
    for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) {
            return false;
        }
    }
    return true;
}

// Removes what an earlier run that was killed left under such names in
// `folder`: files no running converter holds (each holds a lock on the file
// it writes until it is renamed into place), and links older than a minute
// (a link is named and renamed within microseconds). Returns how many went.
std::size_t RemoveLeftovers(const Folder& folder);
// The same with `entries`, the folder's listing, already in hand.
std::size_t RemoveLeftovers(const Folder& folder, const std::vector<FolderEntry>& entries);

// Every entry of `folder` but "." and "..", each with its stamp, sorted by
// name so that runs are repeatable.
bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries, std::error_code& error);

// Creates the folder with owner rights only; its own mode comes last (see
// SetStamp), once it is filled. An existing folder (not a link to one) is
// accepted.
void MakeFolder(const std::filesystem::path& path, std::error_code& error);

// Gives `path` the mode and modification time of `stamp`; for a link, only
// the time (a link has no mode of its own).
void SetStamp(const std::filesystem::path& path, const EntryStamp& stamp, std::error_code& error);
// The same on an open file.
void SetStamp(File& file, const EntryStamp& stamp, std::error_code& error);

std::string ReadLink(const std::filesystem::path& path, std::error_code& error);
void MakeLink(const std::string& target, const std::filesystem::path& path, std::error_code& error);

// A new file in `folder` that has no name yet (O_TMPFILE): it shows only
// once NameUnnamed gives it one, whole, and nothing at all is left if the
// program dies before. An error where the file system has no such files.
File CreateUnnamedIn(const std::filesystem::path& folder, std::error_code& error);
// Marks a file being written as still in hand until it is closed, before it
// gets a temporary name, so that RemoveLeftovers never takes it for what a
// killed run left (a lock; nothing where the system has none).
void LockWhileWritten(const File& file);
// Gives such a file the name `target`; file_exists when the name is taken.
void NameUnnamed(const File& file, const std::filesystem::path& target, std::error_code& error);

// Moves `from` over `to` in one step; `to` is replaced if it is a file or link.
void Rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);
void RemoveFile(const std::filesystem::path& path);

// Back to the start of the file, for reading it again.
void Rewind(File& file, std::error_code& error);

// Copies everything `from` holds from its current position to `to`, in the
// kernel where the file systems allow (copy_file_range, then sendfile), else
// through `buffer`. Returns the number of bytes copied.
std::uint64_t CopyContents(File& from, File& to, std::uint8_t* buffer, std::size_t buffer_size,
                           std::error_code& error);

} // namespace zererod::conversion::os
