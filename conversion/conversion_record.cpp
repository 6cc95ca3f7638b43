#include "conversion/conversion_record.h"

#include "conversion/os_tree.h"

namespace zererod::conversion {

namespace {

constexpr std::string_view kMade = "converted ";

// What ties a record to the file as it was left: its size and modification
// time, to the nanosecond where the file system keeps them.
std::string Stamp(const os::EntryStamp& stamp)
{
    std::string nanoseconds = std::to_string(stamp.modified_nanoseconds);
    nanoseconds.insert(0, nanoseconds.size() < 9 ? 9 - nanoseconds.size() : 0, '0');
    return ", size " + std::to_string(stamp.size) + ", modified " + std::to_string(stamp.modified_seconds) + "." +
           nanoseconds;
}

} // namespace

bool LeaveRecord(const os::File& file, std::string_view how)
{
    const auto stamp = os::StampOf(file);
    if (!stamp) {
        return false;
    }
    std::error_code error;
    os::SetExtendedAttribute(file, kRecordAttribute, std::string(kMade) + std::string(how) + Stamp(*stamp), error);
    return !error;
}

std::optional<std::string> RecordOf(const os::File& file)
{
    const auto value = os::ExtendedAttribute(file, kRecordAttribute);
    if (!value) {
        return std::nullopt;
    }
    const auto stamp = os::StampOf(file);
    if (!stamp) {
        return std::nullopt;
    }
    const std::string tail = Stamp(*stamp);
    if (value->size() <= kMade.size() + tail.size() || !value->starts_with(kMade) || !value->ends_with(tail)) {
        return std::nullopt;
    }
    return value->substr(kMade.size(), value->size() - kMade.size() - tail.size());
}

} // namespace zererod::conversion
