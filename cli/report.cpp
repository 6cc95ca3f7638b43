/*
 * Turns the counters and positions of a conversion into short English texts for the command line.
 * Both report functions build their line piece by piece: the fixed counts always, then the
 * positions and the count of invalid input only when there are any. A web page that was copied
 * unchanged gets a note instead of counts. Nothing here prints or keeps state, so the caller adds
 * the file name and writes the line.
 */
#include "cli/report.h"

#include <cstdio>

#include "conversion/status.h"

namespace zererod::cli {

namespace {

std::string Counted(std::uint64_t count, const char* one, const char* many)
{
    // Only exactly 1 takes the singular: 0 gives "0 characters".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::string FormatReport(const engine::TranscodeStats& stats)
{
    std::string line = "converted " + Counted(stats.characters, "character", "characters") + " and " +
                       Counted(stats.references, "reference", "references") + ", dropped " +
                       Counted(stats.declarations, "declaration", "declarations") + ", left " +
                       Counted(stats.unconverted, "UTF-8 sequence", "UTF-8 sequences") + " unconverted";
    if (!stats.first_unconverted.empty()) {
        line += " (at";
        for (std::size_t i = 0; i < stats.first_unconverted.size(); ++i) {
            const engine::TextPosition& at = stats.first_unconverted[i];
            // The first position follows "(at" after a space, later ones after a comma: " (at 3:7,
            // 5:1)".
            line += (i == 0 ? " " : ", ") + std::to_string(at.line) + ":" + std::to_string(at.column);
        }
        // The list may hold fewer positions than were counted: 12 counted with 10 listed ends in
        // ", ...)", while equal numbers just close the bracket.
        line += stats.unconverted > stats.first_unconverted.size() ? ", ...)" : ")";
    }
    if (stats.invalid != 0) {
        line += ", " + Counted(stats.invalid, "byte", "bytes") + " not UTF-8";
    }
    return line;
}

std::string FormatPosition(const engine::TextPosition& at)
{
    return std::to_string(at.line) + ":" + std::to_string(at.column);
}

std::string FormatCodePoint(std::uint32_t code_point)
{
    char text[16];
    // Four digits is a minimum, not a limit: 0xE01 gives U+0E01 and 0x1F600 gives U+1F600. Even
    // eight digits with the prefix and the terminator take 11 bytes of the 16.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
    return text;
}

std::string FormatWebReport(const engine::TranscodeStats& stats)
{
    // Tested first, since the note replaces the whole report: no counts or positions follow it.
    if (stats.copied_unchanged) {
        return CopiedUnchangedNote(stats.thai_code);
    }
    std::string line = "converted " + Counted(stats.characters, "character", "characters") + ", wrote " +
                       Counted(stats.references, "reference or escape", "references or escapes") + ", rewrote " +
                       Counted(stats.declarations, "declaration", "declarations") + ", inserted " +
                       Counted(stats.inserted_declarations, "declaration", "declarations") + ", " +
                       Counted(stats.not_kept, "character", "characters") + " not kept";
    if (!stats.first_not_kept.empty()) {
        line += " (at";
        for (std::size_t i = 0; i < stats.first_not_kept.size(); ++i) {
            const engine::CharacterPosition& at = stats.first_not_kept[i];
            // Each position is followed by its character, as in "3:7 U+1F600".
            line += (i == 0 ? " " : ", ") + FormatPosition(at.at) + " " + FormatCodePoint(at.code_point);
        }
        line += stats.not_kept > stats.first_not_kept.size() ? ", ...)" : ")";
    }
    if (stats.invalid != 0) {
        line += ", " + Counted(stats.invalid, "sequence", "sequences") + " not UTF-8 (shown as U+FFFD)";
    }
    return line;
}

std::string CopiedUnchangedNote(bool thai_code)
{
    return thai_code ? "copied unchanged: the page is in Thai code already, not UTF-8"
                     : "copied unchanged: the page already declares Windows-874";
}

std::string NotUtf8Refusal(const std::optional<engine::TextPosition>& at)
{
    std::string text;
    // Without a position the text starts directly with the message.
    if (at) {
        text = FormatPosition(*at) + ": ";
    }
    return text + std::string(conversion::MessageText(conversion::Status::kNotUtf8)) +
           " (it may be converted already; --allow-invalid-utf8 converts it anyway)";
}

std::string AlreadyConvertedNote(const std::string& how)
{
    return std::string(conversion::MessageText(conversion::Status::kAlreadyConverted)) + " (" + how + " mode)";
}

} // namespace zererod::cli
