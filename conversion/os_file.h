#pragma once

// The one place that talks to the operating system about files. Everything
// above it is portable C++; this interface is what another platform would
// implement again.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zererod::conversion::os {

// Which file an open handle or a name leads to, whatever it was called.
// `device` and `inode` are what tell files apart: a device and inode number
// on POSIX, a volume serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool regular = false;
    bool directory = false;
    std::uint32_t mode = 0; // permission bits
    std::uint64_t size = 0;

    bool SameFileAs(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode;
    }
};

struct FileAttributes;

// A read-only view of part of a regular file, mapped into memory so that it
// is read where it lies instead of being copied out. If the file is cut short
// below the view meanwhile, reading the part past its new end is a fault that
// ends the process, unless the read runs inside GuardMappedReads.
class MappedView {
public:
    MappedView() = default;
    ~MappedView() { Release(); }
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    // Unmaps it; the view is then empty.
    void Release();

private:
    friend class File;

    void* base_ = nullptr;   // what was mapped, from a page boundary
    std::size_t length_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int slot_ = -1;          // where the fault handler finds it
};

class File {
public:
#ifdef _WIN32
    using Handle = std::intptr_t; // a HANDLE's value; INVALID_HANDLE_VALUE is -1
#else
    using Handle = int; // a file descriptor
#endif

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // What OpenForReading accepts.
    enum class Accept {
        // A regular file (or a folder, refused as one); anything else fails
        // at once with "not a regular file", unopened where it can be told
        // by its name, and never waits: a named pipe would hold the open
        // until something writes to it, and then be read to no purpose.
        kRegularFile,
        // Pipes and devices too, as a shell's `<` takes them (`<(command)`
        // gives a pipe by name): a named pipe waits there for its writer.
        kAnyFile,
    };
    static File OpenForReading(const std::filesystem::path& path, std::error_code& error,
                               Accept accept = Accept::kRegularFile);
    // Opens a device or pipe for writing (creating a file if nothing is
    // there); never cuts a file.
    static File OpenForWriting(const std::filesystem::path& path, std::error_code& error);
    // Opens an existing file for writing without creating, cutting or
    // waiting for it: whether it may be written, asked of the system itself.
    static File OpenExistingForWriting(const std::filesystem::path& path, std::error_code& error);
    // A new, empty file beside `near` under a short hidden name that always
    // fits where `near` does; its name is stored in `created`. With
    // `plain_create` it gets the permissions any new file would (the umask,
    // a folder's default ACL); otherwise only its owner may read it, until
    // it is given the attributes of the file it replaces. Until it is renamed
    // (RenameTemporary) or removed (RemoveTemporary), an interrupting
    // SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl-C, Ctrl-Break or closing
    // the console) removes it before ending the program.
    static File CreateTemporaryBeside(const std::filesystem::path& near, bool plain_create,
                                      std::filesystem::path& created, std::error_code& error);
    // The process's standard streams, borrowed: closing them is not ours.
    static File StandardInput();
    static File StandardOutput();

    bool IsOpen() const { return handle_ != kNoHandle; }
    // Takes ownership of a handle another OS module opened.
    static File Own(Handle handle) { return File(handle, true); }
    // The same open file, not owned: closing the copy leaves this one open.
    File Borrowed() const { return File(handle_, false); }
    // The system's handle of the open file, for the other OS modules.
    Handle NativeHandle() const { return handle_; }
    // Whether the handle is open for writing (a closed standard output is not).
    bool CanWrite() const;

    // Reads up to `size` bytes; 0 with no error means the end of the file.
    std::size_t Read(void* buffer, std::size_t size, std::error_code& error);
    // Reads at `offset` without moving the position Read goes on from.
    std::size_t ReadAt(void* buffer, std::size_t size, std::uint64_t offset, std::error_code& error);
    // Maps `size` bytes from `offset` for reading once, front to back.
    // False where the system cannot map this file (a pipe, a special file,
    // another system), or runs short of room for it: read it instead.
    bool Map(std::uint64_t offset, std::size_t size, MappedView& view) const;
    // Writes all `size` bytes or fails.
    void WriteAll(const void* data, std::size_t size, std::error_code& error);
    // Where Read goes on from: 0 for a file opened here, maybe more for a
    // standard input a shell opened.
    std::uint64_t Offset() const;
    // Moves where Read goes on from; false where the file has no position
    // (a pipe, a terminal).
    bool SetOffset(std::uint64_t offset);
    // Makes what was written durable before a rename relies on it.
    void Sync(std::error_code& error);
    std::optional<FileIdentity> Identity() const;
    // Gives this file the owner, group, mode and extended attributes (POSIX
    // ACLs among them) in `attributes`, as far as the system lets this
    // process; see FileAttributes.
    void Apply(const FileAttributes& attributes, std::error_code& error);
    // Closes an owned handle and reports a failure to do so.
    void Close(std::error_code& error);

private:
    friend std::optional<FileAttributes> AttributesOf(const File& file);

