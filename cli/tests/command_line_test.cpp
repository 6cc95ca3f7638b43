#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/expected_output.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace zererod::cli {
namespace {

namespace fs = std::filesystem;
using zererod::testing::ExpectedFileBytes;
using zererod::testing::ProgramResult;
using zererod::testing::ProgramRun;
using zererod::testing::ReadFile;
using zererod::testing::TempDir;
using zererod::testing::WriteFile;

const std::string kSample = std::string(ZRD_EXAMPLES_DIR) + "/sample.htm";
const std::string kPage = "<p>\xE0\xB8\x81\xE0\xB8\xB2&#3585;</p>\n";
const std::string kConverted = "<p>\xA1\xD2\xA1</p>\r\n";

ProgramRun Args(std::vector<std::string> arguments)
{
    ProgramRun run;
    run.arguments = std::move(arguments);
    return run;
}

ProgramResult Convert(const ProgramRun& run)
{
    return zererod::testing::RunProgram(ZRD_CONVERT_PROGRAM, run);
}

std::string Message(const std::string& path, const std::string& message)
{
    return "zererod-convert: " + path + ": " + message + "\n";
}

class CommandLineTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
};

TEST_F(CommandLineTest, ConvertsTheSamplePageToAFile)
{
    const ProgramResult result = Convert(Args({kSample, Path("out.htm")}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    const std::string output = ReadFile(Path("out.htm"));
    EXPECT_TRUE(output == ExpectedFileBytes(ReadFile(kSample)));
    EXPECT_EQ(output.find("charset=utf-8"), std::string::npos);
    EXPECT_EQ(output.find("\xE0\xB8"), std::string::npos);
}

TEST_F(CommandLineTest, WorksInAPipe)
{
    const std::string from_file = ExpectedFileBytes(ReadFile(kSample));
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"-"}, {"-", "-"}, {"-o", "-"}}) {
        ProgramRun run = Args(arguments);
        run.stdin_path = kSample;
        const ProgramResult result = Convert(run);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(result.out == from_file);
    }
}

#ifndef _WIN32
// A shell's `< file` hands over a regular file, maybe read in part already;
// a large one is read where it lies, from where the shell left it, and left
// read to the end for what the shell runs next. The page holds a carriage
// return past the first stretches read in place.
TEST_F(CommandLineTest, ReadsALargeRedirectedFileFromWhereTheShellLeftIt)
{
    std::string page;
    while (page.size() < (3 << 20)) {
        page += "<p class=\"x\">\xE0\xB8\x81\xE0\xB8\xB2 &#3585; \xE2\x80\x94 abc</p>\n";
    }
    page.insert(page.size() / 2, "\r\n");
    WriteFile(Path("page.htm"), page);
    constexpr std::size_t kSkipped = 1001;
    WriteFile(Path("tail.htm"), page.substr(kSkipped));
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--web"}}) {
        SCOPED_TRACE(options.empty() ? "classic" : "web");
        std::vector<std::string> arguments = options;
        arguments.push_back(Path("tail.htm"));
        const ProgramResult by_name = Convert(Args(arguments));
        ASSERT_EQ(by_name.exit_code, 0);

        const int in = ::open(Path("page.htm").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        ASSERT_EQ(::lseek(in, kSkipped, SEEK_SET), static_cast<off_t>(kSkipped));
        ProgramRun run = Args(options);
        run.stdin_descriptor = in;
        const ProgramResult redirected = Convert(run);
        const off_t left_at = ::lseek(in, 0, SEEK_CUR);
        ::close(in);
        EXPECT_EQ(redirected.exit_code, 0);
        EXPECT_TRUE(redirected.out == by_name.out) << redirected.out.size() << " bytes, not " << by_name.out.size();
        EXPECT_EQ(left_at, static_cast<off_t>(page.size()));
    }
}
#endif

