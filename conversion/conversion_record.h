#pragma once

// What a conversion in place leaves on the file it made, so that a run
// started again (after Ctrl-C, or with the same file named twice) does not
// convert that file a second time: converting is not undone by converting
// again, and a converted page may even read as UTF-8 once more (a ย before a
// no-break space comes out as C2 A0, which is UTF-8 for the no-break space,
// and the ย is lost the second time). The record is an extended attribute
// saying how the file was made, with its size and modification time then:
// a file changed since (edited, touched, copied over) no longer matches it,
// and the record then counts for nothing.

#include <optional>
#include <string>
#include <string_view>

#include "conversion/os_file.h"

namespace zererod::conversion {

inline constexpr const char* kRecordAttribute = "user.zererod";

// Leaves the record on `file`, whose writing is done, made as `how` says
// ("classic", "web", "web strict"). False where it could not be left (a
// file system without extended attributes, Windows): there is then none.
bool LeaveRecord(const os::File& file, std::string_view how);

// How the open `file` was made, when a record on it says so and still
// matches it.
std::optional<std::string> RecordOf(const os::File& file);

} // namespace zererod::conversion
