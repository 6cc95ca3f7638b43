// A tiny FUSE file system for the fault tests: pages whose reads fail with
// EIO from a given offset on, as a network or flash file system's do when
// the medium gives out. The rest of each page reads fine, so the converter
// gets well into it before the failure.
//
//   zrd_failing_fs MOUNTPOINT [FUSE options]   (run with -f: it stays in front)
//
// Files (every byte below the failing offset is the same Thai page line,
// repeated):
//   fails-past-2m.htm   20 MiB, EIO from 2 MiB on: large enough to be mapped
//   fails-past-256k.htm 768 KiB, EIO from 256 KiB on: small enough to be read

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

struct Page {
    const char* name;
    off_t size;
    off_t fails_from;
};

constexpr Page kPages[] = {
    {"fails-past-2m.htm", 20 << 20, 2 << 20},
    {"fails-past-256k.htm", 768 << 10, 256 << 10},
};

const std::string kLine = "<p>\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97"
                          "\xE0\xB8\xA2 plain text 0123456789</p>\n";

const Page* Find(const char* path)
{
    for (const Page& page : kPages) {
        if (path[0] == '/' && std::strcmp(path + 1, page.name) == 0) {
            return &page;
        }
    }
    return nullptr;
}

int GetAttributes(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const Page* page = Find(path);
    if (page == nullptr) {
        return -ENOENT;
    }
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = page->size;
    return 0;
}

int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const Page& page : kPages) {
        fill(buffer, page.name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int Open(const char* path, fuse_file_info* info)
{
    if (Find(path) == nullptr) {
        return -ENOENT;
    }
    return (info->flags & O_ACCMODE) == O_RDONLY ? 0 : -EACCES;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    const Page* page = Find(path);
    if (page == nullptr) {
        return -ENOENT;
    }
    if (offset >= page->size) {
        return 0;
    }
    // A read that reaches the bad part fails whole, as a medium's does.
    const off_t end = std::min<off_t>(page->size, offset + static_cast<off_t>(size));
    if (end > page->fails_from) {
        return -EIO;
    }
    for (off_t at = offset; at < end; ++at) {
        buffer[at - offset] = kLine[static_cast<std::size_t>(at) % kLine.size()];
    }
    return static_cast<int>(end - offset);
}

} // namespace

int main(int argc, char* argv[])
{
    fuse_operations operations {};
    operations.getattr = GetAttributes;
    operations.readdir = ReadFolder;
    operations.open = Open;
    operations.read = Read;
    return fuse_main(argc, argv, &operations, nullptr);
}
