// The window program started where it cannot show a window: it must say so
// in one line and end with status 1, instead of Qt's abort.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli/tests/run_program.h"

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

} // namespace
} // namespace zererod::ui
