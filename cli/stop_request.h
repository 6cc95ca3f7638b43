#pragma once

namespace zererod::cli {

// Ctrl-C, SIGTERM and SIGHUP during a site run ask the workers to stop after
// the file each has in hand, so that only whole files are left behind and a
// run with --update picks up where this one stopped.
void CatchStopSignals();
// The signal that asked to stop, or 0.
int StopSignal();

} // namespace zererod::cli
