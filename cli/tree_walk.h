#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "conversion/os_tree.h"

namespace zererod::cli {

struct TreeEntry {
    std::string relative; // under the top, '/' between names; empty for the top itself
    conversion::os::EntryStamp stamp;
    std::uint32_t folder = 0; // where it lies: its index in TreeListing::folders (the top: 0)
};

// Everything under a folder, links not followed; cut short when a stop
// signal comes. Our own temporary files (see os::IsTemporaryName) are not
// listed; with `clean_up`, those an earlier run left behind are removed.
struct TreeListing {
    std::vector<TreeEntry> folders; // the top first, every folder before what it holds
    std::vector<TreeEntry> others;  // files, links and special files, folder by folder, by name
    struct Unlisted {
        std::string relative;
        std::error_code reason;
    };
    std::vector<Unlisted> unlisted; // folders that could not be read
    // Beside `folders`, each one still open as the walk found it, while
    // `keep_open` allowed (else not open): the work then needs no lookup.
    std::vector<conversion::os::Folder> opened;
};

TreeListing WalkTree(const conversion::os::Folder& top, const conversion::os::EntryStamp& top_stamp, bool clean_up,
                     std::size_t& keep_open);

// `top` / `relative`, for either tree.
std::filesystem::path Join(const std::filesystem::path& top, const std::string& relative);

// The last name of `relative`, and the part before it ("" at the top).
std::string NameIn(const std::string& relative);
std::string FolderOf(const std::string& relative);

} // namespace zererod::cli
