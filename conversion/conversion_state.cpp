/*
 * Carries one input from opening to a single conversion: OpenInput sets InFile and InputOpened,
 * and ConvertTo clears both once it has run, so another ConvertTo returns kPleaseOpenInput until
 * the next open.
 */
#include "conversion/conversion_state.h"

#include "conversion/convert.h"

namespace zererod::conversion {

Status ConversionState::OpenInput(const std::filesystem::path& path)
{
    InFile.reset();
    InputOpened = 0;
    const Status status = TextInputFile::Open(path, InFile);
    if (status == Status::kOk) {
        InputOpened = 1;
    }
    return status;
}

Status ConversionState::ConvertTo(const std::filesystem::path& path, engine::TranscodeStats* stats,
                                  const ConvertOptions& options, const ConvertProgress& progress)
{
    // Cleared before the checks, so that a refused call does not leave the previous conversion's
    // notes standing.
    InputEndedEarly.reset();
    Notes = {};
    if (InputOpened == 0 || !InFile) {
        return Status::kPleaseOpenInput;
    }
    if (const Status opened = TextOutputFile::Create(path, *InFile, OutFile); opened != Status::kOk) {
        return opened;
    }
    const Status converted = ConvertText(*InFile, *OutFile, stats, options, &Notes, progress);
    // Has to be read before InFile is reset below.
    InputEndedEarly = InFile->EndedEarly();
    const Status finished = OutFile->Finish(converted);
    InputOpened = 0;
    OutFile.reset();
    InFile.reset();
    return finished;
}

bool ConversionState::IsInput(const std::filesystem::path& path) const
{
    return InputOpened != 0 && InFile && TextOutputFile::NamesInput(path, *InFile);
}

} // namespace zererod::conversion
