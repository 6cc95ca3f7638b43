#include "conversion/site_files.h"

#include <atomic>
#include <string>

#include <unistd.h>

#include "conversion/text_input.h"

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

std::filesystem::path LinkTemporaryName(const std::filesystem::path& target)
{
    static std::atomic<std::uint64_t> counter{0};
    std::string hidden = ".";
    hidden.append(target.filename().string());
    hidden.append(".zererod-");
    hidden.append(std::to_string(::getpid()));
    hidden.push_back('-');
    hidden.append(std::to_string(counter.fetch_add(1)));
    std::filesystem::path name = target;
    name.replace_filename(hidden);
    return name;
}

} // namespace

WorkerBuffers::WorkerBuffers() : page_sink_(TextOutputFile::Adopt(os::File(), {}))
{
}

TemporaryOutput::~TemporaryOutput()
{
    if (!committed_) {
        std::error_code ignored;
        file_.Close(ignored);
        if (!temporary_.empty()) {
            os::RemoveFile(temporary_);
        }
    }
}

Status TemporaryOutput::Open(const std::filesystem::path& target)
{
    std::error_code error;
    target_ = target;
    file_ = os::CreateUnnamedIn(target.parent_path(), error);
    unnamed_ = !error;
    if (!unnamed_) {
        file_ = os::File::CreateTemporaryBeside(target, temporary_, error);
        if (error) {
            temporary_.clear();
            return Status::kCannotOpenOutput;
        }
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
    do {
        temporary_ = LinkTemporaryName(target_);
        os::NameUnnamed(file_, temporary_, error);
    } while (error == std::errc::file_exists);
    if (error) {
        temporary_.clear();
        return;
    }
    os::Rename(temporary_, target_, error);
}

Status TemporaryOutput::Commit(Status written, const os::EntryStamp& stamp)
{
    if (written != Status::kOk) {
        return written; // the destructor removes what was written
    }
    os::EntryStamp kept = stamp;
    kept.mode = SafeMode(stamp, file_);
    std::error_code error;
    os::SetStamp(file_, kept, error);
    if (!error && unnamed_) {
        NameAtTarget(error);
    }
    if (!error) {
        file_.Close(error);
    }
    if (!error && !unnamed_) {
        os::Rename(temporary_, target_, error);
    }
    if (error) {
        return Status::kCannotWriteOutput;
    }
    committed_ = true;
    return Status::kOk;
}

Status ConvertPage(const std::filesystem::path& source, const std::filesystem::path& target,
                   const os::EntryStamp& stamp, WorkerBuffers& buffers, engine::TranscodeStats* stats)
{
    std::unique_ptr<TextInputFile> input;
    if (const Status opened = TextInputFile::Open(source, input); opened != Status::kOk) {
        return opened;
    }
    return WriteWhole(target, stamp, [&](os::File& file) {
        // The sink writes through a borrowed handle and has no name: closing
        // and removing the file stay with the temporary output.
        TextOutputFile& sink = buffers.PageSink();
        sink.Reopen(file.Borrowed(), {});
        const Status converted = ConvertText(*input, sink, buffers.Chunks(), stats);
        return sink.Finish(converted);
    });
}

Status CopyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                const os::EntryStamp& stamp, WorkerBuffers& buffers)
{
    std::error_code error;
    os::File input = os::File::OpenForReading(source, error);
    if (error) {
        return Status::kCannotOpenInput;
    }
    return WriteWhole(target, stamp, [&](os::File& file) {
        std::error_code copying;
        os::CopyContents(input, file, buffers.Chunks().Data(), buffers.Chunks().Size(), copying);
        return copying ? Status::kCannotWriteOutput : Status::kOk;
    });
}

Status CopyLink(const std::filesystem::path& source, const std::filesystem::path& target,
                const os::EntryStamp& stamp)
{
    std::error_code error;
    const std::string points_to = os::ReadLink(source, error);
    if (error) {
        return Status::kCannotReadInput;
    }
    std::filesystem::path temporary;
    do {
        temporary = LinkTemporaryName(target);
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
