/*
 * Checks how style sheets and scripts are picked out by name, when their bytes call for a UTF-8
 * byte-order mark, and how they are copied with it. The byte check is fed the content in pieces of
 * any size and asked for its verdict after the last one. The copy test runs the same decision on
 * real files, one that gets the mark and one that does not.
 */
#include <gtest/gtest.h>

#include <string>

#include "conversion/os_tree.h"
#include "conversion/web_assets.h"
#include "tests/support/temp_dir.h"

namespace zererod::conversion {
namespace {

using zererod::testing::ReadFile;
using zererod::testing::TempDir;
using zererod::testing::WriteFile;

// Only the last extension counts, in either case of letters, and it needs its dot: a file named
// just "js" is no script.
TEST(WebAssets, StyleSheetsAndScriptsByName)
{
    EXPECT_TRUE(IsPageEncodedAsset("site/a/style.css"));
    EXPECT_TRUE(IsPageEncodedAsset("APP.JS"));
    EXPECT_FALSE(IsPageEncodedAsset("module.mjs")); // always read as UTF-8
    EXPECT_FALSE(IsPageEncodedAsset("style.css.map"));
    EXPECT_FALSE(IsPageEncodedAsset("js"));
}

TEST(WebAssets, OnlyUndeclaredUtf8TextGetsAMark)
{
    struct Case {
        std::string bytes;
        bool mark;
    };
    // The mark is wanted for well-formed UTF-8 with at least one character beyond ASCII and no
    // declaration of its own. The bad sequences show the edges: C0 80 spells U+0000 in two bytes,
    // ED A0 80 would be U+D800, and F4 90 80 80 would be U+110000.
    const Case cases[] = {
        {"p::before { content: \"\xE0\xB8\x81\"; }", true},
        {"var t = '\xF0\x9F\x98\x80';", true},              // four bytes
        {"p { color: red; }", false},                       // ASCII reads the same either way
        {"", false},
        {"\xEF\xBB\xBFp::before { content: \"\xE0\xB8\x81\"; }", false}, // marked already
        {"@charset \"utf-8\";\np::before { content: \"\xE0\xB8\x81\"; }", false},
        // Browsers obey only the exact bytes `@charset "`.
        {"@charset 'utf-8';\np::before { content: \"\xE0\xB8\x81\"; }", true},
        {"@CHARSET \"utf-8\";\np::before { content: \"\xE0\xB8\x81\"; }", true},
        {"@charset  \"utf-8\";\np::before { content: \"\xE0\xB8\x81\"; }", true},
        {"p::before { content: \"\xA1\"; }", false},        // already single-byte Thai
        {"x = '\xE0\xB8';", false},                         // a sequence cut short
        {"x = '\xE0\xB8\x81", true},
        {"x = '\xE0\xB8", false},                           // cut off at the end
        {"x = '\xC0\x80';", false},                         // overlong
        {"x = '\xED\xA0\x80';", false},                     // a surrogate
        {"x = '\xF4\x90\x80\x80';", false},                 // past U+10FFFF
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        AssetCheck whole;
        whole.Feed(data, c.bytes.size());
        EXPECT_EQ(whole.NeedsMark(), c.mark) << c.bytes;
        // One byte per call splits every sequence, byte-order mark and `@charset "`, so the check
        // must carry its state from call to call.
        AssetCheck bytewise; // the same across chunk seams
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            bytewise.Feed(data + i, 1);
        }
        EXPECT_EQ(bytewise.NeedsMark(), c.mark) << c.bytes;
    }
}

TEST(WebAssets, CopyPutsTheMarkInFrontAndKeepsModeAndTime)
{
    TempDir dir;
    const std::string utf8 = "p::before { content: \"\xE0\xB8\x81\"; }\r\n";
    const std::string single_byte = "p::before { content: \"\xA1\"; }\r\n";
    WriteFile(dir / "thai.css", utf8);
    WriteFile(dir / "tis.css", single_byte);
    // Shared by all the copies below, so nothing of one file may show up in the next.
    WorkerBuffers buffers;
    for (const char* name : {"thai.css", "tis.css"}) {
        std::error_code error;
        const auto stamp = os::StampOf(dir / name, error);
        ASSERT_TRUE(stamp);
        // Starts from the source's own stamp, then takes a mode and a time that a freshly written
        // file would not have by chance, so a match shows they were set.
        os::EntryStamp wanted = *stamp;
        wanted.mode = 0604;
        wanted.modified_seconds = 1'000'000'000;
        FileNotes notes;
        ASSERT_EQ(CopyAsset(dir / name, dir / (std::string("out-") + name), wanted, buffers, notes), Status::kOk);
        const auto made = os::StampOf(dir / (std::string("out-") + name), error);
        ASSERT_TRUE(made);
#ifdef _WIN32
        // Windows keeps only the owner's write bit, as the read-only attribute.
        EXPECT_EQ(made->mode, 0644u);
#else
        EXPECT_EQ(made->mode, 0604u);
#endif
        EXPECT_EQ(made->modified_seconds, 1'000'000'000);
    }
    // The marked copy is three bytes longer and otherwise the same; CR LF stays as it was in both.
    EXPECT_EQ(ReadFile(dir / "out-thai.css"), "\xEF\xBB\xBF" + utf8);
    EXPECT_EQ(ReadFile(dir / "out-tis.css"), single_byte);
    // A missing source is told by the status, with the system's reason in the notes.
    FileNotes notes;
    EXPECT_EQ(CopyAsset(dir / "missing.css", dir / "out.css", {}, buffers, notes), Status::kCannotOpenInput);
    EXPECT_EQ(notes.reason, std::errc::no_such_file_or_directory);
}

} // namespace
} // namespace zererod::conversion
