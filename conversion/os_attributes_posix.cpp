// Owner, group, mode and extended attributes carried from a file to the one
// that replaces it.

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "conversion/os_file.h"

namespace zererod::conversion::os {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The list or value an xattr call fills in, asked for its size first; tried
// again if it grew in between.
template <typename Call>
bool ReadSized(std::string& into, Call call)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) {
            return false;
        }
        into.resize(static_cast<std::size_t>(size));
        const ssize_t got = call(into.data(), into.size());
        if (got >= 0) {
            into.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
    return false;
}

template <typename List, typename Get>
std::optional<FileAttributes> Collect(const struct stat& st, List list, Get get)
{
    FileAttributes attributes;
    attributes.owner = st.st_uid;
    attributes.group = st.st_gid;
    attributes.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    std::string names;
    // A file system without extended attributes simply has none to keep.
    if (!ReadSized(names, list)) {
        return attributes;
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        std::string value;
        if (!name.empty() && ReadSized(value, [&](char* buffer, std::size_t size) { return get(name, buffer, size); })) {
            attributes.extended.emplace_back(name, std::move(value));
        }
    }
    return attributes;
}

} // namespace

std::optional<FileAttributes> AttributesOf(const File& file)
{
    struct stat st {};
    if (!file.IsOpen()) {
        return std::nullopt;
    }
    const int handle = file.handle_;
    if (::fstat(handle, &st) != 0) {
        return std::nullopt;
    }
    return Collect(
        st, [&](char* buffer, std::size_t size) { return ::flistxattr(handle, buffer, size); },
        [&](const std::string& name, char* buffer, std::size_t size) {
            return ::fgetxattr(handle, name.c_str(), buffer, size);
        });
}

std::optional<FileAttributes> AttributesOf(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return Collect(
        st, [&](char* buffer, std::size_t size) { return ::listxattr(path.c_str(), buffer, size); },
        [&](const std::string& name, char* buffer, std::size_t size) {
            return ::getxattr(path.c_str(), name.c_str(), buffer, size);
        });
}

std::optional<std::string> ExtendedAttribute(const File& file, const std::string& name)
{
    std::string value;
    const int handle = file.NativeHandle();
    if (!file.IsOpen() ||
        !ReadSized(value, [&](char* buffer, std::size_t size) { return ::fgetxattr(handle, name.c_str(), buffer, size); })) {
        return std::nullopt;
    }
    return value;
}

void SetExtendedAttribute(const File& file, const std::string& name, std::string_view value, std::error_code& error)
{
    error.clear();
    if (::fsetxattr(file.NativeHandle(), name.c_str(), value.data(), value.size(), 0) != 0) {
        error = {errno, std::generic_category()};
    }
}

void File::Apply(const FileAttributes& attributes, std::error_code& error)
{
    error.clear();
    // Owner first: a change of owner clears setuid, setgid and file
    // capabilities, which come after it.
    if (::fchown(handle_, attributes.owner, attributes.group) != 0) {
        ::fchown(handle_, static_cast<uid_t>(-1), attributes.group); // a group of ours may still be kept
    }
    struct stat now {};
    if (::fstat(handle_, &now) != 0) {
        error = {errno, std::generic_category()};
        return;
    }
    const bool same_hands = now.st_uid == attributes.owner && now.st_gid == attributes.group;

    // A new file may have inherited an access ACL from its folder's default
    // one; the file it replaces had its own, or none.
    bool had_acl = false;
    for (const auto& [name, value] : attributes.extended) {
        had_acl = had_acl || name == kAccessAcl;
    }
    if (!had_acl && ::fremovexattr(handle_, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        error = {errno, std::generic_category()};
        return;
    }
    for (const auto& [name, value] : attributes.extended) {
        // Attributes this process may not set (trusted.*, security.* without
        // privileges) are what cannot be kept; the ACL decides who may read
        // the file and must not be lost.
        if (::fsetxattr(handle_, name.c_str(), value.data(), value.size(), 0) != 0 && name == kAccessAcl) {
            error = {errno, std::generic_category()};
            return;
        }
    }
    std::uint32_t mode = attributes.mode;
    if (!same_hands) {
        mode &= ~static_cast<std::uint32_t>(S_ISUID | S_ISGID);
    }
    if (::fchmod(handle_, static_cast<mode_t>(mode)) != 0) {
        error = {errno, std::generic_category()};
    }
}

} // namespace zererod::conversion::os
