#pragma once

// One file of a site mirrored into another folder: a page converted, any
// other file copied byte for byte, a link made again. Every output appears
// whole under its name or not at all: it is written as a file without a name
// (or under a temporary one) beside its place and given that place only once
// complete, so an interrupted or failed run leaves earlier outputs as they
// were.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "conversion/conversion_record.h"
#include "conversion/convert.h"
#include "conversion/os_tree.h"
#include "conversion/status.h"
#include "conversion/text_input.h"
#include "conversion/text_output.h"

namespace zererod::conversion {

// What one worker keeps from file to file, so that a run of thousands of
// small files allocates (and faults in) its buffers once per worker.
class WorkerBuffers {
public:
    WorkerBuffers();

    ChunkBuffer& Chunks() { return chunks_; }
    TextOutputFile& PageSink() { return *page_sink_; }

private:
    ChunkBuffer chunks_;
    std::unique_ptr<TextOutputFile> page_sink_;
};

// What became of one file besides its status.
struct FileNotes {
    ConvertNotes convert;              // what a page's conversion noticed
    std::error_code reason;            // why it failed, when it did
    std::optional<EarlyEnd> early_end; // a 0x1A cut a page's text short
};

// An output being written beside `target` as a file without a name where
// the file system allows it (nothing is left behind if the program dies),
// else under a temporary name.
class TemporaryOutput {
public:
    TemporaryOutput() = default;
    ~TemporaryOutput(); // removes the temporary file unless committed
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // kCannotOpenOutput when no file can be made beside `target`.
    [[nodiscard]] Status Open(const std::filesystem::path& target, std::error_code& reason);
    os::File& File() { return file_; }
    // When `written` is kOk: gives the file the mode and modification time of
    // `stamp` (setuid and setgid only where the new file has the same owner
    // and group, never handed to another owner), closes it and puts it at
    // the target. Otherwise, or if any of that fails, the temporary file is
    // removed and the target left as it was. Returns `written` when it failed.
    [[nodiscard]] Status Commit(Status written, const os::EntryStamp& stamp, std::error_code& reason);
    // What the file is made of, left on it when committed (see MirrorRecord).
    void Record(std::string record) { record_ = std::move(record); }

private:
    // Links the finished unnamed file at the target, replacing what is there.
    void NameAtTarget(std::error_code& error);

    os::File file_;
    std::filesystem::path target_;
    std::filesystem::path temporary_; // empty while the file has no name
    bool unnamed_ = false;
    bool registered_ = false; // a temporary the signal handling knows of
    bool committed_ = false;
    std::string record_;
};

// The one way an output file of a site is written: `fill` writes its
// contents into the open temporary file and returns kOk or the failure
// (with its reason in `notes`).
// `how` names what is made, for the record the output carries (see
// MirrorRecord).
template <typename Fill>
[[nodiscard]] Status WriteWhole(const std::filesystem::path& target, const os::EntryStamp& stamp,
                                std::string_view how, FileNotes& notes, Fill&& fill)
{
    TemporaryOutput output;
    if (const Status opened = output.Open(target, notes.reason); opened != Status::kOk) {
        return opened;
    }
    output.Record(MirrorRecord(how, stamp));
    return output.Commit(fill(output.File()), stamp, notes.reason);
}

// What ConvertPage, CopyFile and CopyAsset record of their outputs, for
// --update to compare.
std::string PageMadeAs(const ConvertOptions& options);
inline constexpr std::string_view kMadeAsCopy = "copy";
inline constexpr std::string_view kMadeAsAsset = "asset";

// `source` converted into `target`, which gets the mode and time of `stamp`.
[[nodiscard]] Status ConvertPage(const std::filesystem::path& source, const std::filesystem::path& target,
                                 const os::EntryStamp& stamp, WorkerBuffers& buffers, const ConvertOptions& options,
                                 FileNotes& notes, engine::TranscodeStats* stats = nullptr);

// `source` copied unchanged into `target`, with the mode and time of `stamp`.
[[nodiscard]] Status CopyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                              const os::EntryStamp& stamp, WorkerBuffers& buffers, FileNotes& notes);

// The link `source` made again at `target`, pointing where it points, with
// its time; what it points to is never opened.
[[nodiscard]] Status CopyLink(const std::filesystem::path& source, const std::filesystem::path& target,
                              const os::EntryStamp& stamp, FileNotes& notes);

} // namespace zererod::conversion
