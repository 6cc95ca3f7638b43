// zererod-convert -r and -r -i against a tree someone else can change: links
// put in the output, other names for the source, names swapped for links,
// FIFOs or other files once the walk has seen them, long names, what killed
// runs left behind, and the exit status and signals of a run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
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

// ย and a no-break space: the classic output (0xC2 0xA0) reads as UTF-8
// again, so a second conversion would make a no-break space of both.
const std::string kPage = "<p>\xE0\xB8\xA2\xC2\xA0\xE0\xB8\x81</p>\n";
const std::string kConverted = "<p>\xC2\xA0\xA1</p>\r\n";
const std::string kSecret = "root's own, not part of any site\n";

ProgramResult Convert(std::vector<std::string> arguments, std::function<void(zererod::testing::ProcessId)> held = {},
                      std::vector<std::string> environment = {})
{
    ProgramRun run;
    run.arguments = std::move(arguments);
    run.when_started = std::move(held);
    run.environment = std::move(environment);
    return zererod::testing::RunProgram(ZRD_CONVERT_PROGRAM, run);
}

std::string Message(const fs::path& path, const std::string& text)
{
    return "zererod-convert: " + path.string() + ": " + text;
}

// Every name under `top` with its kind and contents, links not followed.
std::map<std::string, std::string> Snapshot(const fs::path& top)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(top).string();
        if (it->is_symlink()) {
            entries[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            entries[name] = ReadFile(it->path());
        } else {
            entries[name] = it->is_directory() ? "folder" : "other";
        }
    }
    return entries;
}

class SiteSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(src_ / "sub");
        fs::create_directories(outside_);
        fs::create_directories(out_);
        WriteFile(src_ / "index.htm", kPage);
        WriteFile(src_ / "b.htm", kPage + "b\n");
        WriteFile(src_ / "sub/a.htm", kPage);
        WriteFile(outside_ / "a.htm", kPage);
        WriteFile(outside_ / "secret", kSecret);
        fs::permissions(outside_ / "secret", fs::perms::owner_read | fs::perms::owner_write);
    }

    // Runs the converter, which waits once it has walked the tree (or, at
    // `hook` ZRD_TEST_HOLD_IN_LISTING, once it has read the names of the
    // first folder and before it looks at them) until `change` has changed it.
    ProgramResult ConvertChangedAfterWalk(std::vector<std::string> arguments,
                                          const std::function<void(zererod::testing::ProcessId)>& change,
                                          const std::string& hook = "ZRD_TEST_HOLD_AFTER_WALK",
                                          const std::string& more_environment = "")
    {
        const fs::path fifo = dir_ / "hold";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const ProgramResult result = Convert(std::move(arguments), [&](zererod::testing::ProcessId program) {
            // Open once the walk is done; a program that ended before (a
            // usage error) never opens it, which the bounded wait tells.
            int hold = -1;
            for (int tries = 0; tries < 2000 && hold < 0; ++tries) {
                hold = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (hold < 0) {
                    ::usleep(5000);
                }
            }
            ASSERT_GE(hold, 0) << "the program never got past its walk";
            change(program);
            ::close(hold);
        }, more_environment.empty() ? std::vector<std::string>{hook + "=" + fifo.string()}
                                    : std::vector<std::string>{hook + "=" + fifo.string(), more_environment});
        fs::remove(fifo);
        return result;
    }

    // -r over the source, into the output folder or in place.
    std::vector<std::string> Arguments(bool in_place) const
    {
        if (in_place) {
            return {"-r", "-i", src_.string()};
        }
        return {"-r", src_.string(), "--out-dir", out_.string()};
    }

    TempDir dir_;
    const fs::path src_ = dir_ / "s";
    const fs::path out_ = dir_ / "out";
    const fs::path outside_ = dir_ / "outside";
};

