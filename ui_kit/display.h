#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zererod::ui_kit {

// Reads one environment variable: null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// Why the window could not be shown here, or nothing when it could. Qt ends
// the process with an abort inside the application object's constructor when
// its platform finds no display, so this is decided before one exists, the
// way Qt chooses: Qt's own "-platform NAME" option or QT_QPA_PLATFORM when
// given (platforms that need no display, such as offscreen, are left to Qt),
// otherwise an X display named by DISPLAY (or "-display NAME") or a Wayland
// display (WAYLAND_DISPLAY, or a Wayland session's default one) that answers.
// Always nothing where the window system is not X or Wayland.
std::optional<std::string> FindDisplayProblem(int argc, const char* const* argv, const EnvironmentLookup& environment);

} // namespace zererod::ui_kit
