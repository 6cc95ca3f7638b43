#include "conversion/text_input.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "conversion/line_ends.h"
#include "conversion/problem.h"
#include "engine/copy_bytes.h"
#include "engine/find_last.h"
#include "engine/read_ahead.h"
#include "engine/utf8_check.h"

namespace zererod::conversion {

namespace {

constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
constexpr std::uint8_t kEndOfText = 0x1A;

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Every file mapped, in windows of two pages, and short stretches handed
// over where they lie: short inputs cross every seam.
constexpr std::uint64_t kMapFrom = 1;
constexpr std::uint64_t kWindow = 8192;
constexpr std::size_t kLeastInPlace = 8;
constexpr std::size_t kMostInPlace = 700;
#else
// Mapping a file costs more than reading it below this size.
constexpr std::uint64_t kMapFrom = 1 << 20;
// Mapped pages count as the process's memory: only this much is mapped at a time.
constexpr std::uint64_t kWindow = 4 << 20;
// A stretch without a carriage return shorter than this is not worth
// handing over on its own: the next chunk is copied and cleaned instead.
constexpr std::size_t kLeastInPlace = 16 * 1024;
// As much as the converter takes while the same bytes stay in the cache;
// it asks for the next span's bytes while it converts this one.
constexpr std::size_t kMostInPlace = engine::kReadAhead;
#endif

// Moves `position` past `size` bytes of text; columns count characters, and
// carriage returns do not count, as they never reach the converter.
void Advance(engine::TextPosition& position, const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* const end = data + size;
    const std::uint64_t line_feeds = CountLineFeeds(data, size);
    const std::uint8_t* tail = data;
    if (line_feeds != 0) {
        position.line += line_feeds;
        position.column = 1;
        tail = engine::FindLast(data, size, '\n') + 1;
    }
    position.column += engine::CountCharacterStarts(tail, static_cast<std::size_t>(end - tail)) -
                       static_cast<std::uint64_t>(std::count(tail, end, '\r'));
}

} // namespace

std::string EarlyEndWarning(const EarlyEnd& early_end)
{
    const std::uint64_t count = early_end.bytes_left_out;
    return "a Ctrl-Z byte (0x1A) at " + std::to_string(early_end.at.line) + ":" + std::to_string(early_end.at.column) +
           " ends the text; " + std::to_string(count) + (count == 1 ? " byte after it was" : " bytes after it were") +
           " left out";
}

TextInputFile::TextInputFile(os::File file, std::filesystem::path path)
    : file_(std::move(file)), path_(std::move(path)), start_offset_(file_.Offset())
{
    const auto identity = file_.Identity();
    size_at_open_ = identity ? identity->size : 0;
    rereadable_ = identity && identity->regular && identity->size > 0;
}

Status TextInputFile::Open(const std::filesystem::path& path, std::unique_ptr<TextInputFile>& file,
                           std::error_code* reason, os::File::Accept accept)
{
    std::error_code error;
    os::File handle = os::File::OpenForReading(path, error, accept);
    if (error) {
        if (reason != nullptr) {
            *reason = error;
        }
        return Status::kCannotOpenInput;
    }
    file.reset(new TextInputFile(std::move(handle), path));
    file->ReadAtWhereLarge();
    return Status::kOk;
}

std::unique_ptr<TextInputFile> TextInputFile::Adopt(os::File file, const std::filesystem::path& path)
{
    std::unique_ptr<TextInputFile> input(new TextInputFile(std::move(file), path));
    input->ReadAtWhereLarge();
    return input;
}

std::unique_ptr<TextInputFile> TextInputFile::StandardInput()
{
    std::unique_ptr<TextInputFile> file(new TextInputFile(os::File::StandardInput(), {}));
    // A shell's `< file` gives a regular file, which is read as one opened
    // by name, from where the shell left it; its position is then put
    // where reads would have left it, for whatever reads it next.
    file->ReadAtWhereLarge();
    file->leave_position_ = file->read_at_;
    return file;
}

TextInputFile::~TextInputFile()
{
    if (leave_position_) {
        static_cast<void>(file_.SetOffset(start_offset_ + raw_bytes_read_));
    }
}

void TextInputFile::ReadAtWhereLarge()
{
    mappable_ = read_at_ = rereadable_ && size_at_open_ >= start_offset_ + kMapFrom;
}

const std::uint8_t* TextInputFile::Window(std::size_t& available)
{
    const std::uint64_t at = start_offset_ + raw_bytes_read_;
    if (at - window_offset_ < window_.Size()) {
        available = static_cast<std::size_t>(window_offset_ + window_.Size() - at);
        return window_.Data() + (at - window_offset_);
    }
    window_.Release(); // before the next one is mapped: one window at a time
    if (at < size_at_open_) {
        const std::uint64_t end = std::min(size_at_open_, at - at % kWindow + kWindow);
        // A file already shorter than that is read instead, which finds its end.
        const auto identity = file_.Identity();
        if (identity && identity->size >= end && file_.Map(at, static_cast<std::size_t>(end - at), window_)) {
            window_offset_ = at;
            available = window_.Size();
            return window_.Data();
        }
    }
    mapped_ = false;
    return nullptr;
}

Status TextInputFile::Faulted()
{
    const auto identity = file_.Identity();
    const bool shorter = identity && identity->size < window_offset_ + window_.Size();
    error_ = shorter ? MakeError(Problem::kInputShrank) : std::make_error_code(std::errc::io_error);
    window_.Release();
    mapped_ = false;
    return Status::kCannotReadInput;
}

Status TextInputFile::ReadInPlace(std::uint8_t* buffer, std::size_t capacity, const std::uint8_t*& data,
                                  std::size_t& got)
{
    data = buffer;
    // Mapped only for a reader that takes bytes where they lie: copying them
    // out of a map costs more than reading them.
    if (mappable_) {
        mappable_ = false;
        mapped_ = true;
    }
    // The start (a byte-order mark) and what follows a carriage return turned
    // into a line feed need the cleaning Read does.
    if (mapped_ && !at_start_ && !verbatim_ && !after_carriage_return_ && !ended_) {
        std::size_t available = 0;
        if (const std::uint8_t* const from = Window(available)) {
            const std::size_t span = std::min(available, kMostInPlace);
            const std::uint8_t* hit = nullptr;
            auto find = [&] { hit = FindCarriageReturnOrEndOfText(from, span); };
            if (!Guarded(find)) {
                return Faulted();
            }
            const std::size_t clean = hit == nullptr ? span : static_cast<std::size_t>(hit - from);
            if (hit == nullptr || clean >= kLeastInPlace) {
                raw_bytes_read_ += clean;
                data = from;
                got = clean;
                return Status::kOk;
            }
        }
    }
    return Read(buffer, capacity, got);
}

const std::uint8_t* TextInputFile::PeekMapped(std::size_t most, std::size_t& available)
{
    available = 0;
    if (!mapped_ || at_start_ || verbatim_ || after_carriage_return_ || ended_) {
        return nullptr;
    }
    const std::uint8_t* const from = Window(available);
    available = std::min(available, most);
    return from;
}

bool TextInputFile::ReadRaw(std::uint8_t* buffer, std::size_t capacity, std::size_t& got)
{
    if (mapped_) {
        std::size_t available = 0;
        if (const std::uint8_t* const from = Window(available)) {
            got = std::min(capacity, available);
            auto copy = [&] { engine::CopyBytes(buffer, from, got); };
            if (!Guarded(copy)) {
                static_cast<void>(Faulted());
                return false;
            }
            raw_bytes_read_ += got;
            return true;
        }
    }
    auto read = [&](std::uint8_t* to, std::size_t room) {
        const std::uint64_t offset = start_offset_ + raw_bytes_read_ + static_cast<std::uint64_t>(to - buffer);
        return read_at_ ? file_.ReadAt(to, room, offset, error_) : file_.Read(to, room, error_);
    };
    got = read(buffer, capacity);
    if (error_) {
        return false;
    }
    // A byte-order mark may arrive over several short reads from a pipe.
    while (at_start_ && got > 0 && got < sizeof kByteOrderMark &&
           std::memcmp(buffer, kByteOrderMark, got) == 0) {
        const std::size_t more = read(buffer + got, capacity - got);
        if (error_) {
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
            // what was read, it was cut while being converted. A file that
            // says it is empty and still gives text (as /proc files do) is
            // not one that shrank.
            const auto identity = file_.Identity();
            if (identity && identity->regular && identity->size < start_offset_ + raw_bytes_read_ &&
                !(size_at_open_ == 0 && identity->size == 0)) {
                error_ = MakeError(Problem::kInputShrank);
                return Status::kCannotReadInput;
            }
            break;
        }
        got = verbatim_ ? size : MakeText(buffer, size);
    }
    return Status::kOk;
}

std::size_t TextInputFile::TextOfVerbatim(std::uint8_t* data, std::size_t size)
{
    verbatim_ = false;
    return MakeText(data, size);
}

std::size_t TextInputFile::MakeText(std::uint8_t* buffer, std::size_t size)
{
    const std::uint64_t chunk_start = raw_bytes_read_ - size;
    std::size_t skipped = 0;
    if (at_start_) {
        at_start_ = false;
        if (size >= sizeof kByteOrderMark && std::memcmp(buffer, kByteOrderMark, sizeof kByteOrderMark) == 0) {
            size -= sizeof kByteOrderMark;
            std::memmove(buffer, buffer + sizeof kByteOrderMark, size);
            skipped = sizeof kByteOrderMark;
            dropped_byte_order_mark_ = true;
        }
    }
    std::optional<std::uint64_t> end_offset;
    std::uint64_t after_end = 0;
    // Most text holds neither a carriage return nor 0x1A: one pass tells.
    const std::uint8_t* hit = FindCarriageReturnOrEndOfText(buffer, size);
    if (hit != nullptr) {
        const auto from_hit = static_cast<std::size_t>(hit - buffer);
        const void* end = stop_at_end_of_text_ ? std::memchr(hit, kEndOfText, size - from_hit) : nullptr;
        if (end != nullptr) {
            const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - buffer);
            end_offset = chunk_start + skipped + at;
            after_end = size - at - 1;
            size = at;
            ended_ = true;
        }
    }
    if (carriage_return_ends_line_) {
        if (hit != nullptr || after_carriage_return_) {
            size = NormalizeCarriageReturns(buffer, size, after_carriage_return_);
        }
    } else if (hit != nullptr) {
        size = RemoveCarriageReturns(buffer, size);
    }
    if (!rereadable_) {
        Advance(next_, buffer, size);
    }
    if (end_offset) {
        NoteEarlyEnd(*end_offset, after_end);
    }
    return size;
}

