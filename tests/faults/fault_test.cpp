// What the converter does when the system lets it down: each row sets up one
// fault, runs the real zererod-convert, and checks its message, its exit
// status, that the input is byte for byte what it was, and that no
// incomplete output is left behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "conversion/tests/expected_output.h"
#include "conversion/tests/temp_dir.h"
#include "tests/faults/run_converter.h"

namespace zererod::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotOpenInput = "Can not open input file";
constexpr const char* kCannotReadInput = "Can not read input file";
constexpr const char* kCannotOpenOutput = "Can not open Output file";
constexpr const char* kCannotWriteOutput = "Can not write Output file";
constexpr const char* kSameFile = "Can not save as the same file";
constexpr std::uint64_t kSizeLimit = 64 * 1024;

// About 1 MiB of Thai page: several read chunks, and its output (about 70%
// of it) overflows every buffer and a file-size limit of kSizeLimit.
std::string BigPage()
{
    const std::string line = "<p>\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97"
                             "\xE0\xB8\xA2 &#3585; plain text 0123456789 &amp;</p>\n";
    std::string page;
    while (page.size() < 1024 * 1024) {
        page += line;
    }
    return page;
}

std::string Message(const std::string& path, const std::string& text)
{
    return "zererod-convert: " + path + ": " + text + "\n";
}

// One row's folder: the input is in.htm; the folder is open to everyone so
// that a row can run the converter as nobody.
struct Scene {
    TempDir dir;
    const std::string page = BigPage();
    std::string input_after = page; // what in.htm must hold afterwards; empty: gone

