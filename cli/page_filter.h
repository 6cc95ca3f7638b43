#pragma once

#include <string>
#include <vector>

namespace zererod::cli {

// Which files of a tree are pages to convert. A pattern without '/' is
// matched against the file's name, one with '/' against its path under the
// tree's top (where '*' also crosses '/', and a leading '/' stands for the
// top itself); letter case never matters.
class PageFilter {
public:
    // No `include` patterns: the pages the window's file dialogs offer.
    PageFilter(std::vector<std::string> include, std::vector<std::string> exclude);

    bool IsPage(const std::string& relative_path) const;

private:
    std::vector<std::string> include_;
    std::vector<std::string> exclude_;
};

} // namespace zererod::cli
