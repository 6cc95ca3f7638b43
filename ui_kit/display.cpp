#include "ui_kit/display.h"

#include <string_view>
#include <vector>

#if defined(__unix__) && !defined(__APPLE__)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#define ZRD_X_OR_WAYLAND 1
#endif

#ifdef ZRD_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace zererod::ui_kit {

#ifndef ZRD_X_OR_WAYLAND

std::optional<std::string> FindDisplayProblem(int, const char* const*, const EnvironmentLookup&)
{
    return std::nullopt;
}

#else

namespace {

bool IsSet(const char* value)
{
    return value != nullptr && value[0] != '\0';
}

std::string Quoted(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

// The value of Qt's command-line option `name` ("-platform", "-display"),
// written with one dash or two; the last one given counts, as in Qt.
const char* QtOption(int argc, const char* const* argv, std::string_view name)
{
    const char* value = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--")) {
            argument.remove_prefix(1);
        }
        if (argument == name) {
            value = argv[++i];
        }
    }
    return value;
}

// Whether an X server accepts us, authorization included: the same
// connection Qt's xcb platform makes, so a display it would refuse counts.
bool XDisplayAnswers(const char* name)
{
#ifdef ZRD_HAVE_XCB
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
#else
    // Without xcb to ask, a display that is named is left to Qt.
    (void)name;
    return true;
#endif
}

// Whether something listens on the Wayland socket at `path`.
bool WaylandSocketAnswers(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    path.copy(address.sun_path, path.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return false;
    }
    const bool answers = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(socket);
    return answers;
}

class DisplaySearch {
public:
    DisplaySearch(int argc, const char* const* argv, const EnvironmentLookup& environment)
        : argc_(argc), argv_(argv), environment_(environment)
    {
    }

    // True when the X display answers; otherwise says why not.
    bool TryX(bool named_only)
    {
        const char* option = QtOption(argc_, argv_, "-display");
        const char* name = option != nullptr ? option : environment_("DISPLAY");
        if (!IsSet(name)) {
            if (!named_only) {
                reasons_.push_back("DISPLAY is not set");
            }
            return false;
        }
        if (XDisplayAnswers(name)) {
            return true;
        }
        reasons_.push_back("the X display " + Quoted(name) + " cannot be reached");
        return false;
    }

    // True when the Wayland display answers; otherwise says why not. Like
    // the Wayland client library, an unnamed display is "wayland-0" in the
    // user's runtime folder.
    bool TryWayland(bool named_only)
    {
        if (IsSet(environment_("WAYLAND_SOCKET"))) {
            return true; // handed over already connected
        }
        const char* name = environment_("WAYLAND_DISPLAY");
        if (!IsSet(name)) {
            const char* session = environment_("XDG_SESSION_TYPE");
            if (named_only && !(session != nullptr && std::string_view(session) == "wayland")) {
                return false;
            }
            name = "wayland-0";
        }
        std::string path = name;
        if (name[0] != '/') {
            const char* runtime_dir = environment_("XDG_RUNTIME_DIR");
            if (!IsSet(runtime_dir)) {
                reasons_.push_back("the Wayland display " + Quoted(name) + " cannot be found (XDG_RUNTIME_DIR is not set)");
                return false;
            }
            path = std::string(runtime_dir) + "/" + name;
        }
        if (WaylandSocketAnswers(path)) {
            return true;
        }
        reasons_.push_back("the Wayland display " + Quoted(name) + " cannot be reached");
        return false;
    }

    std::string Reasons() const
    {
        if (reasons_.empty()) {
            return "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        }
        std::string text;
        for (const std::string& reason : reasons_) {
            if (!text.empty()) {
                text += ", and ";
            }
            text += reason;
        }
        return text;
    }

private:
    int argc_;
    const char* const* argv_;
    const EnvironmentLookup& environment_;
    std::vector<std::string> reasons_;
};

} // namespace

std::optional<std::string> FindDisplayProblem(int argc, const char* const* argv, const EnvironmentLookup& environment)
{
    DisplaySearch search(argc, argv, environment);
    const char* platforms = QtOption(argc, argv, "-platform");
    if (!IsSet(platforms)) {
        platforms = environment("QT_QPA_PLATFORM");
    }
    if (!IsSet(platforms)) {
        // Qt's default on these systems: Wayland first when there is one, X
        // otherwise.
        if (search.TryWayland(true) || search.TryX(true)) {
            return std::nullopt;
        }
        return search.Reasons();
    }
    // A chosen platform is a list of "name:options", tried in turn.
    std::string_view list = platforms;
    while (!list.empty()) {
        const std::size_t end = list.find(';');
        std::string_view entry = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        const std::string_view name = entry.substr(0, entry.find(':'));
        if (name.empty()) {
            continue;
        }
        if (name == "xcb") {
            if (search.TryX(false)) {
                return std::nullopt;
            }
        } else if (name.starts_with("wayland")) {
            if (search.TryWayland(false)) {
                return std::nullopt;
            }
        } else {
            return std::nullopt; // a platform without a display server: Qt's own affair
        }
    }
    return search.Reasons();
}

#endif

} // namespace zererod::ui_kit
