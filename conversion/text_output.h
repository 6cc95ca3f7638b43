#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "conversion/os_file.h"
#include "conversion/status.h"
#include "conversion/text_input.h"
#include "engine/byte_sink.h"

namespace zererod::conversion {

// The output file written as text: each line feed goes out as CR LF, nothing
// is added at the end. The first failed write is kept and everything after it
// dropped, so the converter runs on without checking each byte and the
// caller asks Failed() between chunks.
class TextOutputFile final : public engine::ByteSink {
public:
    // Opens `path` for writing, creating it or cutting it to length 0. Never
    // touches the input: kSameFile when `path` names it by any spelling or
    // link, kCannotOpenOutput when the file cannot be written.
    [[nodiscard]] static Status Create(const std::filesystem::path& path, const TextInputFile& input,
                                       std::unique_ptr<TextOutputFile>& file);
    // Standard output; kSameFile when it is the input file itself (`>>`).
    // A standard output not open for writing (closed when the program
    // started) fails like a write would: kCannotWriteOutput in the end.
    [[nodiscard]] static Status StandardOutput(const TextInputFile& input, std::unique_ptr<TextOutputFile>& file);
    // Takes over a file already opened for writing, such as a temporary one.
    static std::unique_ptr<TextOutputFile> Adopt(os::File file, std::filesystem::path path);

    ~TextOutputFile() override;

    // Starts over on another file once this one is finished (Finish or
    // FlushAndClose leave nothing buffered), keeping the buffers: a batch of files then costs no fresh memory per file.
    void Reopen(os::File file, std::filesystem::path path);

    bool Failed() const { return static_cast<bool>(error_); }

    // Flushes and closes. kCannotWriteOutput if any write, the flush or the
    // close failed, or if `conversion` already failed; a regular file left
    // incomplete is then removed. Returns `conversion` when that failed.
    [[nodiscard]] Status Finish(Status conversion);

    // Flushes and makes the contents durable, for a file about to replace
    // another; false when anything failed.
    [[nodiscard]] bool FlushAndSync(std::uint32_t mode);
    // Closes without removing; false when anything failed.
    [[nodiscard]] bool FlushAndClose();

    const std::filesystem::path& Path() const { return path_; }

protected:
    void Drain(const std::uint8_t* data, std::size_t size) override;

private:
    TextOutputFile(os::File file, std::filesystem::path path);
    void RemoveIfRegular();

    os::File file_;
    std::filesystem::path path_;
    std::unique_ptr<std::uint8_t[]> staging_; // kStagingSize bytes, written before read
    std::error_code error_;
};

} // namespace zererod::conversion
