#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "conversion/os_file.h"
#include "conversion/replacement.h"
#include "conversion/status.h"
#include "conversion/text_input.h"
#include "conversion/write_behind.h"
#include "engine/byte_sink.h"

namespace zererod::conversion {

// The output file written as text: each line feed goes out as CR LF, nothing
// is added at the end. The first failed write is kept and everything after it
// dropped, so the converter runs on without checking each byte and the
// caller asks Failed() between chunks.
class TextOutputFile final : public engine::ByteSink {
public:
    // Opens `path` for writing. Never touches the input: kSameFile when
    // `path` names it by any spelling or link. A regular file, or a name
    // where nothing exists yet, is written as a Replacement: the file under
    // that name stays as it was until Finish puts the complete text there,
    // keeping the old file's owner, mode and attributes, or giving a new
    // file the permissions a plain create would. A device or pipe is
    // written directly. kCannotOpenOutput when the file may not be written
    // or its folder takes no new file; `reason`, when given, says why.
    [[nodiscard]] static Status Create(const std::filesystem::path& path, const TextInputFile& input,
                                       std::unique_ptr<TextOutputFile>& file, std::error_code* reason = nullptr);
    // Whether `path` names `input` by any spelling or link, which Create
    // refuses (kSameFile).
    [[nodiscard]] static bool NamesInput(const std::filesystem::path& path, const TextInputFile& input);
    // A Replacement of the regular file at `target`, which keeps `keep`
    // (the attributes of that file); for converting a file into itself.
    [[nodiscard]] static Status Replace(const std::filesystem::path& target, const os::FileAttributes& keep,
                                        std::unique_ptr<TextOutputFile>& file, std::error_code* reason = nullptr);
    // Standard output; kSameFile when it is the input file itself (`>>`).
    // A standard output not open for writing (closed when the program
    // started) fails like a write would: kCannotWriteOutput in the end.
    [[nodiscard]] static Status StandardOutput(const TextInputFile& input, std::unique_ptr<TextOutputFile>& file);

    ~TextOutputFile() override;

    // A sink with no file yet, for Reopen: one per worker of a batch.
    static std::unique_ptr<TextOutputFile> Unattached();
    // Starts over on `file`, written directly, once the last file is
    // finished (Finish leaves nothing buffered), keeping the buffers: a
    // batch of files then costs no fresh memory per file.
    void Reopen(os::File file);

    bool Failed() const { return static_cast<bool>(error_) || (writer_ && writer_->Failed()); }
    // Whether bytes go out exactly as given, line feeds included, for a page
    // that is copied rather than converted.
    void WriteVerbatim(bool yes) { verbatim_ = yes; }
    // Whether the writer already wrote each line feed as CR LF (the classic
    // converter does, as it converts), so that bytes go out as given.
    void LineFeedsWritten(bool yes) { line_feeds_written_ = yes; }
    // Why writing failed.
    const std::error_code& Error() const { return error_; }
    // Whether a thread of its own writes the file once it grows past a buffer.
    bool WritesBehind() const { return write_behind_; }

    // Writes the first `size` bytes of `block` after everything appended so
    // far, as they are when the writer writes line feeds as CR LF itself.
    // The file may keep `block` and give back another one at least as large,
    // so that a block made elsewhere goes out without being copied.
    void WriteBlock(std::vector<std::uint8_t>& block, std::size_t size);

    // A replacement leaves a record on the file it puts in place that it was
    // made as `how` says (see conversion_record.h); nothing for other outputs.
    void LeaveRecord(std::string how);

    // Flushes and closes; a replacement then takes its target's name.
    // kCannotWriteOutput if any write, the flush, the close or the rename
    // failed, or `conversion` when that already failed; a replacement's
    // target is then left as it was.
    [[nodiscard]] Status Finish(Status conversion);

protected:
    void Drain(const std::uint8_t* data, std::size_t size) override;

private:
    TextOutputFile(os::File file, std::unique_ptr<Replacement> replacement);

    // Writes `size` bytes of `buffer`, which the file may keep in exchange
    // for another buffer at least as large.
    void Send(std::vector<std::uint8_t>& buffer, std::size_t size);
    // Starts the writer thread where it is worth one.
    void StartWriter();

    os::File file_;
    std::unique_ptr<Replacement> replacement_; // none: written directly
    std::vector<std::uint8_t> staging_;        // line feeds made CR LF; made when first needed
    std::vector<std::uint8_t> handover_;       // the sink's next buffer while the last one is written
    std::error_code error_;
    bool verbatim_ = false;
    bool line_feeds_written_ = false;
    // A file (not a device or pipe) written by a conversion of its own: worth
    // a writer thread once more than one buffer goes out.
    bool write_behind_ = false;
    bool finishing_ = false;
    std::unique_ptr<WriteBehind> writer_; // destroyed before file_, which it writes
};

} // namespace zererod::conversion
