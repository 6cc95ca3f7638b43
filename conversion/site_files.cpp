#include "conversion/site_files.h"

#include <string>

namespace zererod::conversion {

namespace {

constexpr std::uint32_t kSetUserId = 04000;
constexpr std::uint32_t kSetGroupId = 02000;

// The mode the copy may have: a setuid or setgid bit only stays where the new
// file belongs to the same owner or group as the source, so that running
// this as root never turns another user's setuid program into root's.
std::uint32_t SafeMode(const os::EntryStamp& source, const os::File& copy)
{
    std::uint32_t mode = source.mode;
    if ((mode & (kSetUserId | kSetGroupId)) == 0) {
        return mode;
    }
    const auto made = os::StampOf(copy);
    if (!made || made->owner != source.owner) {
        mode &= ~kSetUserId;
    }
    if (!made || made->group != source.group) {
        mode &= ~kSetGroupId;
    }
    return mode;
}

// A hidden name beside `target` for a link, or for a finished file on its
// way over an earlier one: short whatever the target's name (a long name
// with more added would pass the file system's limit), and one that a later
// run knows for ours (see os::RemoveLeftovers); taken names are tried again.
std::filesystem::path SideName(const std::filesystem::path& target)
{
    std::filesystem::path name = target;
    name.replace_filename(os::TemporaryName());
    return name;
}

} // namespace

std::string PageMadeAs(const ConvertOptions& options)
{
    return "page " + MadeAs(options);
}

WorkerBuffers::WorkerBuffers() : page_sink_(TextOutputFile::Unattached())
{
}

TemporaryOutput::~TemporaryOutput()
{
    if (committed_) {
        return;
    }
    std::error_code ignored;
    file_.Close(ignored);
    if (registered_) {
        os::RemoveTemporary(temporary_);
    } else if (!temporary_.empty()) {
        os::RemoveFile(temporary_);
    }
}

Status TemporaryOutput::Open(const std::filesystem::path& target, std::error_code& reason)
{
    target_ = target;
    file_ = os::CreateUnnamedIn(target.parent_path(), reason);
    unnamed_ = !reason;
    if (!unnamed_) {
        file_ = os::File::CreateTemporaryBeside(target, false, temporary_, reason);
        if (reason) {
            temporary_.clear();
            return Status::kCannotOpenOutput;
        }
        registered_ = true;
    }
    return Status::kOk;
}

void TemporaryOutput::NameAtTarget(std::error_code& error)
{
    os::NameUnnamed(file_, target_, error);
    if (error != std::errc::file_exists) {
        return;
    }
    // An earlier output is there: a name of our own first, then one rename
    // replaces it, so that it is never missing.
    os::LockWhileWritten(file_);
    do {
        temporary_ = SideName(target_);
        os::NameUnnamed(file_, temporary_, error);
    } while (error == std::errc::file_exists);
    if (error) {
        temporary_.clear();
        return;
    }
    os::Rename(temporary_, target_, error);
}

Status TemporaryOutput::Commit(Status written, const os::EntryStamp& stamp, std::error_code& reason)
{
    if (written != Status::kOk) {
        return written; // the destructor removes what was written
    }
    os::EntryStamp kept = stamp;
    kept.mode = SafeMode(stamp, file_);
    std::error_code error;
    os::SetStamp(file_, kept, error);
    if (!error && !record_.empty()) {
        // Where the file system keeps no such attribute there is no record,
        // and --update then makes the output again: never a failure.
        std::error_code unkept;
        os::SetExtendedAttribute(file_, kRecordAttribute, record_, unkept);
    }
    if (!error && unnamed_) {
        NameAtTarget(error);
    }
    if (!error) {
        file_.Close(error);
    }
    if (!error && !unnamed_) {
        os::RenameTemporary(temporary_, target_, error);
    }
    if (error) {
        reason = error;
        return Status::kCannotWriteOutput;
    }
    committed_ = true;
    return Status::kOk;
}

Status ConvertPage(const std::filesystem::path& source, const std::filesystem::path& target,
                   const os::EntryStamp& stamp, WorkerBuffers& buffers, const ConvertOptions& options,
                   FileNotes& notes, engine::TranscodeStats* stats)
{
    os::File opened = os::OpenSeenFile(source, stamp, notes.reason);
    if (notes.reason) {
        return Status::kCannotOpenInput;
    }
    const std::unique_ptr<TextInputFile> input = TextInputFile::Adopt(std::move(opened), source);
    const Status status = WriteWhole(target, stamp, PageMadeAs(options), notes, [&](os::File& file) {
        // The sink writes through a borrowed handle: closing the file and
        // giving it its name stay with the temporary output.
        TextOutputFile& sink = buffers.PageSink();
        sink.Reopen(file.Borrowed());
        const Status converted =
            sink.Finish(ConvertText(*input, sink, buffers.Chunks(), stats, options, &notes.convert));
        if (converted == Status::kCannotReadInput) {
            notes.reason = input->Error();
        } else if (converted != Status::kOk) {
            notes.reason = sink.Error();
        }
        return converted;
    });
    notes.early_end = input->EndedEarly();
    return status;
}

Status CopyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                const os::EntryStamp& stamp, WorkerBuffers& buffers, FileNotes& notes)
{
    os::File input = os::OpenSeenFile(source, stamp, notes.reason);
    if (notes.reason) {
        return Status::kCannotOpenInput;
    }
    return WriteWhole(target, stamp, kMadeAsCopy, notes, [&](os::File& file) {
        os::CopyContents(input, file, buffers.Chunks().Data(), buffers.Chunks().Size(), notes.reason);
        return notes.reason ? Status::kCannotWriteOutput : Status::kOk;
    });
}

Status CopyLink(const std::filesystem::path& source, const std::filesystem::path& target,
                const os::EntryStamp& stamp, FileNotes& notes)
{
    std::error_code& error = notes.reason;
    const std::string points_to = os::ReadLink(source, error);
    if (error) {
        return Status::kCannotReadInput;
    }
    // Made where it belongs when nothing is there, so that a run killed
    // meanwhile leaves nothing of ours behind; an earlier link that points
    // the same way only gets its time again; any other earlier output makes
    // way in one rename from a side name.
    os::MakeLink(points_to, target, error);
    if (!error) {
        os::SetStamp(target, stamp, error);
        return error ? Status::kCannotWriteOutput : Status::kOk;
    }
    if (error != std::errc::file_exists) {
        return Status::kCannotOpenOutput;
    }
    const auto earlier = os::StampOf(target, error);
    if (earlier && earlier->kind == os::EntryKind::kLink && os::ReadLink(target, error) == points_to && !error) {
        os::SetStamp(target, stamp, error);
        return error ? Status::kCannotWriteOutput : Status::kOk;
    }
    std::filesystem::path temporary;
    do {
        temporary = SideName(target);
        os::MakeLink(points_to, temporary, error);
    } while (error == std::errc::file_exists);
    if (error) {
        return Status::kCannotOpenOutput;
    }
    os::SetStamp(temporary, stamp, error);
    if (!error) {
        os::Rename(temporary, target, error);
    }
    if (error) {
        os::RemoveFile(temporary);
        return Status::kCannotWriteOutput;
    }
    return Status::kOk;
}

} // namespace zererod::conversion
