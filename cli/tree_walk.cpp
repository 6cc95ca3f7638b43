#include "cli/tree_walk.h"

#include "cli/stop_request.h"

namespace zererod::cli {

namespace os = conversion::os;

std::filesystem::path Join(const std::filesystem::path& top, const std::string& relative)
{
    return relative.empty() ? top : top / relative;
}

TreeListing WalkTree(const std::filesystem::path& top, const os::EntryStamp& top_stamp)
{
    TreeListing listing;
    listing.folders.push_back({"", top_stamp});
    std::vector<os::FolderEntry> entries;
    // Folders are listed in the order they were found, so the list itself is
    // the queue; what a folder holds comes after it.
    for (std::size_t next = 0; next < listing.folders.size() && StopSignal() == 0; ++next) {
        const std::string folder = listing.folders[next].relative;
        std::error_code error;
        if (!os::ListFolder(Join(top, folder), entries, error)) {
            listing.unlisted.push_back({folder, error});
            continue;
        }
        for (os::FolderEntry& entry : entries) {
            std::string relative = folder.empty() ? std::move(entry.name) : folder + "/" + entry.name;
            auto& list = entry.stamp.kind == os::EntryKind::kFolder ? listing.folders : listing.others;
            list.push_back({std::move(relative), entry.stamp});
        }
    }
    return listing;
}

} // namespace zererod::cli
