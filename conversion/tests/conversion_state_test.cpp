/*
 * Drives one ConversionState through open and convert on real files in a temporary folder, and
 * checks the returned status, the bytes on disk and the state's public fields. A conversion needs
 * an open input: success, a stop or a write failure uses it up, while a target refused beforehand
 * leaves it open for another try. Some tests also list the folder afterwards, where a leftover
 * temporary would show. What a system cannot offer, such as permission bits or /dev/full, is
 * skipped rather than failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

#include "conversion/conversion_state.h"
#include "tests/support/temp_dir.h"

namespace zererod::conversion {
namespace {

namespace fs = std::filesystem;
using zererod::testing::ReadFile;
using zererod::testing::TempDir;
using zererod::testing::WriteFile;

// Two Thai letters, U+0E01 and U+0E32, three bytes each in UTF-8. In Windows-874 they become the
// single bytes A1 and D2, and the line feed becomes CR LF, which gives the 11 bytes of kConverted.
const std::string kPage = "<p>\xE0\xB8\x81\xE0\xB8\xB2</p>\n";
const std::string kConverted = "<p>\xA1\xD2</p>\r\n";

class ConversionStateTest : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(input_, kPage); }

    // Declared before input_, whose initializer uses it; state_ comes last and so is destroyed
    // first, before the folder object.
    TempDir dir_;
    fs::path input_ = dir_ / "page.htm";
    ConversionState state_;
};

TEST_F(ConversionStateTest, ConvertWithoutInputAsksForOne)
{
    EXPECT_EQ(state_.ConvertTo(dir_ / "out.htm"), Status::kPleaseOpenInput);
    EXPECT_FALSE(fs::exists(dir_ / "out.htm"));
}

TEST_F(ConversionStateTest, InputThatCannotBeOpened)
{
    // A folder is tried beside a missing name because opening a directory for reading succeeds on
    // POSIX, so a bare open would not refuse it.
    fs::create_directory(dir_ / "folder");
    for (const fs::path& bad : {dir_ / "missing.htm", dir_ / "folder"}) {
        EXPECT_EQ(state_.OpenInput(bad), Status::kCannotOpenInput) << bad;
        EXPECT_EQ(state_.InputOpened, 0);
        EXPECT_EQ(state_.InFile, nullptr);
    }
}

TEST_F(ConversionStateTest, ConvertsOnceThenNeedsANewOpen)
{
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    EXPECT_EQ(state_.InputOpened, 1);
    ASSERT_EQ(state_.ConvertTo(dir_ / "out.htm"), Status::kOk);
    EXPECT_EQ(ReadFile(dir_ / "out.htm"), kConverted);
    // A successful conversion uses the input up: the flag is cleared and both file pointers are
    // null, so the next attempt is told to open one first.
    EXPECT_EQ(state_.InputOpened, 0);
    EXPECT_EQ(state_.InFile, nullptr);
    EXPECT_EQ(state_.OutFile, nullptr);
    EXPECT_EQ(state_.ConvertTo(dir_ / "again.htm"), Status::kPleaseOpenInput);
}

TEST_F(ConversionStateTest, EmptyInputGivesEmptyOutput)
{
    WriteFile(input_, "");
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    ASSERT_EQ(state_.ConvertTo(dir_ / "out.htm"), Status::kOk);
    EXPECT_TRUE(fs::exists(dir_ / "out.htm"));
    EXPECT_EQ(fs::file_size(dir_ / "out.htm"), 0u);
    EXPECT_EQ(state_.InputOpened, 0);
}

TEST_F(ConversionStateTest, ExistingOutputIsReplaced)
{
    // Far longer than the 11 bytes that replace it, so a tail left from the earlier file would
    // show in the comparison.
    WriteFile(dir_ / "out.htm", std::string(10000, 'x'));
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    ASSERT_EQ(state_.ConvertTo(dir_ / "out.htm"), Status::kOk);
    EXPECT_EQ(ReadFile(dir_ / "out.htm"), kConverted);
}

// The window runs a conversion aside and may stop it; stopped, it ends as a
// failure does: no output, no temporary, an earlier file of that name whole.
TEST_F(ConversionStateTest, ProgressIsToldChunkByChunkAndStoppingLeavesNothing)
{
    const std::string thai = "\xE0\xB8\x81\xE0\xB8\xB2\n";
    std::string big;
    // Adds whole lines of 7 bytes until 3 MiB (3145728) is reached, which ends at 3145730 bytes:
    // long enough for several progress reports, and never cut inside a character.
    while (big.size() < (3u << 20)) {
        big += thai;
    }
    struct Case {
        const char* what;
        std::string page;
        ConvertOptions options;
    };
    const Case cases[] = {
        {"classic", big, {}},
        {"classic on two threads", big, {.second_thread = true}},
        {"web", big, {.mode = engine::ConversionMode::kWeb}},
        {"web, copied unchanged", "<meta charset=windows-874>" + big, {.mode = engine::ConversionMode::kWeb}},
    };
    const std::string earlier = "the earlier file\n";
    for (const Case& c : cases) {
        WriteFile(input_, c.page);
        for (const bool stop : {false, true}) {
            // Written again each round, because the round before may have replaced it.
            WriteFile(dir_ / "out.htm", earlier);
            ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
            std::vector<std::uint64_t> told;
            const Status status = state_.ConvertTo(dir_ / "out.htm", nullptr, c.options, [&](std::uint64_t read) {
                told.push_back(read);
                // Returning false asks for the stop. A report of 0 bytes goes on even when
                // stopping, so the stop comes once some of the page has been read; without stop
                // the result is true whatever was read.
                return !(stop && read > 0);
            });
            ASSERT_FALSE(told.empty()) << c.what;
            // The counts may repeat but must never go back.
            EXPECT_TRUE(std::is_sorted(told.begin(), told.end())) << c.what;
            if (stop) {
                EXPECT_EQ(status, Status::kStopped) << c.what;
                // Less than the whole page, so the conversion was interrupted midway and not
                // merely refused after its last chunk.
                EXPECT_LT(told.back(), c.page.size()) << c.what;
                EXPECT_EQ(ReadFile(dir_ / "out.htm"), earlier) << c.what;
            } else {
                EXPECT_EQ(status, Status::kOk) << c.what;
                EXPECT_GT(told.size(), 3u) << c.what << ": told between chunks, not only at the ends";
                EXPECT_EQ(told.back(), c.page.size()) << c.what;
                EXPECT_NE(ReadFile(dir_ / "out.htm"), earlier) << c.what;
            }
            EXPECT_EQ(state_.InputOpened, 0) << c.what;
            std::vector<fs::path> left;
            for (const auto& entry : fs::directory_iterator(dir_.Path())) {
                left.push_back(entry.path().filename());
            }
            // A directory is listed in no particular order, so the names are sorted before they
            // are compared.
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (std::vector<fs::path>{"out.htm", "page.htm"})) << c.what << ": no temporary is left";
        }
    }
}

TEST_F(ConversionStateTest, TheInputIsNeverTheOutputWhateverItIsCalled)
{
    // Needed for the second spelling below: POSIX resolves "sub/.." only when sub exists.
    fs::create_directory(dir_ / "sub");
    fs::create_hard_link(input_, dir_ / "hard.htm");
    std::vector<fs::path> names = {
        input_,                            // the same spelling
        dir_ / "sub" / ".." / "page.htm",  // another spelling
        dir_ / "hard.htm",                 // a hard link
    };
    // Where this system's runtime can make one (MinGW's cannot).
    std::error_code no_links;
    fs::create_symlink(input_, dir_ / "link.htm", no_links);
    if (!no_links) {
        names.push_back(dir_ / "link.htm"); // a symbolic link
    }
    EXPECT_FALSE(state_.IsInput(input_)) << "nothing is open yet";
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    EXPECT_FALSE(state_.IsInput(dir_ / "out.htm"));
    for (const fs::path& name : names) {
        EXPECT_TRUE(state_.IsInput(name)) << name;
        EXPECT_EQ(state_.ConvertTo(name), Status::kSameFile) << name;
        // A refusal must not use up the input, and the page must still hold its bytes: opening it
        // for output would have emptied it.
        EXPECT_EQ(state_.InputOpened, 1);
        EXPECT_EQ(ReadFile(input_), kPage);
    }
    // The refused attempts leave the input ready for a real conversion.
    ASSERT_EQ(state_.ConvertTo(dir_ / "out.htm"), Status::kOk);
    EXPECT_EQ(ReadFile(dir_ / "out.htm"), kConverted);
}

TEST_F(ConversionStateTest, ANewOutputIsMadeAsAnyNewFileAndAnOldOneKeepsItsPermissions)
{
#ifdef _WIN32
    GTEST_SKIP() << "no umask or permission bits on Windows";
#else
    const mode_t umask_before = ::umask(027);
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    EXPECT_EQ(state_.ConvertTo(dir_ / "new.htm"), Status::kOk);
    ::umask(umask_before);
    // 0666 with the bits of 027 taken away is 0640, so the umask applies as for any file newly
    // created.
    EXPECT_EQ(fs::status(dir_ / "new.htm").permissions(), fs::perms(0640));

    // Through a symbolic link, which stays one.
    WriteFile(dir_ / "old.htm", "earlier");
    // Neither of the common umasks 022 and 027 would give 0604 (they give 0644 and 0640), so
    // finding it afterwards shows that the old file's mode was carried over.
    fs::permissions(dir_ / "old.htm", fs::perms(0604));
    // The relative name is resolved from the link's own folder, not from the working directory.
    fs::create_symlink("old.htm", dir_ / "link.htm");
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    EXPECT_EQ(state_.ConvertTo(dir_ / "link.htm"), Status::kOk);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.htm"));
    EXPECT_EQ(ReadFile(dir_ / "old.htm"), kConverted);
    EXPECT_EQ(fs::status(dir_ / "old.htm").permissions(), fs::perms(0604));
    // The four are page.htm, new.htm, old.htm and link.htm.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator{}), 4)
        << "a temporary file was left behind";
#endif
}

#ifdef _WIN32
TEST_F(ConversionStateTest, AReplacedOutputKeepsItsWindowsAttributes)
{
    const fs::path old = dir_ / "old.htm";
    WriteFile(old, "earlier");
    ASSERT_TRUE(::SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    ASSERT_EQ(state_.ConvertTo(old), Status::kOk);
    EXPECT_EQ(ReadFile(old), kConverted);
    // Only the hidden bit is checked, since Windows commonly sets the archive bit on written files
    // by itself.
    EXPECT_NE(::GetFileAttributesW(old.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator{}), 2)
        << "a temporary file was left behind";
}

// The access list decides who may read the file: a replaced output keeps
// its own, here one closed to the folder's inherited entries.
TEST_F(ConversionStateTest, AReplacedOutputKeepsItsAccessList)
{
    const fs::path old = dir_ / "old.htm";
    WriteFile(old, "earlier");
    const wchar_t* const kOwn = L"D:P(A;;FA;;;WD)(A;;FR;;;BG)"; // protected: everyone may do all, guests read
    // Gives the access list as SDDL text, so that two lists compare as strings. Failures come back
    // as text of their own, which cannot equal kOwn.
    auto access_list = [](const fs::path& path) {
        PSECURITY_DESCRIPTOR security = nullptr;
        if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr, &security) != ERROR_SUCCESS) {
            return std::wstring(L"(none)");
        }
        wchar_t* text = nullptr;
        ::ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr);
        // Copied before LocalFree releases the buffer the system allocated for the text.
        std::wstring list = text != nullptr ? text : L"(unreadable)";
        ::LocalFree(text);
        ::LocalFree(security);
        return list;
    };
    PSECURITY_DESCRIPTOR own = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwn, SDDL_REVISION_1, &own, nullptr));
    // The result is kept so that the descriptor is freed before the assertion, which would leave
    // the test at once on failure.
    const bool set = ::SetFileSecurityW(old.c_str(), DACL_SECURITY_INFORMATION, own);
    ::LocalFree(own);
    ASSERT_TRUE(set);
    const std::wstring before = access_list(old);
    if (before != kOwn) {
        // Wine keeps access lists only where the file system takes its extended attributes.
        GTEST_SKIP() << "this file system keeps no access list of its own";
    }

    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    ASSERT_EQ(state_.ConvertTo(old), Status::kOk);
    EXPECT_EQ(ReadFile(old), kConverted);
    EXPECT_TRUE(access_list(old) == before) << "the access list was not kept";
}
#endif

TEST_F(ConversionStateTest, TextCutShortByCtrlZIsNoted)
{
    WriteFile(input_, "<p>\n\x1A</p>\n");
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    ASSERT_EQ(state_.ConvertTo(dir_ / "out.htm"), Status::kOk);
    EXPECT_EQ(ReadFile(dir_ / "out.htm"), "<p>\r\n");
    ASSERT_TRUE(state_.InputEndedEarly.has_value());
    EXPECT_EQ(state_.InputEndedEarly->at.line, 2u);
    EXPECT_EQ(state_.InputEndedEarly->bytes_left_out, 5u);

    // The same state converts a whole page next, so the note must be reset for each conversion.
    WriteFile(input_, kPage);
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    ASSERT_EQ(state_.ConvertTo(dir_ / "out.htm"), Status::kOk);
    EXPECT_FALSE(state_.InputEndedEarly.has_value()) << "a note from an earlier conversion stayed";
}

TEST_F(ConversionStateTest, OutputThatCannotBeOpenedKeepsTheInputOpen)
{
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    // Neither target can be opened, one for want of its folder and one for being a folder. Both
    // fail before any converting, so the input stays open.
    EXPECT_EQ(state_.ConvertTo(dir_ / "missing" / "out.htm"), Status::kCannotOpenOutput);
    EXPECT_EQ(state_.ConvertTo(dir_ / "folder"), Status::kCannotOpenOutput);
    EXPECT_EQ(state_.InputOpened, 1);
}

TEST_F(ConversionStateTest, WriteFailureIsReportedNotSuccess)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    // On Linux this device opens normally and fails each write as if the disk were full, so the
    // error arises after the output was opened. Unlike a failed open, that uses up the input.
    EXPECT_EQ(state_.ConvertTo("/dev/full"), Status::kCannotWriteOutput);
    EXPECT_EQ(state_.InputOpened, 0);
    EXPECT_TRUE(fs::exists("/dev/full")); // a device is never removed
    EXPECT_EQ(ReadFile(input_), kPage);
}

TEST_F(ConversionStateTest, ASecondOpenReplacesTheFirst)
{
    // 3585 is 0x0E01, the letter that becomes A1. Having no line feed, this page gives exactly one
    // byte, which cannot be mistaken for the first page's output.
    WriteFile(dir_ / "other.htm", "&#3585;");
    ASSERT_EQ(state_.OpenInput(input_), Status::kOk);
    ASSERT_EQ(state_.OpenInput(dir_ / "other.htm"), Status::kOk);
    ASSERT_EQ(state_.ConvertTo(dir_ / "out.htm"), Status::kOk);
    EXPECT_EQ(ReadFile(dir_ / "out.htm"), "\xA1");
}

} // namespace
} // namespace zererod::conversion
