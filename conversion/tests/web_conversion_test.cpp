#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/conversion_state.h"
#include "conversion/convert.h"
#include "engine/web_converter.h"
#include "tests/support/expected_output.h"
#include "tests/support/temp_dir.h"

namespace zererod::conversion {
namespace {

using zererod::testing::ReadFile;
using zererod::testing::TempDir;
using zererod::testing::WriteFile;

const ConvertOptions kWeb{engine::ConversionMode::kWeb, false};
const ConvertOptions kStrictWeb{engine::ConversionMode::kWeb, true};

struct Converted {
    Status status = Status::kOk;
    std::string output;
    ConvertNotes notes;
    engine::TranscodeStats stats;
};

Converted ConvertFile(const std::string& input, const ConvertOptions& options)
{
    TempDir dir;
    WriteFile(dir / "in.htm", input);
    std::unique_ptr<TextInputFile> in;
    EXPECT_EQ(TextInputFile::Open(dir / "in.htm", in), Status::kOk);
    std::unique_ptr<TextOutputFile> out;
    EXPECT_EQ(TextOutputFile::Create(dir / "out.htm", *in, out), Status::kOk);
    Converted result;
    result.status = out->Finish(ConvertText(*in, *out, &result.stats, options, &result.notes));
    std::error_code error;
    if (std::filesystem::exists(dir / "out.htm", error)) {
        result.output = ReadFile(dir / "out.htm");
    }
    return result;
}

// The engine's web conversion of text with its carriage returns removed,
// each line feed then written as CR LF: what a file conversion gives.
std::string Expected(std::string text)
{
    std::erase(text, '\r');
    engine::VectorSink sink;
    engine::ConvertWebPage(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), sink);
    std::string file;
    for (const std::uint8_t b : sink.Bytes()) {
        if (b == '\n') {
            file += '\r';
        }
        file += static_cast<char>(b);
    }
    return file;
}

TEST(WebConversion, FollowsTheFileConventionsButReadsPastCtrlZ)
{
    const std::string page = "\xEF\xBB\xBF<!DOCTYPE html>\r\n<head><title>\xE0\xB8\x81\xC2\xA9</title>\r\n"
                             "<p>a\x1A" "b\xE0\xB8\x82</p>\r\n";
    const Converted converted = ConvertFile(page, kWeb);
    EXPECT_EQ(converted.status, Status::kOk);
    EXPECT_EQ(converted.output, "<!DOCTYPE html>\r\n<head><meta charset=\"windows-874\"><title>\xA1&#169;</title>\r\n"
                                "<p>a\x1A" "b\xA2</p>\r\n");
}

TEST(WebConversion, APageLongerThanAChunkComesOutAsFromTheEngineAndStaysSoWhenConvertedAgain)
{
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=utf-8></head><body>\n";
    while (page.size() < 700 * 1024) {
        page += "<p title=\"\xE0\xB8\x81\xF0\x9F\x98\x80\">\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA &copy; "
                "\xC2\xA9 <!-- \xC3\xA9 --></p>\r\n<script>s='\xC3\xA9'</script>\n";
    }
    const Converted once = ConvertFile(page, kWeb);
    ASSERT_EQ(once.status, Status::kOk);
    EXPECT_TRUE(once.output == Expected(page));
    EXPECT_FALSE(once.notes.copied_unchanged);
    const Converted twice = ConvertFile(once.output, kWeb);
    EXPECT_TRUE(twice.output == once.output);
    EXPECT_TRUE(twice.notes.copied_unchanged);
}

// A page already in Thai code goes through byte for byte, line ends
// included, however it says so, or if it does not: converted as UTF-8,
// every Thai letter of it would be lost.
TEST(WebConversion, APageInThaiCodeIsCopiedByteForByte)
{
    const std::string padding = "<!--" + std::string(2000, '-') + "-->\r\n";
    const struct {
        const char* what;
        std::string page;
        bool thai_code; // copied for its bytes rather than for its declaration
    } cases[] = {
        {"after <!-->", "<!-->\r\n<meta charset=tis-620><p>\xA1\xD2</p>\r\n", false},
        {"declared in the head past the first kilobyte",
         "<head>\r\n" + padding + "<meta charset=windows-874><p>\xA1</p>\r\n", false},
        {"undeclared", "<!DOCTYPE html>\r\n<title>\xE4\xB7\xC2</title>\r\n", true},
        {"declaring UTF-8", "<meta charset=utf-8>\r\n<p>\xC0\xD2\xC9\xD2\xE4\xB7\xC2</p>\r\n", true},
        {"its first letter past the first kilobyte", padding + "<p>\xC0\xD2\xC9\xD2</p>\r", true},
    };
    for (const auto& c : cases) {
        for (const ConvertOptions& options : {kWeb, kStrictWeb}) {
            const Converted converted = ConvertFile(c.page, options);
            EXPECT_EQ(converted.status, Status::kOk) << c.what;
            EXPECT_TRUE(converted.output == c.page) << c.what;
            EXPECT_TRUE(converted.notes.copied_unchanged) << c.what;
            EXPECT_EQ(converted.notes.thai_code, c.thai_code) << c.what;
            EXPECT_EQ(converted.stats.thai_code, c.thai_code) << c.what;
        }
    }
    // UTF-8 with a stray byte is still UTF-8: converted, the byte shown as U+FFFD.
    const Converted stray = ConvertFile("<meta charset=utf-8><p>\xE0\xB8\x81\xE0\xB8\x82\xA1</p>", kWeb);
    EXPECT_FALSE(stray.notes.copied_unchanged);
    EXPECT_EQ(stray.output, "<meta charset=windows-874><p>\xA1\xA2&#65533;</p>");
}

TEST(WebConversion, OutputBuffersWithAndWithoutLineFeedsComeOutAsFromTheEngine)
{
    // Stretches of output longer than the output file's buffer with no line
    // feed in them (each invalid byte a reference of eight), before, between
    // and after lines, and lines ending right where such a stretch starts.
    std::string stretch;
    while (stretch.size() < 300 * 1024) {
        stretch += "\xFF\xE0\xB8\x81\xC2\xA9 ";
    }
    std::string lines;
    for (int i = 0; i < 4000; ++i) {
        lines += "<p>\xE0\xB8\x81\n\r\n";
    }
    const std::string head = "<!DOCTYPE html>\n<meta charset=utf-8>";
    for (const std::string& page : {head + stretch, head + lines + stretch, head + stretch + lines,
                                    head + stretch + "\n" + stretch + lines + stretch + "\r\n"}) {
        const Converted converted = ConvertFile(page, kWeb);
        ASSERT_EQ(converted.status, Status::kOk);
        EXPECT_TRUE(converted.output == Expected(page));
    }
}

TEST(WebConversion, StrictFailsOnACharacterNotKeptAndLeavesNothing)
{
    const std::string page = "<meta charset=utf-8>\n<p>\xC2\xA9</p>\n<!-- \xE2\x84\xA2 -->";
    const Converted strict = ConvertFile(page, kStrictWeb);
    EXPECT_EQ(strict.status, Status::kCharacterNotKept);
    EXPECT_EQ(strict.output, "");
    ASSERT_TRUE(strict.notes.not_kept.has_value());
    EXPECT_EQ(strict.notes.not_kept->at.line, 3u);
    EXPECT_EQ(strict.notes.not_kept->at.column, 6u);
    EXPECT_EQ(strict.notes.not_kept->code_point, 0x2122u);

    EXPECT_EQ(ConvertFile(page, kWeb).status, Status::kOk);
    EXPECT_EQ(ConvertFile("<p>\xC2\xA9</p>", kStrictWeb).status, Status::kOk);

    TempDir dir;
    WriteFile(dir / "page.htm", page);
    EXPECT_EQ(ConvertInPlace(dir / "page.htm", nullptr, {.convert = kStrictWeb}), Status::kCharacterNotKept);
    EXPECT_EQ(ReadFile(dir / "page.htm"), page);
}

TEST(WebConversion, TheWindowStateTakesTheMode)
{
    TempDir dir;
    WriteFile(dir / "in.htm", "<p>\xC2\xA9\xE0\xB8\x81");
    ConversionState state;
    ASSERT_EQ(state.OpenInput(dir / "in.htm"), Status::kOk);
    ASSERT_EQ(state.ConvertTo(dir / "out.htm", nullptr, kWeb), Status::kOk);
    EXPECT_EQ(ReadFile(dir / "out.htm"), "<meta charset=\"windows-874\"><p>&#169;\xA1");
}

TEST(ClassicConversion, NotesAUtf8DeclarationLeftInThePageAndChangesNothing)
{
    struct Case {
        const char* what;
        std::string page;
        bool noted;
        std::uint64_t line;
        std::uint64_t column;
    };
    const std::string far(300 * 1024, 'x');
    const std::vector<Case> cases = {
        {"meta charset", "<html>\n<head>\n    <meta charset=\"UTF-8\">\n", true, 3, 5},
        {"http-equiv in another spelling", "<META HTTP-EQUIV=Content-Type CONTENT='text/html;charset=utf8' />", true,
         1, 1},
        {"past the first chunk", far + "\n\n<meta charset=utf-8>", true, 3, 1},
        {"the one the classic rules drop",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", false, 0, 0},
        {"another charset", "<meta charset=\"windows-874\">", false, 0, 0},
        {"no meta tag", "<metadata charset=utf-8>", false, 0, 0},
    };
    for (const Case& c : cases) {
        const Converted converted = ConvertFile(c.page, {});
        EXPECT_EQ(converted.status, Status::kOk) << c.what;
        EXPECT_EQ(converted.output, zererod::testing::ExpectedFileBytes(c.page)) << c.what;
        ASSERT_EQ(converted.notes.utf8_declaration.has_value(), c.noted) << c.what;
        if (c.noted) {
            EXPECT_EQ(converted.notes.utf8_declaration->line, c.line) << c.what;
            EXPECT_EQ(converted.notes.utf8_declaration->column, c.column) << c.what;
        }
    }
}

// Columns count characters, as editors show them, not bytes: on a line of
// Thai, wherever the converter's chunks cut it, in both modes and for every
// position a conversion reports.
TEST(Positions, ColumnsCountCharacters)
{
    const std::string thai = "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"; // three letters, nine bytes
    const std::string copyright = "\xC2\xA9";                                 // left as it is by the classic rules
    const std::string trade_mark = "\xE2\x84\xA2";                           // not kept by the web mode
    EXPECT_EQ(ConvertFile("<title>" + thai + "</title><meta charset=\"utf-8\">", {}).notes.utf8_declaration->column,
              19u);
    // A long line of Thai, whose end a chunk boundary cuts somewhere: the
    // character reported lies at each byte around the first boundaries.
    std::string letters;
    while (letters.size() < 256 * 1024 - 128) {
        letters += thai;
    }
    const std::uint64_t letter_count = letters.size() / 3;
    // More lines after, so that the first chunk is a whole one.
    const std::string more = "\n" + std::string(64 * 1024, 'z');
    for (std::size_t pad = 0; pad < 130; ++pad) {
        const std::string line = "a\n" + letters + std::string(pad, 'x');
        const std::uint64_t column = letter_count + pad + 1;
        const Converted classic = ConvertFile(line + copyright + thai + "\n<meta charset=utf-8>" + thai + more, {});
        ASSERT_EQ(classic.status, Status::kOk);
        ASSERT_EQ(classic.stats.first_unconverted.size(), 1u) << pad;
        EXPECT_EQ(classic.stats.first_unconverted[0].line, 2u) << pad;
        EXPECT_EQ(classic.stats.first_unconverted[0].column, column) << pad;
        EXPECT_EQ(classic.notes.utf8_declaration->line, 3u) << pad;
        EXPECT_EQ(classic.notes.utf8_declaration->column, 1u) << pad;

        // In a comment, where no reference can stand for it.
        const Converted web = ConvertFile("a\n<!--" + letters + std::string(pad, 'x') + trade_mark + thai +
                                              trade_mark + "\r\n" + thai + trade_mark + "-->" + more,
                                          kWeb);
        ASSERT_EQ(web.stats.first_not_kept.size(), 3u) << pad;
        EXPECT_EQ(web.stats.first_not_kept[0].at.line, 2u) << pad;
        EXPECT_EQ(web.stats.first_not_kept[0].at.column, column + 4) << pad;
        EXPECT_EQ(web.stats.first_not_kept[1].at.column, column + 8) << pad;
        EXPECT_EQ(web.stats.first_not_kept[2].at.line, 3u) << pad;
        EXPECT_EQ(web.stats.first_not_kept[2].at.column, 4u) << pad;
    }
}

} // namespace
} // namespace zererod::conversion
