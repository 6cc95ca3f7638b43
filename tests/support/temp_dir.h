/*
 * Gives a test its own scratch folder, plus helpers that write and read whole files as raw bytes,
 * so line endings survive on every platform. The folder lives as long as the object, so paths
 * built from it are of no use afterwards.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace zererod::testing {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir()
    {
#ifdef _WIN32
        // No mkdtemp here: random names until one is new.
        std::random_device random;
        // A name already taken makes create_directory return false, which leaves path_ empty and
        // draws another number; other errors throw.
        while (path_.empty()) {
            const auto candidate =
                std::filesystem::temp_directory_path() / ("zererod-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
            }
        }
#else
        // mkdtemp overwrites the X's in place, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "zererod-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
#endif
    }
    ~TempDir()
    {
        std::error_code ignored;
        // A test may have taken away the folder's write permission, without which its entries
        // could not be removed. Errors go to `ignored` since a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace zererod::testing
