#include "cli/tree_walk.h"

#include <cerrno>

#include "cli/file_name.h"
#include "cli/stop_request.h"

namespace zererod::cli {

namespace os = conversion::os;

std::filesystem::path Join(const std::filesystem::path& top, const std::string& relative)
{
    return relative.empty() ? top : top / PathOf(relative);
}

std::string NameIn(const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

std::string FolderOf(const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

TreeListing WalkTree(const os::Folder& top, const os::EntryStamp& top_stamp, bool clean_up, std::size_t& keep_open)
{
    TreeListing listing;
    listing.folders.push_back({"", top_stamp, 0});
    std::vector<os::FolderEntry> entries;
    // Folders are listed in the order they were found, so the list itself is
    // the queue; what a folder holds comes after it. Each is opened from the
    // top one name at a time, never through a link, and must be the folder
    // its parent's listing showed.
    for (std::size_t next = 0; next < listing.folders.size() && StopSignal() == 0; ++next) {
        const std::string relative = listing.folders[next].relative;
        std::error_code error;
        os::Folder& folder = listing.opened.emplace_back(os::OpenFolderBeneath(top, relative, error));
        const auto now = folder.IsOpen() ? os::StampOf(folder) : std::nullopt;
        if (folder.IsOpen() && (!now || !now->SameFileAs(listing.folders[next].stamp))) {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        if (error || !os::ListFolder(folder, entries, error)) {
            if (error != std::errc::no_such_file_or_directory) {
                listing.unlisted.push_back({relative, error});
            } // else gone since its parent was read: nothing of it to do
            folder = os::Folder();
            continue;
        }
        if (clean_up) {
            os::RemoveLeftovers(folder, entries);
        }
        for (os::FolderEntry& entry : entries) {
            if (os::IsTemporaryName(entry.name)) {
                continue;
            }
            std::string path = relative.empty() ? std::move(entry.name) : relative + "/" + entry.name;
            auto& list = entry.stamp.kind == os::EntryKind::kFolder ? listing.folders : listing.others;
            list.push_back({std::move(path), entry.stamp, static_cast<std::uint32_t>(next)});
        }
        if (keep_open > 0) {
            --keep_open;
        } else {
            folder = os::Folder();
        }
    }
    listing.opened.resize(listing.folders.size()); // those a stop left unread: not open
    return listing;
}

} // namespace zererod::cli
