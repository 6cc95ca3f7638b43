#pragma once

#include <string>
#include <vector>

namespace zererod::cli {

// More workers than this only queue on the disk; each may hold a temporary
// file, which the signal handling has room for this many of.
inline constexpr unsigned kMostJobs = 64;

// How a whole folder tree is converted (-r).
struct SiteOptions {
    enum class Progress { kAuto, kOn, kOff };

    bool recursive = false;
    std::vector<std::string> include; // empty: the pages the window offers (*.htm, *.html, *.txt)
    std::vector<std::string> exclude;
    bool pages_only = false;
    bool update = false;
    unsigned jobs = 0; // 0: one per processor
    Progress progress = Progress::kAuto;
};

// Whether `option` (without any "=value") belongs to tree conversion, and
// whether it needs a value.
bool IsSiteOption(const std::string& option);
bool SiteOptionTakesValue(const std::string& option);

// Records `option`; a usage error, or empty.
std::string ApplySiteOption(const std::string& option, const std::string& value, SiteOptions& site);

// A usage error in how the tree options go together with the others; empty
// when they fit. `in_place` and `out_dir` say which of the two was chosen.
std::string CheckSiteOptions(const SiteOptions& site, bool in_place, bool out_dir, bool output);

} // namespace zererod::cli
