#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "conversion/os_file.h"
#include "conversion/status.h"

namespace zererod::conversion {

// The input file read as text: every carriage return removed wherever it
// stands, nothing read from the first 0x1A on (unless told otherwise), and a UTF-8 byte-order mark at
// the very start dropped (it would come out as three Thai letters).
class TextInputFile {
public:
    // kCannotOpenInput when the file is missing, unreadable or a folder.
    [[nodiscard]] static Status Open(const std::filesystem::path& path, std::unique_ptr<TextInputFile>& file);
    static std::unique_ptr<TextInputFile> StandardInput();

    // Fills `buffer` (at least kMinimumRead bytes) with the next text bytes;
    // `got` is 0 only at the end of the input. kCannotReadInput on a read
    // error, or when the file shrank under the reader.
    [[nodiscard]] Status Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got);

    static constexpr std::size_t kMinimumRead = 4;

    // Whether the first 0x1A ends the text (the default). A browser shows
    // what follows it, so web pages are read to their real end.
    void StopAtEndOfText(bool stop) { stop_at_end_of_text_ = stop; }

    // The name it was opened by; empty for standard input.
    const std::filesystem::path& Path() const { return path_; }
    std::optional<os::FileIdentity> Identity() const { return file_.Identity(); }

private:
    TextInputFile(os::File file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}

    // Reads raw bytes, then cuts them to text; false on a read error.
    bool ReadRaw(std::uint8_t* buffer, std::size_t capacity, std::size_t& got);

    os::File file_;
    std::filesystem::path path_;
    std::uint64_t raw_bytes_read_ = 0;
    bool at_start_ = true;
    bool ended_ = false;
    bool stop_at_end_of_text_ = true;
};

} // namespace zererod::conversion
