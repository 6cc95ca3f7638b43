// zererod-convert: the converter for scripts and whole sites. Same engine,
// same file rules and same messages as the window.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report.h"
#include "cli/site_job.h"
#include "conversion/convert.h"
#include "conversion/os_file.h"
#include "conversion/status.h"

namespace {

using zererod::cli::Options;
using zererod::conversion::Status;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kStandardInputName = "(standard input)";
constexpr const char* kStandardOutputName = "(standard output)";

void Complain(const std::string& where, Status status)
{
    std::cerr << zererod::cli::kProgramName << ": " << where << ": "
              << zererod::conversion::MessageText(status) << std::endl;
}

void Report(const std::string& where, const zererod::engine::TranscodeStats& stats)
{
    std::cerr << zererod::cli::kProgramName << ": " << where << ": " << zererod::cli::FormatReport(stats)
              << std::endl;
}

// Converts one input into one output, either of which may be a standard
// stream; says what failed, naming the file it concerns.
bool ConvertOne(const std::string& input_name, const std::string& output_name, bool report)
{
    using namespace zererod::conversion;
    const bool from_stdin = input_name == zererod::cli::kStandardStreamName;
    const bool to_stdout = output_name == zererod::cli::kStandardStreamName;
    const std::string input_label = from_stdin ? kStandardInputName : input_name;
    const std::string output_label = to_stdout ? kStandardOutputName : output_name;

    std::unique_ptr<TextInputFile> input;
    if (from_stdin) {
        input = TextInputFile::StandardInput();
    } else if (const Status opened = TextInputFile::Open(input_name, input); opened != Status::kOk) {
        Complain(input_label, opened);
        return false;
    }
    std::unique_ptr<TextOutputFile> output;
    const Status created = to_stdout ? TextOutputFile::StandardOutput(*input, output)
                                     : TextOutputFile::Create(output_name, *input, output);
    if (created != Status::kOk) {
        Complain(output_label, created);
        return false;
    }
    zererod::engine::TranscodeStats stats;
    const Status converted = ConvertText(*input, *output, report ? &stats : nullptr);
    const Status finished = output->Finish(converted);
    if (finished != Status::kOk) {
        Complain(finished == Status::kCannotReadInput ? input_label : output_label, finished);
        return false;
    }
    if (report) {
        Report(input_label, stats);
    }
    return true;
}

bool ConvertInPlace(const std::string& name, bool report)
{
    zererod::engine::TranscodeStats stats;
    const Status status = zererod::conversion::ConvertInPlace(name, report ? &stats : nullptr);
    if (status != Status::kOk) {
        Complain(name, status);
        return false;
    }
    if (report) {
        Report(name, stats);
    }
    return true;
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
        for (const std::string& file : options.files) {
            const std::filesystem::path target =
                std::filesystem::path(options.out_dir) / std::filesystem::path(file).filename();
            all_converted = ConvertOne(file, target.string(), options.report) && all_converted;
        }
        break;
    case Options::Mode::kTree:
        return zererod::cli::RunSite(options);
    case Options::Mode::kInPlace:
        for (const std::string& file : options.files) {
            all_converted = ConvertInPlace(file, options.report) && all_converted;
        }
        break;
    }
    return all_converted ? kExitOk : kExitFailed;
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
