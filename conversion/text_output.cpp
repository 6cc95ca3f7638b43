#include "conversion/text_output.h"

#include <cstring>

namespace zererod::conversion {

namespace {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// So that short inputs fill these buffers too.
constexpr std::size_t kBufferSize = 64;
constexpr std::size_t kStagingSize = 128;
#else
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kStagingSize = 128 * 1024;
#endif

} // namespace

TextOutputFile::TextOutputFile(os::File file, std::filesystem::path path)
    : engine::ByteSink(kBufferSize),
      file_(std::move(file)),
      path_(std::move(path)),
      staging_(std::make_unique_for_overwrite<std::uint8_t[]>(kStagingSize))
{
}

TextOutputFile::~TextOutputFile() = default;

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
    std::uint8_t* const limit = staging_.get() + kStagingSize;
    while (from < end) {
        // Room for a whole run and its CR LF, or the staging buffer goes out first.
        if (limit - to < 2) {
            file_.WriteAll(staging_.get(), static_cast<std::size_t>(to - staging_.get()), error_);
            if (error_) {
                return;
            }
            to = staging_.get();
        }
        const auto room = static_cast<std::size_t>(limit - to) - 1;
        const std::size_t span = std::min(room, static_cast<std::size_t>(end - from));
        const auto* line_feed = static_cast<const std::uint8_t*>(std::memchr(from, '\n', span));
        const std::size_t run = line_feed != nullptr ? static_cast<std::size_t>(line_feed - from) : span;
        std::memcpy(to, from, run);
        to += run;
        from += run;
        if (line_feed != nullptr) {
            *to++ = '\r';
            *to++ = '\n';
            ++from;
        }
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
