// zererod-convert: the converter for scripts and whole sites. Same engine,
// same file rules and same messages as the window.

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/error_output.h"
#include "cli/file_name.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/out_dir_plan.h"
#include "cli/report.h"
#include "cli/site_job.h"
#include "conversion/convert.h"
#include "conversion/os_file.h"
#include "conversion/os_tree.h"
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

zererod::conversion::ConvertOptions ConversionOptions(const Options& options)
{
    zererod::conversion::ConvertOptions converting;
    converting.mode = options.web ? zererod::engine::ConversionMode::kWeb : zererod::engine::ConversionMode::kClassic;
    converting.strict = options.strict;
    converting.forms_in_page_encoding = options.forms_in_page_encoding;
    converting.second_thread = options.site.jobs >= 2;
    return converting;
}

std::string ReportLine(const zererod::engine::TranscodeStats& stats, bool web)
{
    return web ? zererod::cli::FormatWebReport(stats) : zererod::cli::FormatReport(stats);
}

// What the user should know beyond success or failure.
void Tell(const std::string& where, const zererod::conversion::ConvertNotes& notes, bool report)
{
    using zererod::cli::FormatPosition;
    if (notes.utf8_declaration) {
        zererod::cli::Say(where, FormatPosition(*notes.utf8_declaration) +
                                     ": warning: the converted page still declares UTF-8, so browsers will not "
                                     "show its Thai text; convert it with --web");
    }
    if (notes.copied_unchanged && !report) {
        zererod::cli::Say(where, zererod::cli::CopiedUnchangedNote(notes.thai_code));
    }
}

// A strict web conversion that met a character it could not keep.
void ComplainNotKept(const std::string& where, const zererod::conversion::ConvertNotes& notes)
{
    std::string message;
    if (notes.not_kept) {
        message = zererod::cli::FormatPosition(notes.not_kept->at) + ": ";
    }
    message += zererod::conversion::MessageText(Status::kCharacterNotKept);
    std::string reason;
    if (notes.not_kept) {
        reason = zererod::cli::FormatCodePoint(notes.not_kept->code_point);
    }
    Complain(where, message, reason);
}

// Converts one input into one output, either of which may be a standard
// stream; says what failed, naming the file it concerns, and why.
bool ConvertOne(const std::string& input_name, const std::string& output_name, const Options& options)
{
    const bool report = options.report;
    using namespace zererod::conversion;
    const bool from_stdin = input_name == zererod::cli::kStandardStreamName;
    const bool to_stdout = output_name == zererod::cli::kStandardStreamName;
    const std::string input_label = from_stdin ? kStandardInputName : input_name;
    const std::string output_label = to_stdout ? kStandardOutputName : output_name;

    std::unique_ptr<TextInputFile> input;
    std::error_code reason;
    if (from_stdin) {
        input = TextInputFile::StandardInput();
    } else if (const Status opened = TextInputFile::Open(zererod::cli::PathOf(input_name), input, &reason, os::File::Accept::kAnyFile); opened != Status::kOk) {
        Complain(input_label, opened, reason);
        return false;
    }
    std::unique_ptr<TextOutputFile> output;
    const Status created = to_stdout ? TextOutputFile::StandardOutput(*input, output)
                                     : TextOutputFile::Create(zererod::cli::PathOf(output_name), *input, output, &reason);
    if (created != Status::kOk) {
        Complain(output_label, created, reason);
        return false;
    }
    zererod::engine::TranscodeStats stats;
    ConvertNotes notes;
    const Status converted =
        ConvertText(*input, *output, report ? &stats : nullptr, ConversionOptions(options), &notes);
    const Status finished = output->Finish(converted);
    WarnIfEndedEarly(input_label, input->EndedEarly());
    if (finished == Status::kCharacterNotKept) {
        ComplainNotKept(input_label, notes);
        return false;
    }
    if (finished == Status::kCannotReadInput) {
        Complain(input_label, finished, input->Error());
        return false;
    }
    if (finished != Status::kOk) {
        Complain(output_label, finished, output->Error());
        return false;
    }
    Tell(input_label, notes, report);
    if (report) {
        zererod::cli::Say(input_label, ReportLine(stats, options.web));
    }
    return true;
}

