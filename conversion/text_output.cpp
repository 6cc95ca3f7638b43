#include "conversion/text_output.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "conversion/line_ends.h"

namespace zererod::conversion {

namespace {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// So that short inputs fill these buffers too, and go through the writer
// thread's hands a buffer at a time.
constexpr std::size_t kBufferSize = 64;
constexpr std::size_t kWriteBehindSize = 256;
#else
// What the converter hands over at a time. Small enough to share the
// processor's cache with the input being read.
constexpr std::size_t kBufferSize = 128 * 1024;
// The buffers a writer thread takes: large, so that handing them over costs
// little beside writing them.
constexpr std::size_t kWriteBehindSize = 1 << 20;
#endif
// Room for a whole buffer with every byte a line feed.
constexpr std::size_t kStagingSize = 2 * kBufferSize + kLineEndSlack;
// Less than this left in the staging buffer is not worth a step of its own.
constexpr std::size_t kMinimumStep = 4096;

// The name a write through `path` would reach: a symbolic link is followed
// (even one that leads nowhere yet), so that the link stays a link and its
// target gets the text, as it would when writing through the link.
std::filesystem::path FinalName(const std::filesystem::path& path)
{
    std::filesystem::path name = path;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(name, error))) {
            break;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(name, error);
        if (error) {
            break;
        }
        name = next.is_absolute() ? next : name.parent_path() / next;
    }
    return name;
}

void Tell(std::error_code* reason, const std::error_code& error)
{
    if (reason != nullptr) {
        *reason = error;
    }
}

} // namespace

TextOutputFile::TextOutputFile(os::File file, std::unique_ptr<Replacement> replacement)
    : engine::ByteSink(kBufferSize),
      file_(std::move(file)),
      replacement_(std::move(replacement)),
      write_behind_(replacement_ != nullptr)
{
}

TextOutputFile::~TextOutputFile() = default;

std::unique_ptr<TextOutputFile> TextOutputFile::Unattached()
{
    return std::unique_ptr<TextOutputFile>(new TextOutputFile(os::File(), nullptr));
}

void TextOutputFile::Reopen(os::File file)
{
    file_ = std::move(file);
    replacement_.reset();
    error_.clear();
    verbatim_ = false; // as a new sink starts
    line_feeds_written_ = false;
    // The files of a batch are written by workers that run side by side
    // already: no writer thread each.
    writer_.reset();
    write_behind_ = false;
    finishing_ = false;
}

bool TextOutputFile::NamesInput(const std::filesystem::path& path, const TextInputFile& input)
{
    if (!input.Path().empty() && path == input.Path()) {
        return true;
    }
    const auto input_identity = input.Identity();
    const auto identity = os::IdentityOf(path);
    return identity && input_identity && input_identity->regular && identity->SameFileAs(*input_identity);
}

Status TextOutputFile::Create(const std::filesystem::path& path, const TextInputFile& input,
                              std::unique_ptr<TextOutputFile>& file, std::error_code* reason)
{
    if (NamesInput(path, input)) {
        return Status::kSameFile;
    }
    const auto input_identity = input.Identity();
    auto is_input = [&](const std::optional<os::FileIdentity>& identity) {
        return identity && input_identity && input_identity->regular && identity->SameFileAs(*input_identity);
    };
    std::error_code error;
    auto existing = os::IdentityOf(path);
    if (existing && !existing->regular) {
        os::File handle = os::File::OpenForWriting(path, error);
        if (error) {
            Tell(reason, error);
            return Status::kCannotOpenOutput;
        }
        existing = handle.Identity();
        if (!existing || !existing->regular) {
            file.reset(new TextOutputFile(std::move(handle), nullptr));
            return Status::kOk;
        }
        // A regular file took the name meanwhile: it is replaced like any other.
    }
    const std::filesystem::path target = FinalName(path);
    std::optional<os::FileAttributes> keep;
    if (existing) {
        // Asked of the file itself, not guessed from its mode: a file the
        // user may not write is not replaced either.
        os::File probe = os::File::OpenExistingForWriting(target, error);
        if (error) {
            Tell(reason, error);
            return Status::kCannotOpenOutput;
        }
        // Checked again on the open file: the name may have changed hands since.
        if (is_input(probe.Identity())) {
            return Status::kSameFile;
        }
        keep = os::AttributesOf(probe);
    }
    os::File handle;
    auto replacement = Replacement::Begin(target, std::move(keep), input_identity, handle, error);
    if (error) {
        Tell(reason, error);
        return Status::kCannotOpenOutput;
    }
    file.reset(new TextOutputFile(std::move(handle), std::move(replacement)));
    return Status::kOk;
}

