// zererod-convert: the converter for scripts and whole sites. Same engine,
// same file rules and same messages as the window.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/options.h"
#include "cli/out_dir_plan.h"
#include "cli/report.h"
#include "cli/site_job.h"
#include "conversion/convert.h"
#include "conversion/os_file.h"
#include "conversion/problem.h"
#include "conversion/status.h"

namespace {

using zererod::cli::Complain;
using zererod::cli::Options;
using zererod::conversion::Status;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kStandardInputName = "(standard input)";
constexpr const char* kStandardOutputName = "(standard output)";

void WarnIfEndedEarly(const std::string& where, const std::optional<zererod::conversion::EarlyEnd>& early_end)
{
    if (early_end) {
        zererod::cli::Warn(where, zererod::conversion::EarlyEndWarning(*early_end));
    }
}

// Converts one input into one output, either of which may be a standard
// stream; says what failed, naming the file it concerns, and why.
bool ConvertOne(const std::string& input_name, const std::string& output_name, bool report)
{
    using namespace zererod::conversion;
    const bool from_stdin = input_name == zererod::cli::kStandardStreamName;
    const bool to_stdout = output_name == zererod::cli::kStandardStreamName;
    const std::string input_label = from_stdin ? kStandardInputName : input_name;
    const std::string output_label = to_stdout ? kStandardOutputName : output_name;

    std::unique_ptr<TextInputFile> input;
    std::error_code reason;
    if (from_stdin) {
        input = TextInputFile::StandardInput();
    } else if (const Status opened = TextInputFile::Open(input_name, input, &reason); opened != Status::kOk) {
        Complain(input_label, opened, reason);
        return false;
    }
    std::unique_ptr<TextOutputFile> output;
    const Status created = to_stdout ? TextOutputFile::StandardOutput(*input, output)
                                     : TextOutputFile::Create(output_name, *input, output, &reason);
    if (created != Status::kOk) {
        Complain(output_label, created, reason);
        return false;
    }
    zererod::engine::TranscodeStats stats;
    const Status converted = ConvertText(*input, *output, report ? &stats : nullptr);
    const Status finished = output->Finish(converted);
    WarnIfEndedEarly(input_label, input->EndedEarly());
    if (finished == Status::kCannotReadInput) {
        Complain(input_label, finished, input->Error());
        return false;
    }
    if (finished != Status::kOk) {
        Complain(output_label, finished, output->Error());
        return false;
    }
    if (report) {
        zererod::cli::Say(input_label, zererod::cli::FormatReport(stats));
    }
    return true;
}

bool ConvertInPlace(const std::string& name, const Options& options)
{
    using namespace zererod::conversion;
    zererod::engine::TranscodeStats stats;
    InPlaceNotes notes;
    const Status status =
        ConvertInPlace(name, options.report ? &stats : nullptr, {.accept_early_end = options.stop_at_ctrl_z}, &notes);
    WarnIfEndedEarly(name, notes.early_end);
    if (status != Status::kOk) {
        if (notes.reason == MakeError(Problem::kEndedEarly)) {
            Complain(name, MessageText(status), notes.reason.message() + "; --stop-at-ctrl-z accepts that");
        } else {
            Complain(name, status, notes.reason);
        }
        return false;
    }
    if (options.report) {
        zererod::cli::Say(name, zererod::cli::FormatReport(stats));
    }
    return true;
}

// Each FILE into the folder under its own name. The batch is settled first:
// an output that is another input, or that an earlier input goes to, is
// refused before anything is written; the other files are still converted.
bool ConvertIntoFolder(const Options& options)
{
    using zererod::cli::PlannedFile;
    // Checked once: a missing folder would fail every file the same way.
    std::error_code reason;
    const auto folder = std::filesystem::status(options.out_dir, reason);
    if (!reason && !std::filesystem::is_directory(folder)) {
        reason = std::make_error_code(std::errc::not_a_directory);
    }
    if (reason) {
        Complain(options.out_dir, Status::kCannotOpenOutput, reason);
        return false;
    }
    bool all_converted = true;
    for (const PlannedFile& file : zererod::cli::PlanOutDir(options.out_dir, options.files)) {
        switch (file.refusal) {
        case PlannedFile::Refusal::kNone:
            all_converted = ConvertOne(file.input, file.output, options.report) && all_converted;
            continue;
        case PlannedFile::Refusal::kIsAnotherInput:
            Complain(file.output, Status::kSameFile, "it is the input " + zererod::cli::QuotedName(file.other));
            break;
        case PlannedFile::Refusal::kAlreadyClaimed:
            Complain(file.output, "Can not save two inputs as the same file",
                     "already the output of " + zererod::cli::QuotedName(file.other));
            break;
        }
        all_converted = false;
    }
    return all_converted;
}

int Run(const Options& options)
{
    bool all_converted = true;
    switch (options.mode) {
    case Options::Mode::kHelp:
        std::cout << zererod::cli::HelpText() << std::flush;
        return std::cout ? kExitOk : kExitFailed;
    case Options::Mode::kVersion:
        std::cout << zererod::cli::kProgramName << " " << ZRD_VERSION << std::endl;
        return std::cout ? kExitOk : kExitFailed;
    case Options::Mode::kConvert:
        all_converted = ConvertOne(options.input, options.output, options.report);
        break;
    case Options::Mode::kOutDir:
        all_converted = ConvertIntoFolder(options);
        break;
    case Options::Mode::kTree:
        return zererod::cli::RunSite(options);
    case Options::Mode::kInPlace:
        for (const std::string& file : options.files) {
            all_converted = ConvertInPlace(file, options) && all_converted;
        }
        break;
    }
    // A warning or report that could not be written is a failure too: the
    // caller was owed it.
    return all_converted && std::cerr ? kExitOk : kExitFailed;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: a file must never be given the number of a
    // closed standard stream and then receive what was meant for it.
    if (!zererod::conversion::os::ReserveStandardStreams()) {
        return kExitFailed;
    }
    // A closed pipe downstream is then a write failure we report, not a
    // silent death halfway through a file.
    zererod::conversion::os::IgnoreBrokenPipeSignal();
    zererod::conversion::os::IgnoreFileSizeLimitSignal();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const zererod::cli::ParsedArguments parsed = zererod::cli::ParseArguments(arguments);
    if (!parsed.error.empty()) {
        std::cerr << zererod::cli::kProgramName << ": " << parsed.error << "\n"
                  << "Try '" << zererod::cli::kProgramName << " --help' for more information." << std::endl;
        return kExitUsage;
    }
    try {
        return Run(parsed.options);
    } catch (const std::exception& error) {
        // Out of memory or a library failure: say so rather than abort.
        std::cerr << zererod::cli::kProgramName << ": " << error.what() << std::endl;
        return kExitFailed;
    }
}
