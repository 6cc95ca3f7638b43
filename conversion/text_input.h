#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "conversion/os_file.h"
#include "conversion/status.h"
#include "engine/transcoder.h"

namespace zererod::conversion {

// A Ctrl-Z (0x1A) that ended the input while more bytes followed it: the
// text after it is not converted, which the user should hear about.
struct EarlyEnd {
    engine::TextPosition at;          // of the 0x1A, counted as the report counts (no CR, no byte-order mark)
    std::uint64_t bytes_left_out = 0; // after it, to the end of the file
};

// The sentence that tells the user, the same in the window and on the
// command line.
std::string EarlyEndWarning(const EarlyEnd& early_end);

// The input file read as text: every carriage return removed wherever it
// stands, nothing read from the first 0x1A on (unless told otherwise), and a UTF-8 byte-order mark at
// the very start dropped (it would come out as three Thai letters).
class TextInputFile {
public:
    // kCannotOpenInput when the file is missing, unreadable or a folder, or
    // not a regular file unless `accept` takes any (see os::File::Accept);
    // `reason`, when given, says why.
    [[nodiscard]] static Status Open(const std::filesystem::path& path, std::unique_ptr<TextInputFile>& file,
                                     std::error_code* reason = nullptr,
                                     os::File::Accept accept = os::File::Accept::kRegularFile);
    static std::unique_ptr<TextInputFile> StandardInput();
    // A file the caller opened (and checked) itself; `path` for messages.
    static std::unique_ptr<TextInputFile> Adopt(os::File file, const std::filesystem::path& path);
    ~TextInputFile();

    // Fills `buffer` (room for at least a byte-order mark, 3 bytes) with the next text bytes;
    // `got` is 0 only at the end of the input. kCannotReadInput on a read
    // error, or when the file shrank under the reader (Error() says which).
    [[nodiscard]] Status Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got);
    // Read, except that where the file is mapped into memory and the next
    // text needs no change there (no carriage return, 0x1A or byte-order
    // mark), `data` points to it where it lies rather than to a copy in
    // `buffer`. Such bytes stay valid until the next read, and may only be
    // read inside ReadMapped.
    [[nodiscard]] Status ReadInPlace(std::uint8_t* buffer, std::size_t capacity, const std::uint8_t*& data,
                                     std::size_t& got);
    // Runs `use`, which reads bytes ReadInPlace handed over where they lie:
    // kCannotReadInput if the file was cut short under them meanwhile, and
    // `use` then stopped where it stood. `use` must hold no object with a
    // destructor while it reads them.
    template <class Use>
    [[nodiscard]] Status ReadMapped(Use&& use)
    {
        return Guarded(use) ? Status::kOk : Faulted();
    }

    // ReadMapped for a `use` that holds objects with destructors while it
    // reads: a cut makes the rest of the view read as zeros and `use` runs
    // to its end; kCannotReadInput then, and what `use` made of the bytes must
    // be thrown away (a TextOutputFile drops what it is handed meanwhile).
    template <class Use>
    [[nodiscard]] Status ReadMappedReadingZeros(Use&& use)
    {
        return Guarded(use, os::GuardMappedReadsReadingZeros) ? Status::kOk : Faulted();
    }

    // Runs `use` like ReadMapped, then `settle` whatever became of `use`:
    // what must happen before a failure lets go of the mapped bytes (another
    // thread that reads them is waited for). `settle` returns false when its
    // own reads of them failed, which then fails the same way.
    template <class Use, class Settle>
    [[nodiscard]] Status ReadMapped(Use&& use, Settle&& settle)
    {
        const bool used = Guarded(use);
        const bool settled = settle();
        return used && settled ? Status::kOk : Faulted();
    }
    // The mapped bytes from the next one on, at most `most`, in `available`,
    // without the look for carriage returns and 0x1A that ReadInPlace makes:
    // only where ReadInPlace could hand bytes where they lie; nullptr
    // otherwise. They may only be read inside ReadMapped, and stay valid
    // until the next read; SkipMapped then takes the first `size` of them.
    const std::uint8_t* PeekMapped(std::size_t most, std::size_t& available);
    void SkipMapped(std::size_t size) { raw_bytes_read_ += size; }
    // Where in the file the next read starts.
    std::uint64_t NextReadOffset() const { return start_offset_ + raw_bytes_read_; }
    // How many bytes of the file were read so far (from where it was opened).
    std::uint64_t BytesRead() const { return raw_bytes_read_; }
    // How much of the file as it was opened lies past what was read.
    std::uint64_t UnreadSize() const { return size_at_open_ > raw_bytes_read_ ? size_at_open_ - raw_bytes_read_ : 0; }

