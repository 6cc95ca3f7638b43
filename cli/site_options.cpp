/*
 * Records the folder-tree options one at a time, then checks them as a set. Both steps return a
 * usage error as text, or an empty string for success. Conflicts wait for CheckSiteOptions because
 * options may come in any order: -r can follow --update.
 */
#include "cli/site_options.h"

#include <charconv>

namespace zererod::cli {

bool IsSiteOption(const std::string& option)
{
    // Options with a value are listed only in SiteOptionTakesValue, so one added there is
    // recognised here too.
    return option == "-r" || option == "--recursive" || option == "--pages-only" || option == "--update" ||
           option == "--progress" || option == "--no-progress" || SiteOptionTakesValue(option);
}

bool SiteOptionTakesValue(const std::string& option)
{
    return option == "--include" || option == "--exclude" || option == "-j" || option == "--jobs";
}

std::string ApplySiteOption(const std::string& option, const std::string& value, SiteOptions& site)
{
    if (option == "-r" || option == "--recursive") {
        site.recursive = true;
    } else if (option == "--pages-only") {
        site.pages_only = true;
    } else if (option == "--update") {
        site.update = true;
    } else if (option == "--progress") {
        site.progress = SiteOptions::Progress::kOn;
    } else if (option == "--no-progress") {
        site.progress = SiteOptions::Progress::kOff;
    } else if (option == "--include" || option == "--exclude") {
        if (value.empty()) {
            return "option '" + option + "' needs a pattern";
        }
        (option == "--include" ? site.include : site.exclude).push_back(value);
    } else if (option == "-j" || option == "--jobs") {
        unsigned jobs = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
        // from_chars takes no sign or leading space and stops at the first non-digit, so "8x"
        // leaves end short of the text and is refused; an overflow sets error. Zero is refused
        // since in SiteOptions it means one worker per processor.
        if (error != std::errc() || end != value.data() + value.size() || jobs == 0 || jobs > kMostJobs) {
            return "option '" + option + "' needs a number of workers from 1 to " + std::to_string(kMostJobs);
        }
        site.jobs = jobs;
    }
    return {};
}

std::string CheckSiteOptions(const SiteOptions& site, bool in_place, bool out_dir, bool output)
{
    if (!site.recursive) {
        // --jobs is for single files too: two or more let a large file use a second thread.
        if (!site.include.empty() || !site.exclude.empty() || site.pages_only || site.update ||
            site.progress != SiteOptions::Progress::kAuto) {
            return "--include, --exclude, --pages-only, --update and --progress need -r";
        }
        return {};
    }
    // `output` is refused with -r even when in_place or out_dir is set.
    if (output || (!in_place && !out_dir)) {
        return "-r needs --out-dir DIR or --in-place";
    }
    if (in_place && site.update) {
        return "--update needs --out-dir";
    }
    return {};
}

} // namespace zererod::cli
