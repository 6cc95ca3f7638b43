#pragma once

namespace zererod::conversion::os {

// Installs, once, the console handler that removes temporary files when
// Ctrl-C, Ctrl-Break or closing the console ends the program. A handler
// installed after it runs before it and may keep the program going.
void InstallConsoleHandler();

} // namespace zererod::conversion::os
