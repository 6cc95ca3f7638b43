#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "conversion/os_tree.h"
#include "conversion/status.h"
#include "conversion/text_input.h"
#include "conversion/text_output.h"
#include "engine/converter.h"
#include "engine/transcoder.h"

namespace zererod::conversion {

// The room ConvertText reads into, made once by whoever converts file after
// file (each worker of a site run) instead of once per file.
class ChunkBuffer {
public:
    ChunkBuffer();
    // Size() bytes, from the start of a page.
    std::uint8_t* Data() { return data_; }
    std::size_t Size() const;
    // Size() bytes too, from where the bytes at `offset` of a file sit in a
    // page of the buffer as they sit in a page of the file. The kernel copies
    // a read slowly on some processors (AMD's Zen 3: six times slower) when
    // the destination lies 1 to 31 bytes past the source, counted within a
    // page, as the leftovers of the chunk before often put it.
    std::uint8_t* Placed(std::uint64_t offset) { return data_ + offset % kPage; }

private:
    static constexpr std::size_t kPage = 4096;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint8_t* data_ = nullptr;
};

struct ConvertOptions {
    engine::ConversionMode mode = engine::ConversionMode::kClassic;
    // Web mode: a character that can only be written as a stand-in fails
    // the conversion (kCharacterNotKept) instead.
    bool strict = false;
    // Classic mode: a large file read from a memory map may be converted on
    // a second thread as well, stretch by stretch. Asked for, not assumed:
    // it takes a processor the caller may want for something else, and the
    // workers of a batch already convert files side by side.
    bool second_thread = false;
    // Web mode: forms that name no encoding submit in Windows-874, as the
    // converted page is, instead of being given accept-charset="utf-8".
    bool forms_in_page_encoding = false;
};

// Told, before each chunk is read (never per byte), how many bytes of the
// input were read so far; called on the converting thread. Returning false
// stops the conversion, which then ends with kStopped as a failure would:
// the caller's Finish leaves no output and a file of that name as it was.
using ConvertProgress = std::function<bool(std::uint64_t read)>;

// What a conversion noticed that its caller should tell the user.
struct ConvertNotes {
    // Classic mode: the first `<meta>` that still declares UTF-8 in the
    // output (the one declaration the classic rules drop is not counted).
    std::optional<engine::TextPosition> utf8_declaration;
    // Strict web mode: the first character that could not be kept.
    std::optional<engine::CharacterPosition> not_kept;
    // Web mode: the page already declared Windows-874 and was copied as it is.
    bool copied_unchanged = false;
    // ... and that because its bytes are Thai code, not UTF-8 (it may
    // declare nothing, or not where browsers honour it).
    bool thai_code = false;
    // Classic mode: how many bytes of the text the second thread converted.
    std::uint64_t converted_alongside = 0;
};

// Converts everything `input` still holds into `output` in chunks, holding no
// more than one chunk however long the file or a line is. Does not finish the
// output: the caller decides whether it is kept. Positions in `stats` and
// `notes` count columns in characters (UTF-8 sequences), as editors do.
[[nodiscard]] Status ConvertText(TextInputFile& input, TextOutputFile& output,
                                 engine::TranscodeStats* stats = nullptr, const ConvertOptions& options = {},
                                 ConvertNotes* notes = nullptr, const ConvertProgress& progress = {});
// The same through the caller's buffer.
[[nodiscard]] Status ConvertText(TextInputFile& input, TextOutputFile& output, ChunkBuffer& buffer,
                                 engine::TranscodeStats* stats = nullptr, const ConvertOptions& options = {},
                                 ConvertNotes* notes = nullptr, const ConvertProgress& progress = {});

// How a conversion with `options` makes its output, in a record of it:
// "classic", "web" or "web strict".
std::string MadeAs(const ConvertOptions& options);

struct InPlaceOptions {
    ConvertOptions convert;
    // Replace a file even when a Ctrl-Z (0x1A) ends its text with bytes
    // after it, which are then gone for good.
    bool accept_early_end = false;
    // Convert a file that is not valid UTF-8 (see ConvertInPlace) all the same.
    bool allow_invalid_utf8 = false;
    // The file as a walk of its folder saw it: then `path` is taken as it
    // stands (a link in its last name is not followed) and must still lead
    // to that very file.
    std::optional<os::EntryStamp> seen = std::nullopt;
};

// What became of a conversion in place besides its status.
struct InPlaceNotes {
    ConvertNotes convert;
    std::error_code reason;             // why it failed, when it did
    std::optional<EarlyEnd> early_end;  // a 0x1A cut the text short
    // kNotUtf8: where the text is first not UTF-8, counted as the report
    // counts (no carriage return, no byte-order mark).
    std::optional<engine::TextPosition> not_utf8;
    // kAlreadyConverted: how the file was made, as its record says
    // ("classic", "web", "web strict").
    std::string already_converted;
};

// Converts the file at `path` into itself: the result is written to a new file
// in the same folder and renamed over the original only once it is complete
// and on disk, with the original's owner, group, permissions, ACLs and other
// extended attributes as far as the system allows. On any failure the
// original is left as it was: kCannotOpenInput or kCannotReadInput for the
// input, kCannotReplaceFile for anything else, including a 0x1A that would
// lose text (unless accepted). A symbolic link is followed, so the link stays
// a link.
//
// Converting is not undone by converting again, so a file is converted in
// place only once: the file made carries a record of that (see
// conversion_record.h), and a file whose record still matches it is left
// alone (kAlreadyConverted, not a failure). Where no record can be kept, or
// the file was changed since, a file whose text is not valid UTF-8 (a
// converted page almost never is) is left alone too (kNotUtf8, with where),
// unless `allow_invalid_utf8`. The web mode's copy of a page that already
// declares Windows-874 is not checked: it leaves the page as it is anyway.
[[nodiscard]] Status ConvertInPlace(const std::filesystem::path& path, engine::TranscodeStats* stats = nullptr,
                                    const InPlaceOptions& options = {}, InPlaceNotes* notes = nullptr);

} // namespace zererod::conversion