    static constexpr Handle kNoHandle = -1;

    File(Handle handle, bool owned) : handle_(handle), owned_(owned) {}

    Handle handle_ = kNoHandle;
    bool owned_ = false;
};

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// What a file that takes another's place should keep of it. Applying them
// keeps the owner and group where the process may give them (root may, others
// only a group they belong to); setuid and setgid stay only while both were
// kept, so that no other owner ever gets them. Extended attributes are copied
// as far as the file system and the process's privileges allow; the access
// ACL must be kept, or the file would be open to users it was closed to.
struct FileAttributes {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0; // permission bits with setuid, setgid and sticky
    std::uint32_t flags = 0; // Windows: read-only, hidden, system, archive and the like
    std::vector<std::pair<std::string, std::string>> extended; // name, value
};

std::optional<FileAttributes> AttributesOf(const File& file);
std::optional<FileAttributes> AttributesOf(const std::filesystem::path& path);

// A new hidden temporary name: ".zererod-" and eight letters or digits (40
// random bits, so that guessing it is no way to get in first). Short, so it
// fits in any folder whatever the name of the file it stands in for.
std::string TemporaryName();

// One extended attribute of an open file, by name: none where the file has
// no such attribute or its file system keeps none (and on Windows, where the
// program keeps none of its own).
std::optional<std::string> ExtendedAttribute(const File& file, const std::string& name);
// Sets it; an error where the file system takes none (on Windows: not
// supported).
void SetExtendedAttribute(const File& file, const std::string& name, std::string_view value,
                          std::error_code& error);

// Moves a file made by CreateTemporaryBeside to `target`, replacing what was
// there in one step, and stops watching it for signals.
void RenameTemporary(const std::filesystem::path& temporary, const std::filesystem::path& target,
                     std::error_code& error);
// Removes a file made by CreateTemporaryBeside and stops watching it.
void RemoveTemporary(const std::filesystem::path& temporary);

// Runs `step(context)`, during which a read of a MappedView of a file that
// was cut short under it stops the step where it stands and makes this return
// false, instead of ending the process. Nothing the step left half done may
// be used afterwards, and the step must hold no object with a destructor
// while it reads a view: that is skipped too.
bool GuardMappedReads(void (*step)(void*), void* context);

// GuardMappedReads for a step that holds objects a jump out of it could not
// unwind: a read of a view of a file cut short under it reads zeros instead,
// from there to the end of that view, and the step runs on to its end; this
// then returns false. What the step made of the zeros must not be used:
// while it runs, MappedReadsCut() says on its thread whether that has
// happened, for a sink that would otherwise let such bytes out.
bool GuardMappedReadsReadingZeros(void (*step)(void*), void* context);
bool MappedReadsCut();

// Makes sure the standard streams (descriptors 0, 1 and 2) are open, so that
// no file opened later takes one of their numbers: text meant for a closed
// standard output, or a message for a closed standard error, would otherwise
// land in that file. A closed stream gets /dev/null opened the other way
// round, so that using it still fails as before (reading 0, writing 1 or 2).
// False when that could not be done.
[[nodiscard]] bool ReserveStandardStreams();

// Lets a write to a closed pipe fail with an error instead of ending the
// process, so that the failure is reported like any other.
void IgnoreBrokenPipeSignal();

// The same for a write past the file-size limit (`ulimit -f`): it fails with
// an error the caller reports and cleans up after, where the signal would end
// the process silently and leave an incomplete output behind.
void IgnoreFileSizeLimitSignal();

} // namespace zererod::conversion::os