bool ConvertInPlace(const std::string& name, const Options& options)
{
    using namespace zererod::conversion;
    zererod::engine::TranscodeStats stats;
    InPlaceNotes notes;
    InPlaceOptions in_place;
    in_place.convert = ConversionOptions(options);
    in_place.accept_early_end = options.stop_at_ctrl_z;
    in_place.allow_invalid_utf8 = options.allow_invalid_utf8;
    const Status status = ConvertInPlace(zererod::cli::PathOf(name), options.report ? &stats : nullptr, in_place, &notes);
    WarnIfEndedEarly(name, notes.early_end);
    if (status == Status::kAlreadyConverted) {
        zererod::cli::Say(name, zererod::cli::AlreadyConvertedNote(notes.already_converted));
        return true;
    }
    if (status == Status::kNotUtf8) {
        Complain(name, zererod::cli::NotUtf8Refusal(notes.not_utf8), std::string());
        return false;
    }
    if (status == Status::kCharacterNotKept) {
        ComplainNotKept(name, notes.convert);
        return false;
    }
    if (status != Status::kOk) {
        if (notes.reason == MakeError(Problem::kEndedEarly)) {
            Complain(name, MessageText(status), notes.reason.message() + "; --stop-at-ctrl-z accepts that");
        } else {
            Complain(name, status, notes.reason);
        }
        return false;
    }
    Tell(name, notes.convert, options.report);
    if (options.report) {
        zererod::cli::Say(name, ReportLine(stats, options.web));
    }
    return true;
}

// Each FILE in place, each file once however often and by whatever names
// (another spelling, a link, a bind mount) it is given: converting is not
// undone by converting again. Every name is looked up before anything is
// converted, since a conversion gives the file a new identity. A name that
// leads nowhere is left to the conversion to report.
bool ConvertEachInPlace(const Options& options)
{
    // Which name each file was first given by, by device and inode.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> first_named;
    std::vector<std::optional<std::size_t>> same_as(options.files.size());
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        if (const auto identity = zererod::conversion::os::IdentityOf(zererod::cli::PathOf(options.files[i]))) {
            const auto [at, first] = first_named.try_emplace({identity->device, identity->inode}, i);
            if (!first) {
                same_as[i] = at->second;
            }
        }
    }
    // What an earlier run killed halfway left beside these files goes first
    // (only temporaries no running converter holds, see RemoveLeftovers).
    std::set<std::filesystem::path> folders;
    for (const std::string& file : options.files) {
        std::error_code error;
        const auto real = std::filesystem::weakly_canonical(zererod::cli::PathOf(file), error);
        if (!error && folders.insert(real.parent_path()).second) {
            zererod::conversion::os::RemoveLeftovers(zererod::conversion::os::OpenFolder(real.parent_path(), error));
        }
    }
    bool all_converted = true;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        if (same_as[i]) {
            zererod::cli::Say(options.files[i],
                              "skipped: the same file as " + zererod::cli::QuotedName(options.files[*same_as[i]]));
            continue;
        }
        all_converted = ConvertInPlace(options.files[i], options) && all_converted;
    }
    return all_converted;
}

// Each FILE into the folder under its own name. The batch is settled first:
// an output that is another input, or that an earlier input goes to, is
// refused before anything is written; the other files are still converted.
bool ConvertIntoFolder(const Options& options)
{
    using zererod::cli::PlannedFile;
    // Checked once: a missing folder would fail every file the same way.
    std::error_code reason;
    const auto folder = std::filesystem::status(zererod::cli::PathOf(options.out_dir), reason);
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
            all_converted = ConvertOne(file.input, file.output, options) && all_converted;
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
        all_converted = ConvertOne(options.input, options.output, options);
        break;
    case Options::Mode::kOutDir:
        all_converted = ConvertIntoFolder(options);
        break;
    case Options::Mode::kTree:
        return zererod::cli::RunSite(options);
    case Options::Mode::kInPlace:
        all_converted = ConvertEachInPlace(options);
        break;
    }
    // A warning or report that could not be written is a failure too: the
    // caller was owed it.
    return all_converted && std::cerr ? kExitOk : kExitFailed;
}

int Main(const std::vector<std::string>& arguments)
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
    const zererod::cli::ParsedArguments parsed = zererod::cli::ParseArguments(arguments);
    if (!parsed.error.empty()) {
        const std::string program = zererod::cli::kProgramName;
        zererod::cli::WriteError(program + ": " + parsed.error + "\n" + "Try '" + program +
                                 " --help' for more information.\n");
        return kExitUsage;
    }
    try {
        return Run(parsed.options);
    } catch (const std::exception& error) {
        // Out of memory or a library failure: say so rather than abort.
        zererod::cli::WriteError(std::string(zererod::cli::kProgramName) + ": " + error.what() + "\n");
        return kExitFailed;
    }
}

} // namespace

#ifdef _WIN32
// The arguments as UTF-16, the only form in which Windows hands over every
// name; each is kept as UTF-8 (see cli/file_name.h).
int wmain(int argc, wchar_t** argv)
{
    // Help and version text with plain line feeds, as on every other system.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        try {
            arguments.push_back(zererod::cli::NameOf(std::filesystem::path(argv[i])));
        } catch (const std::exception&) {
            // Half of a UTF-16 pair: no file could be named by it in UTF-8.
            zererod::cli::WriteError(std::string(zererod::cli::kProgramName) + ": argument " + std::to_string(i) +
                                     " is not valid Unicode\n");
            return kExitUsage;
        }
    }
    return Main(arguments);
}
#else
int main(int argc, char** argv)
{
    return Main(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
