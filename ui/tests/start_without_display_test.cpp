// The window program started where it cannot show a window: it must say so
// in one line and end with status 1, instead of Qt's abort.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/run_program.h"

namespace zererod::ui {
namespace {

using zererod::testing::ProgramRun;
using zererod::testing::RunProgram;

void ForgetEveryDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"}) {
        ::unsetenv(name);
    }
}

TEST(StartWithoutDisplay, SaysWhatToDoInOneLineAndFails)
{
    struct Case {
        const char* what;
        const char* display; // null: not set
        const char* because;
    };
    const Case cases[] = {
        {"no display at all", nullptr, "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        // No X server is expected to run with this number.
        {"a display nobody answers on", ":6071", "the X display \":6071\" cannot be reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetEveryDisplay();
        if (c.display != nullptr) {
            ::setenv("DISPLAY", c.display, 1);
        }
        const auto result = RunProgram(ZRD_WINDOW_PROGRAM, ProgramRun{});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "zererod: cannot open the window: " + std::string(c.because) +
                                  ". Start zererod from a desktop session, or convert pages on the command line "
                                  "with zererod-convert.\n");
    }
}

// What `make run` does where the window cannot open: the same refusal, then
// the sample page converted on the command line and some of it shown in Thai.
TEST(StartWithoutDisplay, MakeRunConvertsTheSampleInstead)
{
    ForgetEveryDisplay();
    const std::string result = std::string(ZRD_BUILD_DIR) + "/examples/sample-tis620.htm";
    std::filesystem::remove(result);
    ProgramRun make_run;
    make_run.arguments = {ZRD_BUILD_DIR};
    const auto run = RunProgram(ZRD_SOURCE_DIR "/scripts/run.sh", make_run);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.err.starts_with("zererod: cannot open the window: there is no display")) << run.err;
    EXPECT_NE(run.out.find("-> " + result + " "), std::string::npos) << run.out;
    // Read back from the single-byte output, so the Thai here went through
    // the conversion and back.
    EXPECT_NE(run.out.find("<h1>ร้านกาแฟบ้านสวน</h1>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<p>เปิด&nbsp;ทุกวัน"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("make screenshot"), std::string::npos) << run.out;
    EXPECT_TRUE(std::filesystem::exists(result));
}

} // namespace
} // namespace zererod::ui
