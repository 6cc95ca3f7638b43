// Inputs that once held the converter for good: a page whose reads fail
// deep inside (served by a FUSE file system made for this), which hung it
// in the kernel where SIGTERM could not reach it, and named pipes given
// where a regular file is wanted, which held it in the open. Each row runs
// the real zererod-convert, killed if it prints nothing for 10 s (a hang
// fails the row rather than the whole run), and checks that it ends with
// the right message and leaves no temporary behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/faults/fault_scene.h"

namespace zererod::testing {
namespace {

// The FUSE file system of failing_fs.cpp, mounted at a folder of its own for
// as long as this lives; unmounted on the way out, whatever happened.
class FailingFileSystem {
public:
    FailingFileSystem()
    {
#ifdef ZRD_FAILING_FS_PROGRAM
        if (!fs::exists("/dev/fuse")) {
            return;
        }
        const std::string mount = Mount();
        daemon_ = ::fork();
        if (daemon_ == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            // In front, one thread; auto_unmount: the mount goes with the process even if it is killed.
            ::execl(ZRD_FAILING_FS_PROGRAM, "zrd_failing_fs", mount.c_str(), "-f", "-s", "-o", "auto_unmount",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Mounted once the file system's pages show; a daemon that could
        // not mount (no privilege to, in a container) ends instead.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (daemon_ > 0 && std::chrono::steady_clock::now() < give_up) {
            struct stat st {};
            if (::stat(Path("fails-past-2m.htm").c_str(), &st) == 0 && st.st_size == 20 << 20) {
                mounted_ = true;
                return;
            }
            int status = 0;
            if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
#endif
    }
    ~FailingFileSystem()
    {
        if (daemon_ <= 0) {
            return;
        }
        // Lazily: a mount still in use must not hold the test up either.
        const std::string mount = Mount();
        const pid_t unmount = ::fork();
        if (unmount == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::execlp("fusermount3", "fusermount3", "-u", "-z", mount.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (unmount > 0) {
            ::waitpid(unmount, &status, 0);
        }
        ::kill(daemon_, SIGKILL);
        ::waitpid(daemon_, &status, 0);
    }
    FailingFileSystem(const FailingFileSystem&) = delete;
    FailingFileSystem& operator=(const FailingFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    std::string Path(const std::string& name) const { return Mount() + "/" + name; }

private:
    std::string Mount() const { return (place_ / "mnt").string(); }

    TempDir place_;
    bool made_ = fs::create_directory(place_ / "mnt");
    pid_t daemon_ = -1;
    bool mounted_ = false;
};

struct HangScene : Scene {
    std::unique_ptr<FailingFileSystem> failing; // set up by the rows that read from it
    int pipe_end = -1; // a pipe's end the test holds, if any

    ~HangScene()
    {
        if (pipe_end >= 0) {
            ::close(pipe_end);
        }
    }
    // A named pipe in the folder, with no writer: opening it to read waits
    // until one comes.
    std::string NamedPipe(const std::string& name)
    {
        if (::mkfifo(Path(name).c_str(), 0600) != 0) {
            ADD_FAILURE() << "no named pipe";
        }
        return Path(name);
    }
    // A page on the failing file system; empty when it cannot be mounted here.
    std::string FailingPage(const std::string& name)
    {
        failing = std::make_unique<FailingFileSystem>();
        return failing->Mounted() ? failing->Path(name) : "";
    }
};

struct HangRow {
    const char* name;
    // Sets the scene up and says how to run; `expect` is the exact standard
    // error. An empty `arguments` skips the row (no FUSE here).
    std::function<ProgramRun(HangScene&, std::string& expect)> arrange;
    int exit_code = 1;
    std::set<std::string> files_after = {"in.htm", "out.htm"};
    std::function<void(const HangScene&)> also = nullptr;
};

void PrintTo(const HangRow& row, std::ostream* out)
{
    *out << row.name;
}

ProgramRun Quick(std::vector<std::string> arguments)
{
    ProgramRun run = Args(std::move(arguments));
    run.hang_seconds = 10;
    return run;
}

// A page whose reads fail with EIO from 2 MiB on: large enough to be read
// through a memory map, where the kernel used to retry the failing page
// forever while mapping it. Converted into out.htm, whose earlier content
// must stay.
ProgramRun MappedPageThatFails(HangScene& s, std::string& expect, std::vector<std::string> options)
{
    const std::string page = s.FailingPage("fails-past-2m.htm");
    s.Keep("out.htm");
    expect = Message(page, kCannotReadInput, "Input/output error");
    options.insert(options.end(), {page, "-o", s.Path("out.htm")});
    return page.empty() ? ProgramRun{} : Quick(options);
}

std::vector<HangRow> Rows()
{
    return {
        {"ReadErrorDeepInAMappedPage",
         [](HangScene& s, std::string& expect) { return MappedPageThatFails(s, expect, {}); }},
        {"ReadErrorDeepInAMappedPageInTheWebMode",
         [](HangScene& s, std::string& expect) { return MappedPageThatFails(s, expect, {"--web"}); }},
        {"ReadErrorDeepInAMappedPageGivenAsStandardInput",
         [](HangScene& s, std::string& expect) {
             const std::string page = s.FailingPage("fails-past-2m.htm");
             s.Keep("out.htm");
             expect = Message("(standard input)", kCannotReadInput, "Input/output error");
             ProgramRun run = Quick({"-o", s.Path("out.htm")});
             run.stdin_path = page;
             return page.empty() ? ProgramRun{} : run;
         }},
        {"ReadErrorInAPageSmallEnoughToBeRead",
         [](HangScene& s, std::string& expect) {
             const std::string page = s.FailingPage("fails-past-256k.htm");
             s.Keep("out.htm");
             expect = Message(page, kCannotReadInput, "Input/output error");
             return page.empty() ? ProgramRun{} : Quick({page, "-o", s.Path("out.htm")});
         }},
        {"NamedPipeInPlaceWithoutAWriter",
         [](HangScene& s, std::string& expect) {
             const std::string pipe = s.NamedPipe("pipe.htm");
             expect = Message(pipe, kCannotOpenInput, "not a regular file");
             return Quick({"-i", pipe});
         },
         1, {"in.htm", "pipe.htm"}},
        {"NamedPipeInPlaceInATree",
         [](HangScene& s, std::string& expect) {
             fs::create_directory(s.Path("site"));
             const std::string pipe = s.NamedPipe("site/x.htm");
             expect = Message(pipe, kCannotOpenInput, "not a regular file");
             return Quick({"-r", "-i", "--no-progress", pipe});
         },
         1, {"in.htm", "site", "site/x.htm"}},
        {"PipeByNameIsStillConverted",
         [](HangScene& s, std::string& expect) {
             // As `zererod-convert <(command) out.htm` gives it: a pipe's
             // name, which the one-file mode reads to its end.
             int ends[2] = {-1, -1};
             const std::string text = "<p>\xE0\xB8\x81</p>\n";
             if (::pipe2(ends, O_CLOEXEC) != 0 || ::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                 ADD_FAILURE() << "no pipe";
             }
             ::close(ends[1]);
             s.pipe_end = ends[0];
             expect = "";
             ProgramRun run = Quick({"/dev/stdin", s.Path("out.htm")});
             run.stdin_descriptor = ends[0];
             return run;
         },
         0, {"in.htm", "out.htm"},
         [](const HangScene& s) { EXPECT_EQ(ReadFile(s.Path("out.htm")), "<p>\xA1</p>\r\n"); }},
    };
}

class HangTest : public ::testing::TestWithParam<HangRow> {};

TEST_P(HangTest, EndsWithTheFailureAndLeavesNothingBehind)
{
    const HangRow& row = GetParam();
    HangScene scene;
    std::string expect;
    const ProgramRun run = row.arrange(scene, expect);
    if (run.arguments.empty()) {
        GTEST_SKIP() << "no FUSE here (the test helper, /dev/fuse or the right to mount)";
    }
    const ProgramResult result = RunProgram(ZRD_CONVERT_PROGRAM, run);

    EXPECT_EQ(result.exit_code, row.exit_code) << (result.signal == SIGKILL ? "hung, and was killed" : "");
    EXPECT_EQ(result.err, expect);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(ReadFile(scene.Path("in.htm")) == scene.page) << "the input file changed";
    for (const auto& [name, bytes] : scene.untouched) {
        EXPECT_TRUE(ReadFile(scene.Path(name)) == bytes) << name << " changed";
    }
    EXPECT_EQ(scene.Files(), row.files_after) << "a temporary was left behind";
    if (row.also) {
        row.also(scene);
    }
}

INSTANTIATE_TEST_SUITE_P(Hangs, HangTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<HangRow>& row) { return row.param.name; });

} // namespace
} // namespace zererod::testing