TEST_F(SiteSafetyTest, NothingIsWrittenThroughALinkInTheOutput)
{
    for (const fs::path& leads_to : {fs::path("../s/sub"), outside_}) {
        SCOPED_TRACE(leads_to.string());
        fs::remove_all(out_);
        fs::create_directories(out_);
        fs::create_symlink(leads_to, out_ / "sub");
        const auto source = Snapshot(src_);
        const auto elsewhere = Snapshot(outside_);
        const ProgramResult result = Convert({"-r", src_.string(), "--out-dir", out_.string()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, Message(out_ / "sub", "Can not open Output file (Not a directory); nothing is "
                                                    "written under it") + "\n");
        EXPECT_EQ(Snapshot(src_), source);
        EXPECT_EQ(Snapshot(outside_), elsewhere);
        EXPECT_EQ(ReadFile(out_ / "index.htm"), kConverted);
        EXPECT_TRUE(fs::is_symlink(out_ / "sub"));
    }
}

// Bind mounts give a folder a second path that no comparison of names sees.
TEST_F(SiteSafetyTest, AnotherNameForTheSourceIsFoundByWhatItIs)
{
    const fs::path mounted = dir_ / "m";
    fs::create_directories(mounted);
    if (::mount(src_.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no bind mounts here: " << std::strerror(errno);
    }
    const auto source = Snapshot(src_);
    const ProgramResult same = Convert({"-r", src_.string(), "--out-dir", mounted.string()});
    EXPECT_EQ(same.exit_code, 1);
    EXPECT_EQ(same.err, Message(mounted, "Can not save as the same file (it is inside " + src_.string() + ")") + "\n");

    // The output holds the source under a folder of the name the source has.
    const fs::path inner = out_ / "sub";
    fs::create_directories(inner);
    ASSERT_EQ(::mount((src_ / "sub").c_str(), inner.c_str(), nullptr, MS_BIND, nullptr), 0);
    const ProgramResult under = Convert({"-r", src_.string(), "--out-dir", out_.string()});
    EXPECT_EQ(under.exit_code, 1);
    EXPECT_EQ(under.err, Message(inner, "Can not save as the same file (it is in the source tree)") + "\n");
    ::umount(inner.c_str());
    EXPECT_EQ(Snapshot(src_), source);
    EXPECT_EQ(ReadFile(out_ / "index.htm"), kConverted);

    // In place, one file reached by two names is converted once.
    const ProgramResult twice = Convert({"-r", "-i", src_.string(), (mounted / "sub").string()});
    EXPECT_EQ(twice.exit_code, 0) << twice.err;
    ::umount(mounted.c_str());
    EXPECT_EQ(ReadFile(src_ / "sub/a.htm"), kConverted);
    EXPECT_EQ(ReadFile(src_ / "index.htm"), kConverted);
}

TEST_F(SiteSafetyTest, OneFileNamedTwiceInPlaceIsConvertedOnce)
{
    fs::create_hard_link(src_ / "sub/a.htm", src_ / "sub/hard.htm");
    const ProgramResult result = Convert({"-r", "-i", src_.string(), (src_ / "sub").string(),
                                          (src_ / "sub/../index.htm").string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(src_ / "index.htm"), kConverted);
    // The hard link's other name keeps the old text, as with any replacement.
    EXPECT_EQ(ReadFile(src_ / "sub/a.htm") == kConverted, ReadFile(src_ / "sub/hard.htm") != kConverted);
}

// As root, in a tree another user may change between the walk and the work:
// whatever the name comes to be, only the file the walk saw is read, and
// nothing outside the job is read, written or waited on.
TEST_F(SiteSafetyTest, NamesSwappedAfterTheWalkAreNotFollowed)
{
    struct Swap {
        const char* what;
        std::function<void(const fs::path& src, const fs::path& outside)> change;
        const char* changed; // under the source
        const char* reason;
    };
    const std::vector<Swap> swaps = {
        {"page for a link to a secret",
         [](const fs::path& src, const fs::path& outside) {
             fs::remove(src / "index.htm");
             fs::create_symlink(outside / "secret", src / "index.htm");
         },
         "index.htm", "it was replaced by another file during the run"},
        {"page for a FIFO",
         [](const fs::path& src, const fs::path&) {
             fs::remove(src / "index.htm");
             ASSERT_EQ(::mkfifo((src / "index.htm").c_str(), 0666), 0);
         },
         "index.htm", "not a regular file"},
        {"page for another file",
         [](const fs::path& src, const fs::path&) { fs::rename(src / "b.htm", src / "index.htm"); },
         "index.htm", "it was replaced by another file during the run"},
        {"folder for a link to a folder outside",
         [](const fs::path& src, const fs::path& outside) {
             fs::remove_all(src / "sub");
             fs::create_symlink(outside, src / "sub");
         },
         "sub/a.htm", nullptr},
    };
    // Folders are held open from the walk on, or, past what may stay open
    // (a huge tree), looked up again from the top for each file.
    for (const bool held : {true, false}) {
        for (const bool in_place : {false, true}) {
            for (const Swap& swap : swaps) {
                SCOPED_TRACE(std::string(swap.what) + (in_place ? ", in place" : ", mirrored") +
                             (held ? ", folders held" : ", folders looked up"));
                fs::remove_all(src_);
                fs::remove_all(out_);
                fs::create_directories(out_);
                SetUp();
                const auto elsewhere = Snapshot(outside_);
                const std::vector<std::string> arguments = Arguments(in_place);
                const ProgramResult result = ConvertChangedAfterWalk(
                    arguments, [&](auto) { swap.change(src_, outside_); }, "ZRD_TEST_HOLD_AFTER_WALK",
                    held ? "" : "ZRD_TEST_FOLDERS_OPEN=0");
                EXPECT_EQ(result.exit_code, 1);
                // A folder held open is the folder walked, now gone with its pages;
                // one looked up again is found to be a link.
                const char* because = swap.reason != nullptr ? swap.reason
                                      : held                  ? "No such file or directory"
                                                              : "Not a directory";
                const std::string reason = std::string(" (") + because + ")";
                const bool folder = std::string(swap.changed).find('/') != std::string::npos;
                EXPECT_NE(result.err.find(Message(src_ / swap.changed, "Can not open input file" + reason)),
                          std::string::npos)
                    << result.err;
                EXPECT_EQ(Snapshot(outside_), elsewhere);
                if (!in_place) {
                    EXPECT_FALSE(fs::exists(out_ / swap.changed));
                    EXPECT_EQ(ReadFile(out_ / (folder ? "index.htm" : "sub/a.htm")), kConverted);
                }
            }
        }
    }
}

// An entry that goes while its folder is being listed is simply not there:
// the rest of the folder is still done.
TEST_F(SiteSafetyTest, AnEntryThatVanishesWhileItsFolderIsListedIsSkipped)
{
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "mirrored");
        fs::remove_all(src_);
        fs::remove_all(out_);
        fs::create_directories(out_);
        SetUp();
        WriteFile(src_ / "zz.htm", kPage);
        const ProgramResult result = ConvertChangedAfterWalk(
            Arguments(in_place), [&](auto) { fs::remove(src_ / "b.htm"); }, "ZRD_TEST_HOLD_IN_LISTING");
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const fs::path done = in_place ? src_ : out_;
        for (const char* page : {"index.htm", "sub/a.htm", "zz.htm"}) {
            EXPECT_EQ(ReadFile(done / page), kConverted) << page;
        }
        EXPECT_FALSE(fs::exists(done / "b.htm"));
    }
}

TEST_F(SiteSafetyTest, LongNamesAreReplacedAndLinkedAgain)
{
    const std::string name = std::string(240, 'n') + ".htm"; // 244 bytes: the most a name with room for 11 more has
    WriteFile(src_ / name, kPage);
    fs::create_symlink(name, src_ / (std::string(240, 'l') + ".htm"));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "into an empty folder" : "over the first run");
        const ProgramResult result = Convert({"-r", src_.string(), "--out-dir", out_.string()});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(ReadFile(out_ / name), kConverted);
        EXPECT_EQ(fs::read_symlink(out_ / (std::string(240, 'l') + ".htm")), name);
    }
}

