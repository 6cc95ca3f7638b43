#pragma once

#include <filesystem>

#include "conversion/status.h"
#include "conversion/text_input.h"
#include "conversion/text_output.h"
#include "engine/transcoder.h"

namespace zererod::conversion {

// Converts everything `input` still holds into `output` in chunks, holding no
// more than one chunk however long the file or a line is. Does not finish the
// output: the caller decides whether it is kept.
[[nodiscard]] Status ConvertText(TextInputFile& input, TextOutputFile& output,
                                 engine::TranscodeStats* stats = nullptr);

// Converts the file at `path` into itself: the result is written to a new file
// in the same folder and renamed over the original only once it is complete
// and on disk, with the original's permissions. On any failure the original
// is left as it was. A symbolic link is followed, so the link stays a link.
[[nodiscard]] Status ConvertInPlace(const std::filesystem::path& path, engine::TranscodeStats* stats = nullptr);

} // namespace zererod::conversion
