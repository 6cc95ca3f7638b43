/*
 * Checks which display problem is reported for a given environment and command line, leaving the
 * process's own environment unchanged. Sockets in a temporary folder play one Wayland compositor
 * that listens and one that has gone, and each table row reaches FindDisplayProblem as an argument
 * list and a lookup function. A row passes when its text occurs in the explanation or, for a null
 * text, when there is no explanation. The sockets must be set up, and the stale one closed, before
 * the first row runs.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "ui_kit/display.h"

namespace zererod::ui_kit {
namespace {

using zererod::testing::TempDir;

// A Unix socket at `path`, listening while the object lives; the file stays
// behind afterwards, as a crashed compositor's does.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the array, so the zeroed structure still ends the path
        // with a null byte; a longer path would be cut off there.
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    // Closing the descriptor does not remove the socket's file, which is what turns "stale" into a
    // path that exists but has no listener.
    ~ListeningSocket() { ::close(fd_); }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    int fd_;
};

// No X server is expected to run with this number.
constexpr const char* kSilentX = ":6071";

TEST(FindDisplayProblem, FollowsTheWayQtChoosesItsDisplay)
{
    TempDir runtime;
    const std::string dir = runtime.Path().string();
    // The name used when WAYLAND_DISPLAY is not set; the rows about a default socket depend on it.
    ListeningSocket wayland_0(dir + "/wayland-0");
    ListeningSocket live(dir + "/live");
    { ListeningSocket stale(dir + "/stale"); }

    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        std::vector<std::string> options;
        const char* problem; // a part of the explanation; null: the window can open
    };
    const Case cases[] = {
        {"nothing set", {}, {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"silent X server", {{"DISPLAY", kSilentX}}, {}, "the X display \":6071\" cannot be reached"},
        {"-display names the X server", {}, {"-display", kSilentX}, "\":6071\" cannot be reached"},
        {"Wayland socket in the runtime folder", {{"WAYLAND_DISPLAY", "live"}, {"XDG_RUNTIME_DIR", dir}}, {}, nullptr},
        {"Wayland socket by its path", {{"WAYLAND_DISPLAY", dir + "/live"}}, {}, nullptr},
        {"a Wayland session's default socket", {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", dir}}, {}, nullptr},
        {"Wayland socket nobody listens on",
         {{"WAYLAND_DISPLAY", "stale"}, {"XDG_RUNTIME_DIR", dir}},
         {},
         "the Wayland display \"stale\" cannot be reached"},
        {"Wayland without a runtime folder", {{"WAYLAND_DISPLAY", "live"}}, {}, "XDG_RUNTIME_DIR is not set"},
        {"neither answers, both are named",
         {{"WAYLAND_DISPLAY", "stale"}, {"XDG_RUNTIME_DIR", dir}, {"DISPLAY", kSilentX}},
         {},
         "\"stale\" cannot be reached, and the X display \":6071\" cannot be reached"},
        {"a platform that needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, nullptr},
        {"X chosen without a display", {{"QT_QPA_PLATFORM", "xcb"}}, {}, "DISPLAY is not set"},
        {"X chosen, a displayless platform after it", {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, {}, nullptr},
        {"Wayland chosen with its default socket",
         {{"QT_QPA_PLATFORM", "wayland-egl"}, {"XDG_RUNTIME_DIR", dir}},
         {},
         nullptr},
        {"-platform wins over the environment", {{"QT_QPA_PLATFORM", "offscreen"}}, {"-platform", "xcb"}, "DISPLAY"},
        {"--platform as well", {}, {"--platform", "minimal"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> argv{"zererod"};
        // The pointers belong to the strings in the row, which outlive argv. The reference
        // matters: a copy of each option would die at the end of its turn and leave its pointer
        // dangling.
        for (const std::string& option : c.options) {
            argv.push_back(option.c_str());
        }
        // Behaves like getenv: null for a variable the row does not list, so a display set on the
        // machine running the test cannot leak into the result.
        const auto lookup = [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        const auto problem = FindDisplayProblem(static_cast<int>(argv.size()), argv.data(), lookup);
        if (c.problem == nullptr) {
            EXPECT_FALSE(problem.has_value()) << *problem;
        } else {
            // The next line dereferences the result, so a missing explanation has to end the test
            // here, with the remaining rows not run.
            ASSERT_TRUE(problem.has_value());
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
}

} // namespace
} // namespace zererod::ui_kit
