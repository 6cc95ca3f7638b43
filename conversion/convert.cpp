#include "conversion/convert.h"

#include <cstring>
#include <memory>

#include "conversion/problem.h"

namespace zererod::conversion {

namespace {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds read in small chunks, so that short inputs already cross the
// seams between reads, and a run costs no large allocation.
constexpr std::size_t kChunk = 256;
#else
constexpr std::size_t kChunk = 256 * 1024;
#endif

} // namespace

// Left uninitialised: every byte is read in before it is used, and clearing
// it would cost each file of a batch a fresh 256 KiB.
ChunkBuffer::ChunkBuffer() : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(engine::kMaxLookahead + kChunk))
{
}

std::size_t ChunkBuffer::Size() const
{
    return engine::kMaxLookahead + kChunk;
}

Status ConvertText(TextInputFile& input, TextOutputFile& output, engine::TranscodeStats* stats)
{
    ChunkBuffer buffer;
    return ConvertText(input, output, buffer, stats);
}

Status ConvertText(TextInputFile& input, TextOutputFile& output, ChunkBuffer& chunks, engine::TranscodeStats* stats)
{
    // What the converter leaves unconsumed at a chunk's end (at most its
    // lookahead) moves to the front and the next read lands behind it.
    std::uint8_t* const buffer = chunks.Data();
    std::size_t pending = 0;
    while (true) {
        std::size_t got = 0;
        const Status read = input.Read(buffer + pending, kChunk, got);
        if (read != Status::kOk) {
            return read;
        }
        const bool final = got == 0;
        const std::size_t size = pending + got;
        const std::size_t used = engine::ConvertBytes(buffer, size, final, output, stats);
        pending = size - used;
        std::memmove(buffer, buffer + used, pending);
        if (output.Failed()) {
            return Status::kCannotWriteOutput;
        }
        if (final) {
            return Status::kOk;
        }
    }
}

Status ConvertInPlace(const std::filesystem::path& path, engine::TranscodeStats* stats, const InPlaceOptions& options,
                      InPlaceNotes* notes)
{
    InPlaceNotes unused;
    InPlaceNotes& noted = notes != nullptr ? *notes : unused;
    const std::filesystem::path target = std::filesystem::canonical(path, noted.reason);
    if (noted.reason) {
        return Status::kCannotOpenInput;
    }
    std::unique_ptr<TextInputFile> input;
    if (const Status opened = TextInputFile::Open(target, input, &noted.reason); opened != Status::kOk) {
        return opened;
    }
    const auto identity = input->Identity();
    const auto attributes = os::AttributesOf(input->Handle());
    if (!identity || !identity->regular || !attributes) {
        noted.reason = MakeError(Problem::kNotARegularFile); // only a regular file can be replaced
        return Status::kCannotOpenInput;
    }
    std::unique_ptr<TextOutputFile> output;
    if (TextOutputFile::Replace(target, *attributes, output, &noted.reason) != Status::kOk) {
        return Status::kCannotReplaceFile;
    }
    Status status = ConvertText(*input, *output, stats);
    noted.early_end = input->EndedEarly();
    if (status == Status::kOk && noted.early_end && !options.accept_early_end) {
        status = Status::kCannotReplaceFile;
        noted.reason = MakeError(Problem::kEndedEarly);
    }
    status = output->Finish(status);
    if (status == Status::kCannotReadInput) {
        noted.reason = input->Error();
    } else if (status == Status::kCannotWriteOutput) {
        noted.reason = output->Error();
        status = Status::kCannotReplaceFile;
    }
    return status;
}

} // namespace zererod::conversion