// A temporary name nobody holds a lock on was left by a converter that died;
// one still held belongs to a converter that is writing it.
TEST_F(SiteSafetyTest, WhatKilledRunsLeftIsRemovedButNotWhatARunningOneWrites)
{
    struct Run {
        const char* what;
        fs::path folder; // where the leftovers lie
        std::vector<std::string> arguments;
    };
    const std::vector<Run> runs = {
        {"mirrored", out_ / "sub", Arguments(false)},
        {"tree in place", src_ / "sub", Arguments(true)},
        {"file in place", src_ / "sub", {"-i", (src_ / "sub/a.htm").string()}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        fs::remove_all(src_);
        SetUp();
        fs::create_directories(run.folder);
        WriteFile(run.folder / ".zererod-abcdefgh", "left by a killed run");
        WriteFile(run.folder / ".zererod-held2345", "being written");
        WriteFile(run.folder / ".zererod-keep", "not one of ours: the name is too short");
        const int held = ::open((run.folder / ".zererod-held2345").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const ProgramResult result = Convert(run.arguments);
        ::close(held);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_FALSE(fs::exists(run.folder / ".zererod-abcdefgh"));
        EXPECT_TRUE(fs::exists(run.folder / ".zererod-held2345"));
        EXPECT_TRUE(fs::exists(run.folder / ".zererod-keep"));
        fs::remove(run.folder / ".zererod-held2345");
        fs::remove(run.folder / ".zererod-keep");
    }
}

TEST_F(SiteSafetyTest, ExitStatusSignalsAndTheOutputFolderNamedByALink)
{
    // A message that cannot be written fails the run, as in the other modes.
    ProgramRun full;
    full.arguments = {"-r", "--report", src_.string(), "--out-dir", out_.string()};
    full.stderr_path = "/dev/full";
    EXPECT_EQ(zererod::testing::RunProgram(ZRD_CONVERT_PROGRAM, full).exit_code, 1);

    // Under nohup a hangup is ignored, and stays so.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &before);
    fs::remove_all(out_);
    const ProgramResult hung_up =
        ConvertChangedAfterWalk({"-r", src_.string(), "--out-dir", out_.string()},
                                [](zererod::testing::ProcessId program) { ::kill(program, SIGHUP); });
    ::sigaction(SIGHUP, &before, nullptr);
    EXPECT_EQ(hung_up.exit_code, 0) << hung_up.err;

    fs::remove_all(out_);
    fs::create_directories(dir_ / "real");
    fs::create_symlink("real", out_);
    const ProgramResult linked = Convert({"-r", src_.string(), "--out-dir", out_.string()});
    EXPECT_EQ(linked.exit_code, 0) << linked.err;
    EXPECT_EQ(ReadFile(dir_ / "real/sub/a.htm"), kConverted);
}

} // namespace
} // namespace zererod::cli
