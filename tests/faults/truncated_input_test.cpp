// A file cut short between two reads, at the stream level, where the moment
// of the cut is exact.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

} // namespace
} // namespace zererod::conversion
