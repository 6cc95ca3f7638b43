#include "conversion/web_assets.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zererod::conversion {

namespace {

constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
// Only these exact bytes open a rule browsers obey (`@charset 'utf-8';` in
// single quotes, or in capitals, is no such rule to them).
constexpr std::string_view kCharsetRule = "@charset \"";

bool EndsWithIgnoringCase(std::string_view name, std::string_view ending)
{
    return name.size() >= ending.size() &&
           std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](char wanted, char got) { return std::tolower(static_cast<unsigned char>(got)) == wanted; });
}

} // namespace

bool IsPageEncodedAsset(std::string_view name)
{
    return EndsWithIgnoringCase(name, ".css") || EndsWithIgnoringCase(name, ".js");
}

bool IsPlainText(std::string_view name)
{
    return EndsWithIgnoringCase(name, ".txt");
}

void AssetCheck::Feed(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size && head_size_ < sizeof head_; ++i) {
        head_[head_size_++] = data[i];
        if ((head_size_ == sizeof kByteOrderMark && std::memcmp(head_, kByteOrderMark, sizeof kByteOrderMark) == 0) ||
            (head_size_ == kCharsetRule.size() && std::memcmp(head_, kCharsetRule.data(), head_size_) == 0)) {
            declared_ = true;
        }
    }
    non_ascii_ = non_ascii_ || std::any_of(data, data + size, [](std::uint8_t byte) { return byte >= 0x80; });
    valid_ = valid_ && utf8_.Feed(data, size);
}

bool AssetCheck::NeedsMark()
{
    // Finish also fails a character the end of the file cuts off.
    return non_ascii_ && valid_ && utf8_.Finish() && !declared_;
}

Status CopyAsset(const std::filesystem::path& source, const std::filesystem::path& target,
                 const os::EntryStamp& stamp, WorkerBuffers& buffers, FileNotes& notes)
{
    std::error_code& error = notes.reason;
    os::File input = os::OpenSeenFile(source, stamp, error);
    if (error) {
        return Status::kCannotOpenInput;
    }
    // One read through to judge, then the copy from the start; style sheets
    // and scripts are small and still in the cache.
    AssetCheck check;
    std::uint8_t* const buffer = buffers.Chunks().Data();
    const std::size_t capacity = buffers.Chunks().Size();
    while (true) {
        const std::size_t got = input.Read(buffer, capacity, error);
        if (error) {
            return Status::kCannotReadInput;
        }
        if (got == 0) {
            break;
        }
        check.Feed(buffer, got);
    }
    os::Rewind(input, error);
    if (error) {
        return Status::kCannotReadInput;
    }
    return WriteWhole(target, stamp, kMadeAsAsset, notes, [&](os::File& file) {
        if (check.NeedsMark()) {
            file.WriteAll(kByteOrderMark, sizeof kByteOrderMark, error);
        }
        if (!error) {
            os::CopyContents(input, file, buffer, capacity, error);
        }
        return error ? Status::kCannotWriteOutput : Status::kOk;
    });
}

} // namespace zererod::conversion
