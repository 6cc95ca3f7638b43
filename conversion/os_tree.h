#pragma once

// What mirroring a folder tree asks of the operating system, beside the file
// handles of os_file.h: listing folders, stamps (kind, mode, time) read
// without following links, folders and links made, times set, and file
// contents copied inside the kernel where it can.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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