    Scene()
    {
        fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        WriteFile(Path("in.htm"), page);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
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
    std::function<ConverterRun(Scene&, std::string& expect)> arrange;
    int exit_code = 1;
    std::set<std::string> files_after = {"in.htm"}; // everything in the folder afterwards
    std::function<void(const Scene&, const ConverterResult&)> also = nullptr;
    bool output_started = false; // standard output already had part of the text when the fault came
};

void PrintTo(const FaultRow& row, std::ostream* out)
{
    *out << row.name;
}

ConverterRun Args(std::vector<std::string> arguments)
{
    ConverterRun run;
    run.arguments = std::move(arguments);
    return run;
}

const std::vector<FaultRow>& Rows()
{
    static const std::vector<FaultRow> rows = {
        {"OutputOnAFullDevice",
         [](Scene& s, std::string& expect) {
             expect = Message("/dev/full", kCannotWriteOutput);
             return Args({s.Path("in.htm"), "-o", "/dev/full"});
         },
         1, {"in.htm"},
         [](const Scene&, const ConverterResult&) {
             EXPECT_TRUE(fs::is_character_file("/dev/full")) << "a device is not an incomplete output to remove";
         }},
        {"OutputPastTheFileSizeLimit",
         [](Scene& s, std::string& expect) {
             expect = Message(s.Path("out.htm"), kCannotWriteOutput);
             ConverterRun run = Args({s.Path("in.htm"), s.Path("out.htm")});
             run.file_size_limit = kSizeLimit;
             return run;
         }},
        {"StandardOutputClosed",
         [](Scene& s, std::string& expect) {
             expect = Message("(standard output)", kCannotWriteOutput);
             ConverterRun run = Args({s.Path("in.htm")});
             run.close_stdout = true;
             return run;
         }},
        {"StandardOutputClosedAndNothingToWrite",
         [](Scene& s, std::string& expect) {
             WriteFile(s.Path("empty.htm"), "");
             expect = Message("(standard output)", kCannotWriteOutput);
             ConverterRun run = Args({s.Path("empty.htm")});
             run.close_stdout = true;
             return run;
         },
         1, {"in.htm", "empty.htm"}},
        {"StandardInputClosed",
         [](Scene& s, std::string& expect) {
             expect = Message("(standard input)", kCannotReadInput);
             ConverterRun run = Args({"-o", s.Path("out.htm")});
             run.close_stdin = true;
             return run;
         }},
        {"InputWithoutReadPermission",
         [](Scene& s, std::string& expect) {
             fs::permissions(s.Path("in.htm"), fs::perms::none);
             expect = Message(s.Path("in.htm"), kCannotOpenInput);
             ConverterRun run = Args({s.Path("in.htm"), s.Path("out.htm")});
             run.unprivileged = true; // root reads anything
             return run;
         }},
        {"InputThatFailsToRead",
         [](Scene& s, std::string& expect) {
             // Opens, then fails on the first read (nothing is mapped at offset 0).
             expect = Message("/proc/self/mem", kCannotReadInput);
             return Args({"/proc/self/mem", s.Path("out.htm")});
         }},
        {"InputTruncatedWhileBeingRead",
         [](Scene& s, std::string& expect) {
             expect = Message(s.Path("in.htm"), kCannotReadInput);
             s.input_after = s.page.substr(0, 1000);
             ConverterRun run = Args({s.Path("in.htm")});
             const std::string path = s.Path("in.htm");
             run.when_output_starts = [path] { fs::resize_file(path, 1000); };
             return run;
         },
         1, {"in.htm"},
         [](const Scene& s, const ConverterResult& result) {
             // A stream cannot take back what it sent; what it did send is right.
             EXPECT_FALSE(result.out.empty());
             EXPECT_TRUE(ExpectedFileBytes(s.page).compare(0, result.out.size(), result.out) == 0);
         },
         true},
        {"InputRemovedWhileBeingRead",
         [](Scene& s, std::string& expect) {
             // The open file is still whole: converting it to the end is right.
             expect = "";
             s.input_after = "";
             ConverterRun run = Args({s.Path("in.htm")});
             const std::string path = s.Path("in.htm");
             run.when_output_starts = [path] { fs::remove(path); };
             return run;
         },
         0, {},
         [](const Scene& s, const ConverterResult& result) {
             EXPECT_TRUE(result.out == ExpectedFileBytes(s.page)) << "the output is not the whole conversion";
         }},
        {"OutputFolderMissing",
         [](Scene& s, std::string& expect) {
             expect = Message(s.Path("none/out.htm"), kCannotOpenOutput);
             return Args({s.Path("in.htm"), "-o", s.Path("none/out.htm")});
         }},
        {"OutDirMissing",
         [](Scene& s, std::string& expect) {
             expect = Message(s.Path("none") + "/in.htm", kCannotOpenOutput);
             return Args({"--out-dir", s.Path("none"), s.Path("in.htm")});
         }},
        {"OutputFolderReadOnly",
         [](Scene& s, std::string& expect) {
             s.ReadOnlyFolder("ro");
             expect = Message(s.Path("ro/out.htm"), kCannotOpenOutput);
             ConverterRun run = Args({s.Path("in.htm"), s.Path("ro/out.htm")});
             run.unprivileged = true; // root writes into read-only folders
             return run;
         },
         1, {"in.htm", "ro"}},
        {"OutDirReadOnly",
         [](Scene& s, std::string& expect) {
             s.ReadOnlyFolder("ro");
             expect = Message(s.Path("ro") + "/in.htm", kCannotOpenOutput);
             ConverterRun run = Args({"--out-dir", s.Path("ro"), s.Path("in.htm")});
             run.unprivileged = true;
             return run;
         },
         1, {"in.htm", "ro"}},
        {"OutputIsAFolder",
         [](Scene& s, std::string& expect) {
             fs::create_directory(s.Path("sub"));
             expect = Message(s.Path("sub"), kCannotOpenOutput);
             return Args({s.Path("in.htm"), s.Path("sub")});
         },
         1, {"in.htm", "sub"}},
        {"InputAsOutputByARelativePath",
         [](Scene& s, std::string& expect) {
             expect = Message("./in.htm", kSameFile);
             ConverterRun run = Args({"in.htm", "./in.htm"});
             run.directory = s.dir.Path().string();
             return run;
         }},
        {"InputAsOutputThroughAParentFolder",
         [](Scene& s, std::string& expect) {
             fs::create_directory(s.Path("sub"));
             expect = Message("../sub/../in.htm", kSameFile);
             ConverterRun run = Args({"../in.htm", "-o", "../sub/../in.htm"});
             run.directory = s.Path("sub");
             return run;
         },
         1, {"in.htm", "sub"}},
        {"InputAsOutputByOutDir",
         [](Scene& s, std::string& expect) {
             expect = Message("./in.htm", kSameFile);
             ConverterRun run = Args({"--out-dir", ".", "in.htm"});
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
             expect = Message(s.Path("in.htm"), kCannotWriteOutput);
             ConverterRun run = Args({"-i", s.Path("in.htm")});
             run.file_size_limit = kSizeLimit;
             return run;
         }},
    };
    return rows;
}

class FaultTest : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultTest, ReportsAndKeepsTheInput)
{
    const FaultRow& row = GetParam();
    Scene scene;
    std::string expect;
    const ConverterRun run = row.arrange(scene, expect);
    if (run.arguments.size() > 2 && run.arguments[2] == "/dev/full" && !fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    if (run.arguments.front() == "/proc/self/mem" && !fs::exists("/proc/self/mem")) {
        GTEST_SKIP() << "no /proc here";
    }
    const ConverterResult result = RunConverter(ZRD_CONVERT_PROGRAM, run);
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
