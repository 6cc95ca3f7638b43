#include "cli/report.h"

namespace zererod::cli {

namespace {

std::string Counted(std::uint64_t count, const char* one, const char* many)
{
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
            line += (i == 0 ? " " : ", ") + std::to_string(at.line) + ":" + std::to_string(at.column);
        }
        line += stats.unconverted > stats.first_unconverted.size() ? ", ...)" : ")";
    }
    if (stats.invalid != 0) {
        line += ", " + Counted(stats.invalid, "byte", "bytes") + " not UTF-8";
    }
    return line;
}

} // namespace zererod::cli
