#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "conversion/convert.h"
#include "conversion/status.h"
#include "conversion/text_input.h"
#include "conversion/text_output.h"
#include "engine/transcoder.h"

namespace zererod::conversion {

// The open and convert commands' state, held by whoever drives them (the main
// window holds one): an input is opened, then converted once; converting
// again needs a new open.
struct ConversionState {
    std::unique_ptr<TextInputFile> InFile;
    std::unique_ptr<TextOutputFile> OutFile;
    int InputOpened = 0;
    // Set by a conversion whose input a Ctrl-Z (0x1A) ended with text after
    // it: the window tells the user what was left out.
    std::optional<EarlyEnd> InputEndedEarly;
    // What the last conversion noticed beyond success or failure (a page
    // still declaring UTF-8, a page copied unchanged): the window tells the
    // user, as the command line does.
    ConvertNotes Notes;

    // Opens `path` as the input, replacing any input opened before.
    // kCannotOpenInput leaves no input open.
    [[nodiscard]] Status OpenInput(const std::filesystem::path& path);

    // Converts the open input into `path`. kPleaseOpenInput without an input;
    // kSameFile or kCannotOpenOutput leave the input open and nothing
    // written. Otherwise the conversion runs to its end or its first failure
    // (after which a file of that name is left as it was, see
    // TextOutputFile::Create), both files are closed and the input counts as
    // used.
    // `progress` is told how far the conversion got and may stop it
    // (kStopped, nothing written).
    [[nodiscard]] Status ConvertTo(const std::filesystem::path& path, engine::TranscodeStats* stats = nullptr,
                                   const ConvertOptions& options = {}, const ConvertProgress& progress = {});
    // Whether `path` names the open input, by any spelling or link: the one
    // file ConvertTo refuses as its output (kSameFile).
    [[nodiscard]] bool IsInput(const std::filesystem::path& path) const;
};

} // namespace zererod::conversion
