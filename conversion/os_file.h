#pragma once

// The one place that talks to the operating system about files. Everything
// above it is portable C++; this interface is what another platform would
// implement again.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace zererod::conversion::os {

// Which file an open handle or a name leads to, whatever it was called.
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

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static File OpenForReading(const std::filesystem::path& path, std::error_code& error);
    // Creates the file if it is missing; does not cut it (see Truncate), so
    // that its identity can be checked first.
    static File OpenForWriting(const std::filesystem::path& path, std::error_code& error);
    // A new, empty file beside `near` that nobody else has opened; its name
    // is stored in `created`.
    static File CreateTemporaryBeside(const std::filesystem::path& near, std::filesystem::path& created,
                                      std::error_code& error);
    // The process's standard streams, borrowed: closing them is not ours.
    static File StandardInput();
    static File StandardOutput();

    bool IsOpen() const { return handle_ >= 0; }
    // Takes ownership of a handle another OS module opened.
    static File Own(int handle) { return File(handle, true); }
    // The same open file, not owned: closing the copy leaves this one open.
    File Borrowed() const { return File(handle_, false); }
    // The system's number for the open file, for the other OS modules.
    int NativeHandle() const { return handle_; }
    // Whether the handle is open for writing (a closed standard output is not).
    bool CanWrite() const;

    // Reads up to `size` bytes; 0 with no error means the end of the file.
    std::size_t Read(void* buffer, std::size_t size, std::error_code& error);
    // Writes all `size` bytes or fails.
    void WriteAll(const void* data, std::size_t size, std::error_code& error);
    void Truncate(std::error_code& error);
    void SetMode(std::uint32_t mode, std::error_code& error);
    // Makes what was written durable before a rename relies on it.
    void Sync(std::error_code& error);
    std::optional<FileIdentity> Identity() const;
    // Closes an owned handle and reports a failure to do so.
    void Close(std::error_code& error);

private:
    File(int handle, bool owned) : handle_(handle), owned_(owned) {}

    int handle_ = -1;
    bool owned_ = false;
};

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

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
