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
    for (std::size_t i = 0; i < size && !invalid_; ++i) {
        const std::uint8_t byte = data[i];
        if (head_size_ < sizeof head_) {
            head_[head_size_++] = byte;
            if ((head_size_ == sizeof kByteOrderMark &&
                 std::memcmp(head_, kByteOrderMark, sizeof kByteOrderMark) == 0) ||
                (head_size_ == kCharsetRule.size() && std::memcmp(head_, kCharsetRule.data(), head_size_) == 0)) {
                declared_ = true;
            }
        }
        if (continuation_ > 0) {
            if (byte < second_min_ || byte > second_max_) {
                invalid_ = true;
            }
            second_min_ = 0x80;
            second_max_ = 0xBF;
            --continuation_;
            continue;
        }
        if (byte < 0x80) {
            continue;
        }
        non_ascii_ = true;
        if (byte >= 0xC2 && byte <= 0xDF) {
            continuation_ = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            continuation_ = 2;
            second_min_ = byte == 0xE0 ? 0xA0 : 0x80;
            second_max_ = byte == 0xED ? 0x9F : 0xBF;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            continuation_ = 3;
            second_min_ = byte == 0xF0 ? 0x90 : 0x80;
            second_max_ = byte == 0xF4 ? 0x8F : 0xBF;
        } else {
            invalid_ = true;
        }
    }
}

bool AssetCheck::NeedsMark() const
{
    return non_ascii_ && !invalid_ && continuation_ == 0 && !declared_;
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
