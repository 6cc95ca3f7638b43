#include "conversion/text_output.h"

#include <algorithm>

#include "conversion/line_ends.h"

namespace zererod::conversion {

namespace {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// So that short inputs fill these buffers too.
constexpr std::size_t kBufferSize = 64;
#else
// What the converter hands over at a time. Small enough to share the
// processor's cache with the input being read.
constexpr std::size_t kBufferSize = 128 * 1024;
#endif
// Room for a whole buffer with every byte a line feed.
constexpr std::size_t kStagingSize = 2 * kBufferSize + kLineEndSlack;
// Less than this left in the staging buffer is not worth a step of its own.
constexpr std::size_t kMinimumStep = 4096;

} // namespace

TextOutputFile::TextOutputFile(os::File file, std::filesystem::path path)
    : engine::ByteSink(kBufferSize),
      file_(std::move(file)),
      path_(std::move(path)),
      staging_(std::make_unique_for_overwrite<std::uint8_t[]>(kStagingSize))
{
}

TextOutputFile::~TextOutputFile() = default;

void TextOutputFile::Reopen(os::File file, std::filesystem::path path)
{
    file_ = std::move(file);
    path_ = std::move(path);
    error_.clear();
}

Status TextOutputFile::Create(const std::filesystem::path& path, const TextInputFile& input,
                              std::unique_ptr<TextOutputFile>& file)
{
    if (!input.Path().empty() && path == input.Path()) {
        return Status::kSameFile;
    }
    const auto input_identity = input.Identity();
    auto is_input = [&](const std::optional<os::FileIdentity>& identity) {
        return identity && input_identity && input_identity->regular && identity->SameFileAs(*input_identity);
    };
    if (is_input(os::IdentityOf(path))) {
        return Status::kSameFile;
    }
    std::error_code error;
    os::File handle = os::File::OpenForWriting(path, error);
    if (error) {
        return Status::kCannotOpenOutput;
    }
    // Checked again on the open file: the name may have changed hands since.
    if (is_input(handle.Identity())) {
        return Status::kSameFile;
    }
    handle.Truncate(error);
    if (error) {
        return Status::kCannotOpenOutput;
    }
    file.reset(new TextOutputFile(std::move(handle), path));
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
    file.reset(new TextOutputFile(std::move(handle), {}));
    if (!writable) {
        // Reported when the conversion ends, even for an empty input: nothing
        // was written where the caller asked for it to go.
        file->error_ = std::make_error_code(std::errc::bad_file_descriptor);
    }
    return Status::kOk;
}

std::unique_ptr<TextOutputFile> TextOutputFile::Adopt(os::File file, std::filesystem::path path)
{
    return std::unique_ptr<TextOutputFile>(new TextOutputFile(std::move(file), std::move(path)));
}

void TextOutputFile::Drain(const std::uint8_t* data, std::size_t size)
{
    if (error_) {
        return;
    }
    const std::uint8_t* from = data;
    const std::uint8_t* const end = data + size;
    std::uint8_t* to = staging_.get();
    std::uint8_t* const limit = staging_.get() + kStagingSize - kLineEndSlack;
    while (from < end) {
        // Each byte may become two; when the staging buffer cannot take a
        // good share of what is left, it goes out first.
        auto room = static_cast<std::size_t>(limit - to) / 2;
        if (room < std::min(kMinimumStep, static_cast<std::size_t>(end - from))) {
            file_.WriteAll(staging_.get(), static_cast<std::size_t>(to - staging_.get()), error_);
            if (error_) {
                return;
            }
            to = staging_.get();
            room = static_cast<std::size_t>(limit - to) / 2;
        }
        const std::size_t step = std::min(room, static_cast<std::size_t>(end - from));
        to += ExpandLineFeeds(from, step, to);
        from += step;
    }
    file_.WriteAll(staging_.get(), static_cast<std::size_t>(to - staging_.get()), error_);
}

bool TextOutputFile::FlushAndSync(std::uint32_t mode)
{
    Flush();
    if (!error_) {
        file_.SetMode(mode, error_);
    }
    if (!error_) {
        file_.Sync(error_);
    }
    return !error_;
}

bool TextOutputFile::FlushAndClose()
{
    Flush();
    std::error_code closing;
    file_.Close(closing);
    if (!error_) {
        error_ = closing;
    }
    return !error_;
}

void TextOutputFile::RemoveIfRegular()
{
    if (path_.empty()) {
        return;
    }
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path_, error))) {
        std::filesystem::remove(path_, error);
    }
}

Status TextOutputFile::Finish(Status conversion)
{
    const bool written = FlushAndClose();
    if (conversion == Status::kOk && written) {
        return Status::kOk;
    }
    RemoveIfRegular();
    return conversion != Status::kOk ? conversion : Status::kCannotWriteOutput;
}

} // namespace zererod::conversion
