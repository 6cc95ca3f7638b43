#pragma once

#include <string_view>

namespace zererod::conversion {

// The outcome of an open or convert step. Every failure has the program's
// own message; the window and the command line show the same words.
enum class Status {
    kOk,
    kCannotOpenInput,
    kPleaseOpenInput,
    kSameFile,
    kCannotOpenOutput,
    kCannotReadInput,
    kCannotWriteOutput,
    kCannotReplaceFile, // converting a file into itself
    kCharacterNotKept, // web pages, when asked to keep every character
    kNotUtf8,          // converting in place a file that is not UTF-8, which is likely converted already
    // Not a failure: converting in place a file that a conversion in place
    // made, and left a record on, already. Nothing was done.
    kAlreadyConverted,
    // The caller asked the conversion to stop (ConvertOptions::progress):
    // it ends as a failure does, with nothing written.
    kStopped,
};

// The message for a failure; empty for kOk.
constexpr std::string_view MessageText(Status status)
{
    switch (status) {
    case Status::kOk: return "";
    case Status::kCannotOpenInput: return "Can not open input file";
    case Status::kPleaseOpenInput: return "Please open input file";
    case Status::kSameFile: return "Can not save as the same file";
    case Status::kCannotOpenOutput: return "Can not open Output file";
    case Status::kCannotReadInput: return "Can not read input file";
    case Status::kCannotWriteOutput: return "Can not write Output file";
    case Status::kCannotReplaceFile: return "Can not replace file";
    case Status::kCharacterNotKept: return "Can not keep a character in Windows-874";
    case Status::kNotUtf8: return "Not converted: the page is not valid UTF-8";
    case Status::kAlreadyConverted: return "skipped: already converted";
    case Status::kStopped: return "Conversion stopped";
    }
    return "";
}

} // namespace zererod::conversion