TEST_F(CommandLineTest, BatchGoesOnPastFailuresAndReportsEach)
{
    WriteFile(Path("good.htm"), kPage);
    fs::create_directory(Path("folder"));
    fs::create_directory(Path("out"));
    const ProgramResult result =
        Convert(Args({"--out-dir", Path("out"), Path("missing.htm"), Path("folder"), Path("good.htm")}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, Message(Path("missing.htm"), "Can not open input file (No such file or directory)") +
                              Message(Path("folder"), "Can not open input file (Is a directory)"));
    EXPECT_EQ(ReadFile(Path("out/good.htm")), kConverted);
    EXPECT_FALSE(fs::exists(Path("out/missing.htm")));
}

TEST_F(CommandLineTest, OutDirClaimsNamesAsTheFolderComparesThem)
{
    fs::create_directory(Path("a"));
    fs::create_directory(Path("b"));
    fs::create_directory(Path("out"));
    WriteFile(dir_ / "a" / "page.htm", kPage);
    WriteFile(dir_ / "b" / "PAGE.htm", kPage);
    const std::string first = (dir_ / "a" / "page.htm").string();
    const std::string second = (dir_ / "b" / "PAGE.htm").string();
    const ProgramResult result = Convert(Args({"--out-dir", Path("out"), first, second}));
#ifdef _WIN32
    // One file in a Windows folder: the second would overwrite the first.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, Message((dir_ / "out" / "PAGE.htm").string(),
                                  "Can not save two inputs as the same file (already the output of " + first + ")"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator{}), 1);
#else
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(dir_ / "out" / "PAGE.htm"), kConverted);
#endif
    EXPECT_EQ(ReadFile(dir_ / "out" / "page.htm"), kConverted);
}

TEST_F(CommandLineTest, FullDeviceIsAFailure)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    ProgramRun run = Args({kSample});
    run.stdout_path = "/dev/full";
    const ProgramResult result = Convert(run);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, Message("(standard output)", "Can not write Output file (No space left on device)"));
}

TEST_F(CommandLineTest, RefusesToWriteOverTheInput)
{
    WriteFile(Path("page.htm"), kPage);
    // A symbolic link where this system's runtime can make one (MinGW's cannot), a hard link otherwise.
    std::error_code no_symbolic_links;
    fs::create_symlink(Path("page.htm"), Path("link.htm"), no_symbolic_links);
    if (no_symbolic_links) {
        fs::create_hard_link(Path("page.htm"), Path("link.htm"));
    }
    const ProgramResult by_link = Convert(Args({Path("page.htm"), Path("link.htm")}));
    EXPECT_EQ(by_link.exit_code, 1);
    EXPECT_EQ(by_link.err, Message(Path("link.htm"), "Can not save as the same file"));

    // `zererod-convert page.htm >> page.htm` would read its own output forever.
    ProgramRun appending = Args({Path("page.htm")});
    appending.stdout_path = Path("page.htm");
    appending.stdout_flags = O_WRONLY | O_APPEND;
    const ProgramResult by_shell = Convert(appending);
    EXPECT_EQ(by_shell.exit_code, 1);
    EXPECT_EQ(by_shell.err, Message("(standard output)", "Can not save as the same file"));

    EXPECT_EQ(ReadFile(Path("page.htm")), kPage);
}

