// The whole-site mode on Windows: the same mirror as on POSIX systems, with
// the read-only attribute for the mode and no FIFOs, owners or signals.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace zererod::cli {
namespace {

namespace fs = std::filesystem;
using zererod::testing::ProgramResult;
using zererod::testing::ProgramRun;
using zererod::testing::ReadFile;
using zererod::testing::TempDir;
using zererod::testing::WriteFile;

const std::string kThaiPage = "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                              "<p>\xE0\xB8\x81\xE0\xB8\xB2 &#3585; \xE2\x80\x9C\xE2\x80\x9D</p>\r\n";
const std::string kPicture = std::string("\x89PNG\r\n\x1A\n\xE0\xB8\x81&#3585;\r\x00\xFF", 21);

ProgramResult Convert(std::vector<std::string> arguments)
{
    ProgramRun run;
    run.arguments = std::move(arguments);
    return zererod::testing::RunProgram(ZRD_CONVERT_PROGRAM, run);
}

std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.generic_u8string();
    return {text.begin(), text.end()};
}

fs::path FromUtf8(const std::string& name)
{
    return fs::path(std::u8string(name.begin(), name.end()));
}

// Everything under `top`, one comparable value per name: kind, read-only or
// not, modification time (none without `times`), and contents.
std::map<std::string, std::string> Snapshot(const fs::path& top, bool times = true)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        std::ostringstream entry;
        const bool read_only = (it->status().permissions() & fs::perms::owner_write) == fs::perms::none;
        entry << (it->is_directory() ? "folder " : "file ") << (read_only ? "ro " : "rw ")
              << (times ? fs::last_write_time(it->path()).time_since_epoch().count() : 0) << " ";
        if (it->is_regular_file()) {
            entry << ReadFile(it->path());
        }
        entries[Utf8(it->path().lexically_relative(top))] = entry.str();
    }
    return entries;
}

// A time in the past, to the 100 nanoseconds a Windows file time counts.
fs::file_time_type DaysAgo(int days)
{
    const auto now = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
    return now - std::chrono::hours(24 * days) + std::chrono::nanoseconds(123456700);
}

class SiteWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(out_); }

    void TearDown() override
    {
        // A read-only file would keep the folder from being removed.
        for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
            std::error_code ignored;
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
    }

    void BuildSite()
    {
        fs::create_directories(src_ / "a/b");
        fs::create_directories(src_ / FromUtf8("ไทย dir"));
        WriteFile(src_ / "index.html", kThaiPage);
        WriteFile(src_ / "a/index.html", "<p>\xE0\xB9\x80\xE0\xB8\xA3\xE0\xB8\xB2</p>\n");
        WriteFile(src_ / "a/b/deep.htm", kThaiPage + kThaiPage);
        WriteFile(src_ / FromUtf8("ไทย dir/หน้า.TXT"), "\xEF\xBB\xBF\xE0\xB8\x99\xE0\xB9\x89\xE0\xB8\xB3\n");
        WriteFile(src_ / "a/b/picture.png", kPicture);
        WriteFile(src_ / "a/locked.htm", kThaiPage);
        fs::last_write_time(src_ / "a/index.html", DaysAgo(3));
        fs::last_write_time(src_ / "a/b/picture.png", DaysAgo(5));
        fs::permissions(src_ / "a/locked.htm", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    // The source with its pages replaced by what the one-file command makes
    // of them.
    std::map<std::string, std::string> Expected()
    {
        std::map<std::string, std::string> expected = Snapshot(src_);
        const fs::path converted = dir_ / "one-file.htm";
        for (const char* page : {"index.html", "a/index.html", "a/b/deep.htm", "ไทย dir/หน้า.TXT", "a/locked.htm"}) {
            EXPECT_EQ(Convert({Utf8(src_ / FromUtf8(page)), Utf8(converted)}).exit_code, 0) << page;
            std::string& entry = expected.at(page);
            entry.replace(entry.find(' ', entry.find(' ', entry.find(' ') + 1) + 1) + 1, std::string::npos,
                          ReadFile(converted));
        }
        return expected;
    }

    TempDir dir_;
    const fs::path src_ = dir_ / "site";
    const fs::path out_ = dir_ / "out";
};

TEST_F(SiteWindowsTest, MirrorsTheTreeTheSameWayWhateverTheNumberOfWorkers)
{
    BuildSite();
    const auto expected = Expected();
    for (const char* jobs : {"-j1", "-j3"}) {
        SCOPED_TRACE(jobs);
        const fs::path mirror = out_ / jobs;
        const ProgramResult result = Convert({"-r", Utf8(src_), "--out-dir", Utf8(mirror), jobs});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        // Contents, times and the read-only page, and no temporary file left.
        EXPECT_EQ(Snapshot(mirror), expected);
    }
}

TEST_F(SiteWindowsTest, UpdateRedoesOnlyWhatChangedOrIsMissing)
{
    BuildSite();
    ASSERT_EQ(Convert({"-r", Utf8(src_), "--out-dir", Utf8(out_)}).exit_code, 0);
    // Outputs carry no record here (no extended attributes), so pages are
    // converted again whatever their times; a copy whose size and time still
    // match its source's is left alone: a marker of the same size written
    // into it must stay. The read-only page changed since, and its read-only
    // copy is replaced; a missing output is made again.
    const fs::path kept = out_ / "a/b/picture.png";
    // (Whole seconds: the C++ library here reads and sets times no finer.)
    const auto kept_time = std::chrono::floor<std::chrono::seconds>(DaysAgo(4));
    const std::string marker(ReadFile(src_ / "a/b/picture.png").size(), 'k');
    WriteFile(kept, marker);
    fs::last_write_time(src_ / "a/b/picture.png", kept_time);
    fs::last_write_time(kept, kept_time);
    WriteFile(out_ / "a/b/deep.htm", "converted again");
    WriteFile(src_ / "a/index.html", "<p>&#3585;</p>\n");
    fs::last_write_time(src_ / "a/index.html", DaysAgo(2));
    fs::permissions(src_ / "a/locked.htm", fs::perms::owner_write, fs::perm_options::add);
    WriteFile(src_ / "a/locked.htm", "<p>\xE0\xB8\x82</p>\n");
    fs::permissions(src_ / "a/locked.htm", fs::perms::owner_write, fs::perm_options::remove);
    fs::remove(out_ / "index.html");

    const ProgramResult again = Convert({"-r", Utf8(src_), "--out-dir", Utf8(out_), "--update"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.err, "");
    auto expected = Expected();
    std::string& marked = expected.at("a/b/picture.png");
    marked.replace(marked.find(' ', marked.find(' ', marked.find(' ') + 1) + 1) + 1, std::string::npos, marker);
    EXPECT_EQ(Snapshot(out_), expected);
}

TEST_F(SiteWindowsTest, InPlaceConvertsPagesAndLeavesTheRest)
{
    BuildSite();
    fs::permissions(src_ / "a/locked.htm", fs::perms::owner_write, fs::perm_options::add);
    auto expected = Expected();
    const ProgramResult result = Convert({"-r", "--in-place", Utf8(src_)});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // In place, a page's time (and its folder's) is when it was converted.
    const auto actual = Snapshot(src_, false);
    for (auto& [name, entry] : expected) {
        const std::size_t time = entry.find(' ', entry.find(' ') + 1) + 1;
        entry.replace(time, entry.find(' ', time) - time, "0");
    }
    EXPECT_EQ(actual, expected);
}

TEST_F(SiteWindowsTest, LinksAreMirroredAsLinks)
{
    BuildSite();
    std::error_code error;
    fs::create_symlink("../index.html", src_ / "a/link.htm", error);
    if (error) {
        GTEST_SKIP() << "this system does not let us make symbolic links: " << error.message();
    }
    const ProgramResult result = Convert({"-r", Utf8(src_), "--out-dir", Utf8(out_)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(out_ / "a/link.htm"));
    EXPECT_EQ(fs::read_symlink(out_ / "a/link.htm", error).generic_string(), "../index.html");
}

} // namespace
} // namespace zererod::cli
