#pragma once

#include <string>
#include <vector>

#include "cli/site_options.h"

namespace zererod::cli {

inline constexpr const char* kProgramName = "zererod-convert";
inline constexpr const char* kStandardStreamName = "-";

struct Options {
    enum class Mode {
        kConvert, // INPUT to OUTPUT, either of them possibly a standard stream
        kOutDir,  // each FILE into DIR under its own name
        kInPlace, // each FILE replaced by its conversion
        kTree,    // -r: the tree SRC into DIR, or each tree (or FILE) in place
        kHelp,
        kVersion,
    };
    Mode mode = Mode::kConvert;
    std::vector<std::string> files;
    std::string input = kStandardStreamName;
    std::string output = kStandardStreamName;
    std::string out_dir;
    bool report = false;
    bool stop_at_ctrl_z = false; // with --in-place: replace a file even when a 0x1A cuts its text short
    bool allow_invalid_utf8 = false; // with --in-place: convert a file that is not UTF-8 (converted already?)
    bool web = false;    // convert for browsers (the web mode)
    bool strict = false; // web mode: a character that cannot be kept fails the file
    bool forms_in_page_encoding = false; // web mode: forms submit in Windows-874, not UTF-8
    SiteOptions site;
};

struct ParsedArguments {
    Options options;
    std::string error; // non-empty: a usage error, to be followed by the --help hint
};

ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

std::string HelpText();

} // namespace zererod::cli