TEST_F(CommandLineTest, InPlaceKeepsThePermissionsAndFollowsLinks)
{
#ifdef _WIN32
    GTEST_SKIP() << "no permission bits on Windows, and no symbolic links from MinGW's runtime";
#endif
    WriteFile(Path("page.htm"), kPage);
    fs::permissions(Path("page.htm"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(Path("page.htm"), Path("link.htm"));
    const ProgramResult result = Convert(Args({"-i", Path("link.htm")}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(ReadFile(Path("page.htm")), kConverted);
    EXPECT_TRUE(fs::is_symlink(Path("link.htm")));
    EXPECT_EQ(fs::status(Path("page.htm")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(CommandLineTest, InPlaceInAReadOnlyFolderKeepsTheOriginal)
{
    fs::create_directory(Path("ro"));
    WriteFile(Path("ro/page.htm"), kPage);
    fs::permissions(Path("ro/page.htm"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::others_read);
    fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    ProgramRun run = Args({"--in-place", Path("ro/page.htm")});
    run.unprivileged = true; // root writes into read-only folders
    const ProgramResult result = Convert(run);
    if (result.exit_code == 126 || result.exit_code == 127) {
        GTEST_SKIP() << "the converter cannot be run as an unprivileged user from here";
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, Message(Path("ro/page.htm"), "Can not replace file (Permission denied)"));
    EXPECT_EQ(ReadFile(Path("ro/page.htm")), kPage);
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("ro")), fs::directory_iterator{}), 1);
}

// Converting again is not undone: a ย before a no-break space comes out as
// C2 A0, which is UTF-8 for the no-break space, and a second conversion
// would drop the ย.
const std::string kYoYakAndSpace = "x\xE0\xB8\xA2\xC2\xA0y\n";
const std::string kYoYakAndSpaceOnce = "x\xC2\xA0y\r\n";

// Whether files in `folder` take the record a conversion in place leaves.
bool KeepsExtendedAttributes(const std::string& folder)
{
    const std::string probe = folder + "/probe";
    WriteFile(probe, "");
    std::error_code error;
    auto file = conversion::os::File::OpenForReading(probe, error);
    if (!error) {
        conversion::os::SetExtendedAttribute(file, "user.zererod-probe", "1", error);
    }
    file = {};
    fs::remove(probe);
    return !error;
}

TEST_F(CommandLineTest, InPlaceConvertsAFileOnceByWhateverNamesItIsGiven)
{
    WriteFile(Path("page.htm"), kYoYakAndSpace);
    fs::create_hard_link(Path("page.htm"), Path("link.htm"));
    const std::string spelled = (dir_ / "." / "page.htm").string();
    const ProgramResult result = Convert(Args({"-i", Path("page.htm"), spelled, Path("link.htm")}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, Message(spelled, "skipped: the same file as " + Path("page.htm")) +
                              Message(Path("link.htm"), "skipped: the same file as " + Path("page.htm")));
    EXPECT_EQ(ReadFile(Path("page.htm")), kYoYakAndSpaceOnce);
}

// A run started again (after Ctrl-C, say) leaves each file as one run does:
// the record says which files are done, and where it is missing or stale
// the UTF-8 check keeps a converted page from being converted again.
TEST_F(CommandLineTest, InPlaceLeavesAConvertedFileAsItIs)
{
    if (!KeepsExtendedAttributes(dir_.Path().string())) {
        GTEST_SKIP() << "no extended attributes here (or on this system): nothing records a conversion";
    }
    // The record: even a converted page that reads as UTF-8 is not converted again.
    WriteFile(Path("page.htm"), kYoYakAndSpace);
    ASSERT_EQ(Convert(Args({"-i", Path("page.htm")})).exit_code, 0);
    const ProgramResult again = Convert(Args({"-i", Path("page.htm")}));
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.err, Message(Path("page.htm"), "skipped: already converted (classic mode)"));
    EXPECT_EQ(ReadFile(Path("page.htm")), kYoYakAndSpaceOnce);
    const ProgramResult web = Convert(Args({"--web", "-i", Path("page.htm")}));
    EXPECT_EQ(web.exit_code, 0);
    EXPECT_EQ(ReadFile(Path("page.htm")), kYoYakAndSpaceOnce);

    // A copy without the record: the UTF-8 check refuses it, and says where.
    const std::string converted = "<p>\xA1\xD2 &#3585;</p>\n<p>\xA1</p>\n";
    WriteFile(Path("copy.htm"), converted);
    const ProgramResult refused = Convert(Args({"-i", Path("copy.htm")}));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, Message(Path("copy.htm"), "1:4: Not converted: the page is not valid UTF-8 (it may be "
                                                     "converted already; --allow-invalid-utf8 converts it anyway)"));
    EXPECT_EQ(ReadFile(Path("copy.htm")), converted);
    const ProgramResult allowed = Convert(Args({"-i", "--allow-invalid-utf8", Path("copy.htm")}));
    EXPECT_EQ(allowed.exit_code, 0);
    EXPECT_EQ(allowed.err, "");
    EXPECT_EQ(ReadFile(Path("copy.htm")), "<p>\xA1\xD2 \xA1</p>\r\n<p>\xA1</p>\r\n");

    // A converted page changed since (here, a line added): its record no
    // longer holds, and the check decides.
    WriteFile(Path("edited.htm"), kPage);
    ASSERT_EQ(Convert(Args({"-i", Path("edited.htm")})).exit_code, 0);
    {
        std::ofstream out(Path("edited.htm"), std::ios::binary | std::ios::app);
        out << "<p>\xE0\xB8\x81</p>\n";
    }
    const ProgramResult stale = Convert(Args({"-i", Path("edited.htm")}));
    EXPECT_EQ(stale.exit_code, 1);
    EXPECT_EQ(stale.err, Message(Path("edited.htm"), "1:4: Not converted: the page is not valid UTF-8 (it may be "
                                                     "converted already; --allow-invalid-utf8 converts it anyway)"));
    // And a new page copied over a converted one (the same file, its record
    // left behind) is converted.
    WriteFile(Path("page.htm"), kPage);
    const ProgramResult replaced = Convert(Args({"-i", Path("page.htm")}));
    EXPECT_EQ(replaced.exit_code, 0);
    EXPECT_EQ(replaced.err, "");
    EXPECT_EQ(ReadFile(Path("page.htm")), kConverted);
    // Its new record, not the old one it kept the attributes of, is what
    // the next run finds.
    const ProgramResult kept = Convert(Args({"-i", Path("page.htm")}));
    EXPECT_EQ(kept.exit_code, 0);
    EXPECT_EQ(kept.err, Message(Path("page.htm"), "skipped: already converted (classic mode)"));
}

TEST_F(CommandLineTest, InPlaceSaysWhereATextIsNotUtf8)
{
    const struct {
        std::string text;
        std::string at; // empty: converted
    } cases[] = {
        {"\xEF\xBB\xBF" "a\r\nb\r\ncd\xE0\xB8\n", "3:3"},    // the mark and carriage returns take no column
        {"ab\x1A\xA1\xA2", ""},                          // past a Ctrl-Z the text has ended
        {std::string(300000, 'a') + "\n\xC3", "2:1"},      // cut off at the end, past the first chunk
        {"\xEF\xBB\xBF\xEF\xBB\xBF\xE0\xB8\x81", ""}, // a second mark is a character
        {"<p>\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2\xFF", "1:7"}, // columns count characters, not bytes
    };
    for (const auto& c : cases) {
        WriteFile(Path("page.htm"), c.text);
        const ProgramResult result = Convert(Args({"-i", "--stop-at-ctrl-z", Path("page.htm")}));
        if (c.at.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            continue;
        }
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, Message(Path("page.htm"), c.at + ": Not converted: the page is not valid UTF-8 (it "
                                                               "may be converted already; --allow-invalid-utf8 "
                                                               "converts it anyway)"));
        EXPECT_EQ(ReadFile(Path("page.htm")), c.text);
    }
}

// -r -i stopped halfway and started again: the pages done are skipped, the
// others converted, each exactly once.
TEST_F(CommandLineTest, TreeInPlaceStartedAgainConvertsWhatIsLeft)
{
    if (!KeepsExtendedAttributes(dir_.Path().string())) {
        GTEST_SKIP() << "no extended attributes here (or on this system): nothing records a conversion";
    }
    fs::create_directory(Path("site"));
    WriteFile(Path("site/a.htm"), kYoYakAndSpace);
    WriteFile(Path("site/b.htm"), kPage);
    // As a run stopped after its first page leaves the site.
    ASSERT_EQ(Convert(Args({"-i", Path("site/a.htm")})).exit_code, 0);
    for (int run = 0; run < 2; ++run) {
        const ProgramResult result = Convert(Args({"-r", "-i", Path("site")}));
        EXPECT_EQ(result.exit_code, 0) << run;
        EXPECT_EQ(result.err, "") << run;
        EXPECT_EQ(ReadFile(Path("site/a.htm")), kYoYakAndSpaceOnce) << run;
        EXPECT_EQ(ReadFile(Path("site/b.htm")), kConverted) << run;
    }
}

#ifndef _WIN32
// Ctrl-C halfway through -r -i, then the same command again, twice: every
// page ends as one uninterrupted run leaves it, though each converted page
// reads as UTF-8 again (only the record tells it is done).
TEST_F(CommandLineTest, TreeInPlaceInterruptedAndStartedAgainConvertsEachPageOnce)
{
    if (!KeepsExtendedAttributes(dir_.Path().string())) {
        GTEST_SKIP() << "no extended attributes here: nothing records a conversion";
    }
    constexpr int kPages = 60;
    fs::create_directory(Path("site"));
    for (int page = 0; page < kPages; ++page) {
        WriteFile(Path("site/" + std::to_string(100 + page) + ".htm"), kYoYakAndSpace);
    }
    ProgramRun run = Args({"-r", "-i", "-j1", "--progress", Path("site")});
    // Signalled while it stands still once the first page is done: it
    // finishes the page in hand (none) and stops.
    run.environment = {"ZRD_TEST_STOP_AFTER_FILES=1"};
    run.when_stopped = [](pid_t child) { ::kill(child, SIGINT); };
    const ProgramResult stopped = Convert(run);
    ASSERT_EQ(stopped.exit_code, 128 + SIGINT) << stopped.err;
    int done = 0;
    for (int page = 0; page < kPages; ++page) {
        const std::string text = ReadFile(Path("site/" + std::to_string(100 + page) + ".htm"));
        EXPECT_TRUE(text == kYoYakAndSpace || text == kYoYakAndSpaceOnce) << page;
        done += text == kYoYakAndSpaceOnce ? 1 : 0;
    }
    ASSERT_GE(done, 1);
    ASSERT_LT(done, kPages);

    const ProgramResult resumed = Convert(Args({"-r", "-i", "--progress", Path("site")}));
    EXPECT_EQ(resumed.exit_code, 0);
    EXPECT_NE(resumed.err.find(std::to_string(kPages - done) + " converted, 0 copied, " + std::to_string(done) +
                               " skipped, 0 failed"),
              std::string::npos)
        << resumed.err;
    const ProgramResult again = Convert(Args({"-r", "-i", Path("site")}));
    EXPECT_EQ(again.exit_code, 0);
    for (int page = 0; page < kPages; ++page) {
        EXPECT_EQ(ReadFile(Path("site/" + std::to_string(100 + page) + ".htm")), kYoYakAndSpaceOnce) << page;
    }
}
#endif

TEST_F(CommandLineTest, ReportSaysWhatWasLeftUnconverted)
{
    WriteFile(Path("page.htm"), "<p>\xE0\xB8\x81 &#3585;\n\xE2\x82\xAC 5</p>\n");
    const ProgramResult result = Convert(Args({"--report", Path("page.htm"), Path("out.htm")}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, Message(Path("page.htm"), "converted 1 character and 1 reference, dropped 0 declarations, "
                                                    "left 1 UTF-8 sequence unconverted (at 2:1)"));
}

TEST_F(CommandLineTest, WhatCouldNotBeSaidIsAFailure)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    WriteFile(Path("page.htm"), kPage);
    ProgramRun help = Args({"--help"});
    help.stdout_path = "/dev/full";
    EXPECT_EQ(Convert(help).exit_code, 1);
    ProgramRun report = Args({"--report", Path("page.htm"), Path("out.htm")});
    report.stderr_path = "/dev/full";
    EXPECT_EQ(Convert(report).exit_code, 1);
    EXPECT_EQ(ReadFile(Path("out.htm")), kConverted) << "the conversion itself went well";
}

TEST_F(CommandLineTest, AFileThatClaimsToBeEmptyIsReadToItsEnd)
{
    // /proc files give their text with a size of 0. (Wine shows Linux's
    // own /proc under Z:, about the Wine server rather than this program.)
#ifdef _WIN32
    GTEST_SKIP() << "no /proc on Windows";
#endif
    if (!fs::exists("/proc/self/status")) {
        GTEST_SKIP() << "no /proc here";
    }
    const ProgramResult result = Convert(Args({"/proc/self/status", Path("out.htm")}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // The name on the first line is the emulator's where the tests run the
    // converter through one; a later line shows the text went past the first read.
    const std::string text = ReadFile(Path("out.htm"));
    EXPECT_EQ(text.rfind("Name:\t", 0), 0u);
    EXPECT_NE(text.find("\r\nPid:\t"), std::string::npos);
}

TEST_F(CommandLineTest, ControlBytesInNamesAreEscaped)
{
    // Shown as GNU tools show them, so that a name cannot fake a message of its own.
    const std::string name = Path("a\nzererod-convert: b\x1B[2J");
    const ProgramResult result = Convert(Args({name, Path("out.htm")}));
#ifdef _WIN32
    const std::string reason = "Invalid argument"; // Windows allows no control characters in names at all
#else
    const std::string reason = "No such file or directory";
#endif
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, Message("'" + Path("a") + "'$'\\n''zererod-convert: b'$'\\033''[2J'",
                                  "Can not open input file (" + reason + ")"));
}

TEST_F(CommandLineTest, ThaiFileNamesWorkInEveryMode)
{
    // Names the console's code page may not spell: on Windows they must go
    // from the wide arguments to the wide file calls without a narrow step.
    auto thai = [&](const char8_t* name) { return dir_.Path() / fs::path(name); };
    auto text = [](const fs::path& path) {
        const std::u8string utf8 = path.u8string();
        return std::string(utf8.begin(), utf8.end());
    };
    const fs::path page = thai(u8"\u0E2B\u0E19\u0E49\u0E32.htm"); // "page"
    WriteFile(page, kPage);

    const fs::path converted = thai(u8"\u0E1C\u0E25.htm"); // "result"
    const ProgramResult to_file = Convert(Args({text(page), text(converted)}));
    EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
    EXPECT_EQ(ReadFile(converted), kConverted);

    fs::create_directory(thai(u8"\u0E2D\u0E2D\u0E01")); // "out"
    const ProgramResult into_folder = Convert(Args({"--out-dir", text(thai(u8"\u0E2D\u0E2D\u0E01")), text(page)}));
    EXPECT_EQ(into_folder.exit_code, 0) << into_folder.err;
    EXPECT_EQ(ReadFile(thai(u8"\u0E2D\u0E2D\u0E01") / page.filename()), kConverted);

    const ProgramResult in_place = Convert(Args({"-i", text(page)}));
    EXPECT_EQ(in_place.exit_code, 0) << in_place.err;
    EXPECT_EQ(ReadFile(page), kConverted);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator{}), 3)
        << "a temporary file was left behind";

    // Named in messages as UTF-8, letters and all.
    const fs::path missing = thai(u8"\u0E44\u0E21\u0E48\u0E21\u0E35.htm"); // "none"
    const ProgramResult failed = Convert(Args({text(missing), text(converted)}));
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, Message(text(missing), "Can not open input file (No such file or directory)"));
}

TEST_F(CommandLineTest, HelpVersionAndUsageErrors)
{
    const ProgramResult help = Convert(Args({"--help"}));
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: zererod-convert"), std::string::npos);
    const ProgramResult version = Convert(Args({"--version"}));
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("zererod-convert ", 0), 0u);

    const std::vector<std::vector<std::string>> misuses = {
        {"--bogus"}, {"a", "b", "c"}, {"-o"}, {"-i"}, {"--out-dir", "x"}, {"-i", "-o", "x", "y"}, {"-i", "-"},
        {"--report=yes"}, {"--allow-invalid-utf8", "a.htm"},
    };
    for (const std::vector<std::string>& arguments : misuses) {
        const ProgramResult result = Convert(Args(arguments));
        EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(arguments);
        EXPECT_NE(result.err.find("Try 'zererod-convert --help'"), std::string::npos);
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
} // namespace zererod::cli