    // Whether the first 0x1A ends the text (the default). A browser shows
    // what follows it, so web pages are read to their real end.
    void StopAtEndOfText(bool stop) { stop_at_end_of_text_ = stop; }
    // Whether a carriage return is a line end as browsers read a page (CR LF
    // and a lone CR each become a line feed) rather than a byte to drop,
    // which would join the lines a lone CR separates.
    void CarriageReturnEndsLine(bool yes) { carriage_return_ends_line_ = yes; }
    // Whether Read returns the bytes exactly as the file holds them, so
    // that a page can be looked at before it is decided how to read it.
    void ReadVerbatim(bool yes) { verbatim_ = yes; }
    // Turns the bytes that verbatim reads returned so far (all of them,
    // in `data`) into the text that Read would have returned; returns its
    // size. Reading then goes on as text.
    std::size_t TextOfVerbatim(std::uint8_t* data, std::size_t size);

    // Whether a UTF-8 byte-order mark at the start was dropped.
    bool DroppedByteOrderMark() const { return dropped_byte_order_mark_; }
    // The name it was opened by; empty for standard input.
    const std::filesystem::path& Path() const { return path_; }
    std::optional<os::FileIdentity> Identity() const { return file_.Identity(); }
    const os::File& Handle() const { return file_; }
    // Why the last read failed.
    const std::error_code& Error() const { return error_; }
    // Set once the input has ended at a 0x1A with bytes after it.
    const std::optional<EarlyEnd>& EndedEarly() const { return early_end_; }

private:
    TextInputFile(os::File file, std::filesystem::path path);
    // Reads a large regular file with ReadAt, and maps it where that pays.
    void ReadAtWhereLarge();

    // Runs `step` under `guard` (how a read of a file cut short is caught).
    template <class Step>
    static bool Guarded(Step& step, bool (*guard)(void (*)(void*), void*) = os::GuardMappedReads)
    {
        return guard([](void* context) { (*static_cast<Step*>(context))(); }, &step);
    }
    // Says why reading the mapped file failed; reading goes on with reads.
    Status Faulted();
    // The mapped bytes from the next raw byte to the end of their window,
    // mapped when needed; nullptr once the file is read instead.
    const std::uint8_t* Window(std::size_t& available);

    // Reads raw bytes, then cuts them to text; false on a read error.
    bool ReadRaw(std::uint8_t* buffer, std::size_t capacity, std::size_t& got);
    // The input ended at the 0x1A at `offset` (from where reading started),
    // with `known_after` bytes already seen after it.
    void NoteEarlyEnd(std::uint64_t offset, std::uint64_t known_after);
    engine::TextPosition PositionOf(std::uint64_t offset);
    // Cuts the `size` raw bytes just read into `buffer` to text; returns
    // how many are left.
    std::size_t MakeText(std::uint8_t* buffer, std::size_t size);

    os::File file_;
    std::filesystem::path path_;
    std::uint64_t start_offset_ = 0; // where reading started in the file
    std::uint64_t size_at_open_ = 0;
    // A regular file with a size can be read again to locate a 0x1A; any
    // other input has its lines counted as it goes.
    bool rereadable_ = false;
    engine::TextPosition next_ = {1, 1}; // of the next text byte, when not rereadable
    std::uint64_t raw_bytes_read_ = 0;
    bool at_start_ = true;
    bool dropped_byte_order_mark_ = false;
    bool ended_ = false;
    std::error_code error_;
    std::optional<EarlyEnd> early_end_;
    bool stop_at_end_of_text_ = true;
    bool carriage_return_ends_line_ = false;
    bool after_carriage_return_ = false; // the last text byte was a CR turned into a line feed
    bool verbatim_ = false;
    // A large regular file is read with ReadAt, the file's position unused,
    // and from the first ReadInPlace on from a memory map, a window at a
    // time, up to the size it had when opened.
    bool mappable_ = false;
    bool mapped_ = false;
    bool read_at_ = false;
    os::MappedView window_;
    std::uint64_t window_offset_ = 0; // of window_'s first byte in the file
    bool leave_position_ = false; // a borrowed handle read with ReadAt: its position is moved on at the end
};

} // namespace zererod::conversion
