// A file cut short between two reads, at the stream level, where the moment
// of the cut is exact.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "conversion/problem.h"
#include "conversion/second_converter.h"
#include "conversion/text_input.h"
#include "tests/support/temp_dir.h"

namespace zererod::conversion {
namespace {

namespace fs = std::filesystem;

TEST(TruncatedInput, ACutBelowWhatWasAlreadyReadIsAReadFailure)
{
    testing::TempDir dir;
    const fs::path path = dir / "in.htm";
    testing::WriteFile(path, std::string(300 * 1024, 'a'));
    std::unique_ptr<TextInputFile> input;
    ASSERT_EQ(TextInputFile::Open(path, input), Status::kOk);

    std::vector<std::uint8_t> buffer(256 * 1024);
    std::size_t got = 0;
    ASSERT_EQ(input->Read(buffer.data(), buffer.size(), got), Status::kOk);
    ASSERT_EQ(got, buffer.size());

    fs::resize_file(path, 1000); // the rest of the text is gone, and part of what was read
    EXPECT_EQ(input->Read(buffer.data(), buffer.size(), got), Status::kCannotReadInput);
    EXPECT_EQ(got, 0u);
}

// A large file is read from a memory map, where reading a page the file no
// longer reaches is a fault, not a short read: it must still come out as
// the read failure, wherever it strikes, and the process's own handling of
// that fault must be back once the file is closed.
TEST(TruncatedInput, ACutUnderTheMemoryMapIsAReadFailure)
{
    testing::TempDir dir;
    const fs::path path = dir / "in.htm";
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
    std::vector<std::uint8_t> buffer(256 * 1024);
    const std::uint8_t* data = nullptr;
    std::size_t got = 0;
    volatile std::uint8_t seen = 0;
    auto read_all = [&] {
        for (std::size_t i = 0; i < got; ++i) {
            seen = data[i];
        }
    };

    enum class Cut { kWhileRead, kWhileReadOnToTheEnd, kBeforeTheLook, kUnderTheSecondThread };
    for (const Cut cut : {Cut::kWhileRead, Cut::kWhileReadOnToTheEnd, Cut::kBeforeTheLook, Cut::kUnderTheSecondThread}) {
        testing::WriteFile(path, std::string(3 * 1024 * 1024, 'a'));
        std::unique_ptr<TextInputFile> input;
        ASSERT_EQ(TextInputFile::Open(path, input), Status::kOk);
        ASSERT_EQ(input->Read(buffer.data(), buffer.size(), got), Status::kOk); // the start is always cleaned
        ASSERT_EQ(input->ReadInPlace(buffer.data(), buffer.size(), data, got), Status::kOk);
        ASSERT_NE(data, buffer.data()) << "a large file is read where it lies";
        std::size_t ahead = 0;
        const std::uint8_t* const next = input->PeekMapped(1 << 20, ahead);
        ASSERT_NE(next, nullptr);
        fs::resize_file(path, 1000);
        if (cut == Cut::kBeforeTheLook) {
            // The next stretch is looked at for carriage returns first.
            EXPECT_EQ(input->ReadInPlace(buffer.data(), buffer.size(), data, got), Status::kCannotReadInput);
        } else if (cut == Cut::kWhileRead) {
            EXPECT_EQ(input->ReadMapped(read_all), Status::kCannotReadInput);
        } else if (cut == Cut::kWhileReadOnToTheEnd) {
            // For readers a jump could not unwind: the rest reads as zeros.
            seen = 1;
            EXPECT_EQ(input->ReadMappedReadingZeros(read_all), Status::kCannotReadInput);
            EXPECT_EQ(seen, 0) << "the last byte read";
        } else {
            // Converted on a thread of its own (or taken back by this one
            // when that thread is slow to start) while this one reads too.
            SecondConverter second(ahead, 64 * 1024);
            second.Start(next, ahead);
            EXPECT_EQ(input->ReadMapped([] {}, [&] { return second.Finish(); }), Status::kCannotReadInput);
        }
        EXPECT_EQ(input->Error(), MakeError(Problem::kInputShrank));
        EXPECT_EQ(input->Read(buffer.data(), buffer.size(), got), Status::kCannotReadInput) << "read on after it";
    }

    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGBUS, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
} // namespace zererod::conversion
