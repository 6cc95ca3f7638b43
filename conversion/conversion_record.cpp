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

namespace {

// Whether the output's time is the source's as its file system keeps it: to
// the nanosecond, or cut to whole microseconds or seconds.
bool SameTime(const os::EntryStamp& output, const os::EntryStamp& source)
{
    if (output.modified_seconds != source.modified_seconds) {
        return false;
    }
    const std::int64_t kept = output.modified_nanoseconds;
    const std::int64_t wanted = source.modified_nanoseconds;
    return kept == wanted || kept == wanted / 1000 * 1000 || kept == 0;
}

} // namespace

std::string MirrorRecord(std::string_view how, const os::EntryStamp& source)
{
    return "made " + std::string(how) + " of" + Stamp(source);
}

bool MirrorOutputCurrent(const std::filesystem::path& target, std::string_view how, const os::EntryStamp& source)
{
    std::error_code error;
    const os::File output = os::OpenSeenFile(target, os::EntryStamp{}, error);
    const auto made = error ? std::nullopt : os::StampOf(output);
    if (!made || !SameTime(*made, source)) {
        return false;
    }
    if (const auto record = os::ExtendedAttribute(output, kRecordAttribute)) {
        return *record == MirrorRecord(how, source);
    }
    return how == "copy" && made->size == source.size;
}

} // namespace zererod::conversion
