#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "conversion/os_file.h"

namespace zererod::conversion {

// An output written under a temporary name beside its target and moved onto
// the target's name only once complete: whatever goes wrong before that (a
// failed write, a failed read, a signal), the file under the target's name is
// what it was, and the temporary one is gone. Two converters writing the same
// target can then no longer mix their bytes; the last to finish wins whole.
class Replacement {
public:
    // Creates the temporary file, returned in `file`. With `keep`, the result
    // takes those attributes (those of the file it replaces); without, it is
    // made as a plain create would make it. `never` is a file the target's
    // name must not lead to when the rename comes (the input).
    [[nodiscard]] static std::unique_ptr<Replacement> Begin(const std::filesystem::path& target,
                                                            std::optional<os::FileAttributes> keep,
                                                            std::optional<os::FileIdentity> never, os::File& file,
                                                            std::error_code& error);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    // Removes the temporary file unless it was committed.
    ~Replacement();

    // Gives the written `file` its attributes, makes it durable, closes it
    // and renames it over the target; on failure removes it instead.
    void Commit(os::File& file, std::error_code& error);
    // Closes `file` and removes it.
    void Abandon(os::File& file);
    // Has Commit leave a record on the file (see conversion_record.h) that
    // it was made as `how` says, once it is written and given its
    // attributes (the old file's record among them, which this replaces).
    void LeaveRecord(std::string how) { record_ = std::move(how); }

    const std::filesystem::path& Target() const { return target_; }

private:
    Replacement(std::filesystem::path target, std::filesystem::path temporary,
                std::optional<os::FileAttributes> keep, std::optional<os::FileIdentity> never);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::optional<os::FileAttributes> keep_;
    std::optional<os::FileIdentity> never_;
    std::optional<std::string> record_;
    bool done_ = false;
};

} // namespace zererod::conversion
