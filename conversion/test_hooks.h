#pragma once

// Points where a test must change the file system at an exact moment of a
// run (a name swapped after the walk, an entry gone while its folder is
// listed), instead of hoping a sleep lands there. Test builds only: elsewhere
// these do nothing.

namespace zererod::conversion {

// With the environment variable `variable` naming a FIFO, the first call for
// that variable waits until a test has opened the FIFO, made its changes and
// closed it; later calls go straight on.
void HoldForTests(const char* variable);

} // namespace zererod::conversion