void TextInputFile::NoteEarlyEnd(std::uint64_t offset, std::uint64_t known_after)
{
    std::uint64_t after = known_after;
    const auto identity = file_.Identity();
    if (identity && identity->regular && identity->size > 0) {
        const std::uint64_t end = start_offset_ + offset + 1;
        after = std::max(after, identity->size > end ? identity->size - end : 0);
    } else {
        // Only reading on tells how much a pipe still holds.
        std::vector<std::uint8_t> scratch(64 * 1024);
        std::error_code ignored; // what could be read is counted; the text itself is complete
        while (const std::size_t more = file_.Read(scratch.data(), scratch.size(), ignored)) {
            after += more;
        }
    }
    if (after != 0) {
        early_end_ = EarlyEnd{PositionOf(offset), after};
    }
}

engine::TextPosition TextInputFile::PositionOf(std::uint64_t offset)
{
    if (!rereadable_) {
        return next_;
    }
    engine::TextPosition position{1, 1};
    std::vector<std::uint8_t> scratch(256 * 1024);
    std::uint64_t at = dropped_byte_order_mark_ ? sizeof kByteOrderMark : 0;
    while (at < offset) {
        std::error_code error;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), offset - at));
        const std::size_t got = file_.ReadAt(scratch.data(), want, start_offset_ + at, error);
        if (error || got == 0) {
            break; // the file changed under us: the place is as near as it can be told
        }
        Advance(position, scratch.data(), got);
        at += got;
    }
    return position;
}

} // namespace zererod::conversion
