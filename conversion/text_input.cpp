#include "conversion/text_input.h"

#include <cstring>

#include "conversion/line_ends.h"

namespace zererod::conversion {

namespace {

constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
constexpr std::uint8_t kEndOfText = 0x1A;

} // namespace

Status TextInputFile::Open(const std::filesystem::path& path, std::unique_ptr<TextInputFile>& file)
{
    std::error_code error;
    os::File handle = os::File::OpenForReading(path, error);
    if (error) {
        return Status::kCannotOpenInput;
    }
    file.reset(new TextInputFile(std::move(handle), path));
    return Status::kOk;
}

std::unique_ptr<TextInputFile> TextInputFile::StandardInput()
{
    return std::unique_ptr<TextInputFile>(new TextInputFile(os::File::StandardInput(), {}));
}

bool TextInputFile::ReadRaw(std::uint8_t* buffer, std::size_t capacity, std::size_t& got)
{
    std::error_code error;
    got = file_.Read(buffer, capacity, error);
    if (error) {
        return false;
    }
    // A byte-order mark may arrive over several short reads from a pipe.
    while (at_start_ && got > 0 && got < sizeof kByteOrderMark &&
           std::memcmp(buffer, kByteOrderMark, got) == 0) {
        const std::size_t more = file_.Read(buffer + got, capacity - got, error);
        if (error) {
            return false;
        }
        if (more == 0) {
            break;
        }
        got += more;
    }
    raw_bytes_read_ += got;
    return true;
}

Status TextInputFile::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got)
{
    got = 0;
    while (!ended_ && got == 0) {
        std::size_t size = 0;
        if (!ReadRaw(buffer, capacity, size)) {
            return Status::kCannotReadInput;
        }
        if (size == 0) {
            ended_ = true;
            // Reading stops at the end the file has now; if it is shorter than
            // what was read, it was cut while being converted.
            const auto identity = file_.Identity();
            if (identity && identity->regular && identity->size < raw_bytes_read_) {
                return Status::kCannotReadInput;
            }
            break;
        }
        if (at_start_) {
            at_start_ = false;
            if (size >= sizeof kByteOrderMark && std::memcmp(buffer, kByteOrderMark, sizeof kByteOrderMark) == 0) {
                size -= sizeof kByteOrderMark;
                std::memmove(buffer, buffer + sizeof kByteOrderMark, size);
            }
        }
        // Most text holds neither a carriage return nor 0x1A: one pass tells.
        if (const std::uint8_t* hit = FindCarriageReturnOrEndOfText(buffer, size)) {
            const auto from_hit = static_cast<std::size_t>(hit - buffer);
            const void* end = stop_at_end_of_text_ ? std::memchr(hit, kEndOfText, size - from_hit) : nullptr;
            if (end != nullptr) {
                size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - buffer);
                ended_ = true;
            }
            size = RemoveCarriageReturns(buffer, size);
        }
        got = size;
    }
    return Status::kOk;
}

} // namespace zererod::conversion
