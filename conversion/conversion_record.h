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

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/os_file.h"
#include "conversion/os_tree.h"

namespace zererod::conversion {

inline constexpr const char* kRecordAttribute = "user.zererod";

// Leaves the record on `file`, whose writing is done, made as `how` says
// ("classic", "web", "web strict"). False where it could not be left (a
// file system without extended attributes, Windows): there is then none.
bool LeaveRecord(const os::File& file, std::string_view how);

// How the open `file` was made, when a record on it says so and still
// matches it.
std::optional<std::string> RecordOf(const os::File& file);

// A mirrored output (-r --out-dir) carries a record of what it was made
// from: how ("page classic", "page web", "page web strict", "copy", "asset")
// and its source's size and modification time then. `--update` then redoes
// an output whose source or recipe changed, even to an older time (a backup
// restored), and keeps one whose source did not, whatever the output file
// system does to times.
std::string MirrorRecord(std::string_view how, const os::EntryStamp& source);

// Whether the regular file at `target` is the output `how` makes of `source`
// as it is now: its record says so, and the output itself was not changed
// since (its time is still the source's, to the precision its file system
// keeps). Without a record (a file system that keeps none), only a plain copy
// of the same size and time counts.
bool MirrorOutputCurrent(const std::filesystem::path& target, std::string_view how, const os::EntryStamp& source);

} // namespace zererod::conversion
