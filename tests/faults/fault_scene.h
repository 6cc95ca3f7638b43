#pragma once

// The fault table's parts: a folder set up for one row, the row itself, and
// the messages it expects. Rows live in several files; one test runs them all.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/expected_output.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace zererod::testing {

namespace fs = std::filesystem;

inline constexpr const char* kCannotOpenInput = "Can not open input file";
inline constexpr const char* kCannotReadInput = "Can not read input file";
inline constexpr const char* kCannotOpenOutput = "Can not open Output file";
inline constexpr const char* kCannotWriteOutput = "Can not write Output file";
inline constexpr const char* kSameFile = "Can not save as the same file";
inline constexpr const char* kCannotReplaceFile = "Can not replace file";
inline constexpr std::uint64_t kSizeLimit = 64 * 1024;

// About 1 MiB of Thai page: several read chunks, and its output (about 70%
// of it) overflows every buffer and a file-size limit of kSizeLimit.
inline std::string BigPage()
{
    const std::string line = "<p>\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97"
                             "\xE0\xB8\xA2 &#3585; plain text 0123456789 &amp;</p>\n";
    std::string page;
    while (page.size() < 1024 * 1024) {
        page += line;
    }
    return page;
}

inline std::string Message(const std::string& path, const std::string& text, const std::string& reason = "")
{
    return "zererod-convert: " + path + ": " + text + (reason.empty() ? "" : " (" + reason + ")") + "\n";
}

// One row's folder: the input is in.htm; the folder is open to everyone so
// that a row can run the converter as nobody.
struct Scene {
    TempDir dir;
    const std::string page = BigPage();
    std::string input_after = page; // what in.htm must hold afterwards; empty: gone
    std::map<std::string, std::string> untouched; // other files that must keep their bytes
    bool needs_root = false; // the row hands files to another user
    bool caught_midway = false; // a signal row saw part of the output written before it struck

    Scene()
    {
        fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        WriteFile(Path("in.htm"), page);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // A file that the run must leave byte for byte as it is now, such as the
    // good output of an earlier run.
    void Keep(const std::string& name, const std::string& bytes = "")
    {
        const std::string content = bytes.empty() ? "earlier output of " + name + "\n" : bytes;
        WriteFile(Path(name), content);
        untouched[name] = content;
    }
    void ReadOnlyFolder(const std::string& name) const
    {
        fs::create_directory(Path(name));
        fs::permissions(Path(name), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
            names.insert(fs::relative(entry.path(), dir.Path()).string());
        }
        return names;
    }
};

struct FaultRow {
    const char* name;
    // Sets the fault up and says how to run; `expect` is the exact standard error.
    std::function<ProgramRun(Scene&, std::string& expect)> arrange;
    int exit_code = 1;
    std::set<std::string> files_after = {"in.htm"}; // everything in the folder afterwards
    std::function<void(const Scene&, const ProgramResult&)> also = nullptr;
    bool output_started = false; // standard output already had part of the text when the fault came
};

inline void PrintTo(const FaultRow& row, std::ostream* out)
{
    *out << row.name;
}

inline ProgramRun Args(std::vector<std::string> arguments)
{
    ProgramRun run;
    run.arguments = std::move(arguments);
    run.clean_environment = true;
    run.hang_seconds = 30;
    return run;
}

// The rows about outputs kept whole: interrupted conversions, batch
// collisions, conversions in place and text cut short by a Ctrl-Z.
std::vector<FaultRow> OutputSafetyRows();

} // namespace zererod::testing
