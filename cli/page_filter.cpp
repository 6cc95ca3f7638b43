/*
 * Tells pages from other files by glob patterns: a path is a page when it matches an include
 * pattern and no exclude pattern.
 */
#include "cli/page_filter.h"

#include <fnmatch.h>

namespace zererod::cli {

namespace {

bool Matches(const std::vector<std::string>& patterns, const std::string& path, const std::string& name)
{
    for (const std::string& pattern : patterns) {
        const std::string& subject = pattern.find('/') == std::string::npos ? name : path;
        // Paths are relative to the top: "/index.html" is the one there.
        const char* const glob = pattern.c_str() + (pattern.front() == '/' ? 1 : 0);
        if (::fnmatch(glob, subject.c_str(), FNM_CASEFOLD) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

PageFilter::PageFilter(std::vector<std::string> include, std::vector<std::string> exclude)
    : include_(std::move(include)), exclude_(std::move(exclude))
{
    // Tests the member, as the parameter has been moved from; an exclude list given alone narrows
    // these defaults.
    if (include_.empty()) {
        include_ = {"*.htm", "*.html", "*.txt"};
    }
}

bool PageFilter::IsPage(const std::string& relative_path) const
{
    const std::size_t slash = relative_path.rfind('/');
    const std::string name = slash == std::string::npos ? relative_path : relative_path.substr(slash + 1);
    return Matches(include_, relative_path, name) && !Matches(exclude_, relative_path, name);
}

} // namespace zererod::cli
