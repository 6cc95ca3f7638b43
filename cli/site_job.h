#pragma once

#include "cli/options.h"

namespace zererod::cli {

// Runs -r: the tree options.files[0] mirrored into options.out_dir, or, with
// no out_dir, the pages of each of options.files converted in place. Returns
// the exit status: 0 when every file was done, 1 when any failed, 128 plus
// the signal when Ctrl-C (or SIGTERM, SIGHUP) stopped it.
int RunSite(const Options& options);

} // namespace zererod::cli