Status TextOutputFile::Replace(const std::filesystem::path& target, const os::FileAttributes& keep,
                               std::unique_ptr<TextOutputFile>& file, std::error_code* reason)
{
    std::error_code error;
    os::File handle;
    auto replacement = Replacement::Begin(target, keep, std::nullopt, handle, error);
    if (error) {
        Tell(reason, error);
        return Status::kCannotOpenOutput;
    }
    file.reset(new TextOutputFile(std::move(handle), std::move(replacement)));
    return Status::kOk;
}

Status TextOutputFile::StandardOutput(const TextInputFile& input, std::unique_ptr<TextOutputFile>& file)
{
    os::File handle = os::File::StandardOutput();
    const auto output_identity = handle.Identity();
    const auto input_identity = input.Identity();
    if (output_identity && input_identity && output_identity->regular && input_identity->regular &&
        output_identity->SameFileAs(*input_identity)) {
        return Status::kSameFile;
    }
    const bool writable = handle.CanWrite();
    file.reset(new TextOutputFile(std::move(handle), nullptr));
    file->write_behind_ = output_identity && output_identity->regular;
    if (!writable) {
        // Reported when the conversion ends, even for an empty input: nothing
        // was written where the caller asked for it to go.
        file->error_ = std::make_error_code(std::errc::bad_file_descriptor);
    }
    return Status::kOk;
}

void TextOutputFile::Send(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    if (writer_) {
        writer_->Write(buffer, size);
    } else {
        file_.WriteAll(buffer.data(), size, error_);
    }
}

void TextOutputFile::StartWriter()
{
    // Started with the first full buffer, so a text that fits in one buffer
    // never costs a thread.
    if (write_behind_ && !finishing_ && !writer_) {
        try {
            writer_ = std::make_unique<WriteBehind>(file_);
            handover_.resize(kWriteBehindSize);
        } catch (const std::system_error&) {
            // No thread to be had (a limit on processes): the buffers go
            // out from this one, as to a device.
            writer_.reset();
            write_behind_ = false;
        }
    }
}

void TextOutputFile::WriteBlock(std::vector<std::uint8_t>& block, std::size_t size)
{
    if (!verbatim_ && !line_feeds_written_) {
        Append(block.data(), size); // its line feeds still need their CR
        return;
    }
    Flush();
    if (Failed() || size == 0) {
        return;
    }
    StartWriter();
    Send(block, size);
}

void TextOutputFile::Drain(const std::uint8_t* data, std::size_t size)
{
    // Made (in part) of the zeros a file cut short under its map reads as:
    // the conversion fails, and none of it may go out meanwhile.
    if (Failed() || os::MappedReadsCut()) {
        return;
    }
    StartWriter();
    // A buffer with no line feed in it (long runs of references, a page on
    // one line) goes out as it is, without the staging copy.
    if (verbatim_ || line_feeds_written_ || std::memchr(data, '\n', size) == nullptr) {
        if (writer_) {
            // The sink's buffer itself goes to the writer; the sink goes on in another.
            ExchangeBuffer(handover_);
            writer_->Write(handover_, size);
        } else {
            file_.WriteAll(data, size, error_);
        }
        return;
    }
    if (staging_.empty()) {
        staging_.resize(kStagingSize);
    }
    const std::uint8_t* from = data;
    const std::uint8_t* const end = data + size;
    std::uint8_t* to = staging_.data();
    while (from < end) {
        // Each byte may become two; when the staging buffer cannot take a
        // good share of what is left, it goes out first.
        auto room = static_cast<std::size_t>(staging_.data() + staging_.size() - kLineEndSlack - to) / 2;
        if (room < std::min(kMinimumStep, static_cast<std::size_t>(end - from))) {
            Send(staging_, static_cast<std::size_t>(to - staging_.data()));
            if (Failed()) {
                return;
            }
            to = staging_.data();
            room = (staging_.size() - kLineEndSlack) / 2;
        }
        const std::size_t step = std::min(room, static_cast<std::size_t>(end - from));
        to += ExpandLineFeeds(from, step, to);
        from += step;
    }
    Send(staging_, static_cast<std::size_t>(to - staging_.data()));
}

void TextOutputFile::LeaveRecord(std::string how)
{
    if (replacement_) {
        replacement_->LeaveRecord(std::move(how));
    }
}

Status TextOutputFile::Finish(Status conversion)
{
    finishing_ = true;
    Flush();
    if (writer_) {
        const std::error_code written = writer_->Wait();
        if (!error_) {
            error_ = written;
        }
        writer_.reset();
    }
    if (replacement_) {
        if (conversion == Status::kOk && !error_) {
            replacement_->Commit(file_, error_);
        } else {
            replacement_->Abandon(file_);
        }
    } else {
        std::error_code closing;
        file_.Close(closing);
        if (!error_) {
            error_ = closing;
        }
    }
    if (conversion != Status::kOk) {
        return conversion;
    }
    return error_ ? Status::kCannotWriteOutput : Status::kOk;
}

} // namespace zererod::conversion
