// What the converter does when the system lets it down: each row sets up one
// fault, runs the real zererod-convert, and checks its message, its exit
// status, that the input is byte for byte what it was, and that no
// incomplete output is left behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/fault_scene.h"

namespace zererod::testing {
namespace {

// in.htm as a page of 48 MB, large enough to be mapped and read where it
// lies once the look for a declaration near its start is over, which the
// row cuts to 1000 bytes while it is read; the message that cut brings.
std::string MappedInputToBeCut(Scene& s)
{
    std::string big;
    while (big.size() < 48 * 1024 * 1024) {
        big += s.page;
    }
    WriteFile(s.Path("in.htm"), big);
    s.input_after = big.substr(0, 1000);
    return Message(s.Path("in.htm"), kCannotReadInput, "the file got shorter while it was read");
}

// The input is cut to its first 1000 bytes once the program's first
// output waits in the pipe.
ProgramRun CutWhenOutputStarts(ProgramRun run, const std::string& path)
{
    run.when_output_starts = [path] { fs::resize_file(path, 1000); };
    return run;
}

// A stream cannot take back what it sent; what it did send is right.
void WhatWentOutIsRight(const Scene& s, const ProgramResult& result)
{
    EXPECT_FALSE(result.out.empty());
    EXPECT_TRUE(ExpectedFileBytes(s.page).compare(0, result.out.size(), result.out) == 0);
}

std::vector<FaultRow> SystemFaultRows()
{
    return {
        {"OutputOnAFullDevice",
         [](Scene& s, std::string& expect) {
             expect = Message("/dev/full", kCannotWriteOutput, "No space left on device");
             return Args({s.Path("in.htm"), "-o", "/dev/full"});
         },
         1, {"in.htm"},
         [](const Scene&, const ProgramResult&) {
             EXPECT_TRUE(fs::is_character_file("/dev/full")) << "a device is not an incomplete output to remove";
         }},
        {"OutputPastTheFileSizeLimit",
         [](Scene& s, std::string& expect) {
             s.Keep("out.htm");
             expect = Message(s.Path("out.htm"), kCannotWriteOutput, "File too large");
             ProgramRun run = Args({s.Path("in.htm"), s.Path("out.htm")});
             run.file_size_limit = kSizeLimit;
             return run;
         },
         1, {"in.htm", "out.htm"}},
        {"StandardOutputClosed",
         [](Scene& s, std::string& expect) {
             expect = Message("(standard output)", kCannotWriteOutput, "Bad file descriptor");
             ProgramRun run = Args({s.Path("in.htm")});
             run.close_stdout = true;
             return run;
         }},
        {"StandardOutputClosedAndNothingToWrite",
         [](Scene& s, std::string& expect) {
             WriteFile(s.Path("empty.htm"), "");
             expect = Message("(standard output)", kCannotWriteOutput, "Bad file descriptor");
             ProgramRun run = Args({s.Path("empty.htm")});
             run.close_stdout = true;
             return run;
         },
         1, {"in.htm", "empty.htm"}},
        {"StandardInputClosed",
         [](Scene& s, std::string& expect) {
             s.Keep("out.htm");
             expect = Message("(standard input)", kCannotReadInput, "Bad file descriptor");
             ProgramRun run = Args({"-o", s.Path("out.htm")});
             run.close_stdin = true;
             return run;
         },
         1, {"in.htm", "out.htm"}},
        {"InputWithoutReadPermission",
         [](Scene& s, std::string& expect) {
             fs::permissions(s.Path("in.htm"), fs::perms::none);
             expect = Message(s.Path("in.htm"), kCannotOpenInput, "Permission denied");
             ProgramRun run = Args({s.Path("in.htm"), s.Path("out.htm")});
             run.unprivileged = true; // root reads anything
             return run;
         }},
        {"InputThatFailsToRead",
         [](Scene& s, std::string& expect) {
             // Opens, then fails on the first read (nothing is mapped at offset 0).
             s.Keep("out.htm");
             expect = Message("/proc/self/mem", kCannotReadInput, "Input/output error");
             return Args({"/proc/self/mem", s.Path("out.htm")});
         },
         1, {"in.htm", "out.htm"}},
        {"InputTruncatedWhileBeingRead",
         [](Scene& s, std::string& expect) {
             expect = Message(s.Path("in.htm"), kCannotReadInput, "the file got shorter while it was read");
             s.input_after = s.page.substr(0, 1000);
             return CutWhenOutputStarts(Args({s.Path("in.htm")}), s.Path("in.htm"));
         },
         1, {"in.htm"}, WhatWentOutIsRight, true},
        {"InputCutShortUnderItsMemoryMap",
         [](Scene& s, std::string& expect) {
             // Cut while the converter stands still right after mapping the
             // part from 8 MB on, with most of the file still to read, and
             // its output written behind into a file. (Cutting it when the
             // output had grown to a size was a race: on a busy machine the
             // converter could read to the end before the cut came, and
             // rightly succeed.)
             expect = MappedInputToBeCut(s);
             s.Keep("out.htm");
             ProgramRun run = Args({s.Path("in.htm"), "-o", s.Path("out.htm")});
             run.environment = {"ZRD_TEST_STOP_AT_MAP=" + std::to_string(8 * 1024 * 1024)};
             const std::string path = s.Path("in.htm");
             run.when_stopped = [path, &s](ProcessId) {
                 fs::resize_file(path, 1000);
                 s.caught_midway = true;
             };
             return run;
         },
         1, {"in.htm", "out.htm"},
         [](const Scene& s, const ProgramResult&) {
             EXPECT_TRUE(s.caught_midway) << "the converter did not stop where it was asked to";
         }},
        {"WebPageCutShortUnderItsMemoryMap",
         [](Scene& s, std::string& expect) {
             // The web converter reads the map too, but past a cut it reads
             // zeros rather than jumping out: none of what it makes of them
             // may reach the stream before the failure is reported.
             expect = MappedInputToBeCut(s);
             return CutWhenOutputStarts(Args({"--web", s.Path("in.htm")}), s.Path("in.htm"));
         },
         1, {"in.htm"},
         [](const Scene&, const ProgramResult& result) {
             EXPECT_FALSE(result.out.empty());
             EXPECT_EQ(result.out.find('\0'), std::string::npos) << "bytes made of the zeros past the cut went out";
         },
         true},
        {"RedirectedInputCutShortUnderItsMemoryMap",
         [](Scene& s, std::string& expect) {
             // A large file given as standard input (`< file`) is mapped as
             // one named is, and a cut under it fails the same way.
             MappedInputToBeCut(s);
             expect = Message("(standard input)", kCannotReadInput, "the file got shorter while it was read");
             ProgramRun run = Args({"-"});
             run.stdin_path = s.Path("in.htm");
             return CutWhenOutputStarts(run, s.Path("in.htm"));
         },
         1, {"in.htm"}, WhatWentOutIsRight, true},
        {"InputRemovedWhileBeingRead",
         [](Scene& s, std::string& expect) {
             // The open file is still whole: converting it to the end is right.
             expect = "";
             s.input_after = "";
             ProgramRun run = Args({s.Path("in.htm")});
             const std::string path = s.Path("in.htm");
             run.when_output_starts = [path] { fs::remove(path); };
             return run;
         },
         0, {},
         [](const Scene& s, const ProgramResult& result) {
             EXPECT_TRUE(result.out == ExpectedFileBytes(s.page)) << "the output is not the whole conversion";
         }},
        {"OutputFolderMissing",
         [](Scene& s, std::string& expect) {
             expect = Message(s.Path("none/out.htm"), kCannotOpenOutput, "No such file or directory");
             return Args({s.Path("in.htm"), "-o", s.Path("none/out.htm")});
         }},
        {"OutDirMissing",
         [](Scene& s, std::string& expect) {
             // Said once for the folder, not once for each file.
             s.Keep("other.htm", s.page);
             expect = Message(s.Path("none"), kCannotOpenOutput, "No such file or directory");
             return Args({"--out-dir", s.Path("none"), s.Path("in.htm"), s.Path("other.htm")});
         },
         1, {"in.htm", "other.htm"}},
        {"OutputFolderReadOnly",
         [](Scene& s, std::string& expect) {
             s.ReadOnlyFolder("ro");
             expect = Message(s.Path("ro/out.htm"), kCannotOpenOutput, "Permission denied");
             ProgramRun run = Args({s.Path("in.htm"), s.Path("ro/out.htm")});
             run.unprivileged = true; // root writes into read-only folders
             return run;
         },
         1, {"in.htm", "ro"}},
        {"OutDirReadOnly",
         [](Scene& s, std::string& expect) {
             s.ReadOnlyFolder("ro");
             expect = Message(s.Path("ro") + "/in.htm", kCannotOpenOutput, "Permission denied");
             ProgramRun run = Args({"--out-dir", s.Path("ro"), s.Path("in.htm")});
             run.unprivileged = true;
             return run;
         },
         1, {"in.htm", "ro"}},
        {"OutputIsAFolder",
         [](Scene& s, std::string& expect) {
             fs::create_directory(s.Path("sub"));
             expect = Message(s.Path("sub"), kCannotOpenOutput, "Is a directory");
             return Args({s.Path("in.htm"), s.Path("sub")});
         },
         1, {"in.htm", "sub"}},
        {"InputAsOutputByARelativePath",
         [](Scene& s, std::string& expect) {
             expect = Message("./in.htm", kSameFile);
             ProgramRun run = Args({"in.htm", "./in.htm"});
             run.directory = s.dir.Path().string();
             return run;
         }},
        {"InputAsOutputThroughAParentFolder",
         [](Scene& s, std::string& expect) {
             fs::create_directory(s.Path("sub"));
             expect = Message("../sub/../in.htm", kSameFile);
             ProgramRun run = Args({"../in.htm", "-o", "../sub/../in.htm"});
             run.directory = s.Path("sub");
             return run;
         },
         1, {"in.htm", "sub"}},
        {"InputAsOutputByOutDir",
         [](Scene& s, std::string& expect) {
             expect = Message("./in.htm", kSameFile);
             ProgramRun run = Args({"--out-dir", ".", "in.htm"});
             run.directory = s.dir.Path().string();
             return run;
         }},
        {"InputAsOutputThroughAHardLink",
         [](Scene& s, std::string& expect) {
             fs::create_hard_link(s.Path("in.htm"), s.Path("hard.htm"));
             expect = Message(s.Path("hard.htm"), kSameFile);
             return Args({s.Path("in.htm"), s.Path("hard.htm")});
         },
         1, {"in.htm", "hard.htm"}},
        {"InPlaceInterruptedByAWriteFailure",
         [](Scene& s, std::string& expect) {
             expect = Message(s.Path("in.htm"), kCannotReplaceFile, "File too large");
             ProgramRun run = Args({"-i", s.Path("in.htm")});
             run.file_size_limit = kSizeLimit;
             return run;
         }},
    };
}

const std::vector<FaultRow>& Rows()
{
    static const std::vector<FaultRow> rows = [] {
        std::vector<FaultRow> all = SystemFaultRows();
        for (FaultRow& row : OutputSafetyRows()) {
            all.push_back(std::move(row));
        }
        return all;
    }();
    return rows;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBuiltWithAddressSanitizer = true;
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif

class FaultTest : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultTest, ReportsAndKeepsTheInput)
{
    const FaultRow& row = GetParam();
    Scene scene;
    std::string expect;
    const ProgramRun run = row.arrange(scene, expect);
    if (scene.needs_root && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give files to another user";
    }
    if (run.process_limit && !ProgramLauncher().empty()) {
        GTEST_SKIP() << "the limit on threads would hold the emulator the program runs in, not the program";
    }
    if (run.process_limit && kBuiltWithAddressSanitizer) {
        GTEST_SKIP() << "the leak checker needs a thread of its own when the program ends";
    }
    if (run.arguments.size() > 2 && run.arguments[2] == "/dev/full" && !fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    if (run.arguments.front() == "/proc/self/mem" && !fs::exists("/proc/self/mem")) {
        GTEST_SKIP() << "no /proc here";
    }
    const ProgramResult result = RunProgram(ZRD_CONVERT_PROGRAM, run);
    if (run.unprivileged && (result.exit_code == kCouldNotSetUp || result.exit_code == kCouldNotStart)) {
        GTEST_SKIP() << "cannot run the converter as an unprivileged user here";
    }

    EXPECT_EQ(result.exit_code, row.exit_code);
    EXPECT_EQ(result.err, expect);
    if (row.exit_code != 0 && !row.output_started) {
        EXPECT_EQ(result.out, "") << "a failed conversion wrote to standard output";
    }
    if (scene.input_after.empty()) {
        EXPECT_FALSE(fs::exists(scene.Path("in.htm")));
    } else {
        fs::permissions(scene.Path("in.htm"), fs::perms::owner_read, fs::perm_options::add);
        EXPECT_TRUE(ReadFile(scene.Path("in.htm")) == scene.input_after) << "the input file changed";
    }
    for (const auto& [name, bytes] : scene.untouched) {
        EXPECT_TRUE(ReadFile(scene.Path(name)) == bytes) << name << " changed";
    }
    std::set<std::string> expected_files = row.files_after;
    EXPECT_EQ(scene.Files(), expected_files) << "an incomplete output was left behind, or the input went";
    if (row.also) {
        row.also(scene, result);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<FaultRow>& row) { return row.param.name; });

} // namespace
} // namespace zererod::testing
