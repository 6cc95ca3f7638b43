/*
 * Runs the converter as a separate program, nearly always with --web, and compares its exit code,
 * messages and output bytes with exact expected values. Convert starts one run and hands back what
 * it produced; the fixture supplies the folder the inputs and outputs lie in. The tests begin with
 * the ways in and out, go on to reports and --strict, then to pages copied unchanged, forms and
 * byte-order marks, and end with a run without --web for contrast.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/expected_output.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace zererod::cli {
namespace {

namespace fs = std::filesystem;
using zererod::testing::ExpectedFileBytes;
using zererod::testing::ProgramResult;
using zererod::testing::ProgramRun;
using zererod::testing::ReadFile;
using zererod::testing::TempDir;
using zererod::testing::WriteFile;

const std::string kPage = "<!DOCTYPE html>\n<head><meta charset=\"utf-8\"><title>\xE0\xB8\x81</title></head>\n"
                          "<p>\xC2\xA9 &copy;</p>\n<!-- \xE2\x84\xA2 -->\n";
// What kPage must become: LF turns into CRLF, U+0E01 (E0 B8 81) into the single byte A1, and the
// raw C2 A9 into the numeric reference 169, while the named reference stays as typed.
const std::string kWebPage = "<!DOCTYPE html>\r\n<head><meta charset=\"windows-874\"><title>\xA1</title></head>\r\n"
                             "<p>&#169; &copy;</p>\r\n<!-- &#8482; -->\r\n";

// Without `stdin_path` the program gets an empty standard input, so a run that read it by mistake
// would end instead of waiting.
ProgramResult Convert(std::vector<std::string> arguments, const std::string& stdin_path = "/dev/null")
{
    ProgramRun run;
    run.arguments = std::move(arguments);
    run.stdin_path = stdin_path;
    return zererod::testing::RunProgram(ZRD_CONVERT_PROGRAM, run);
}

// Google Test builds a new fixture for each test, so a test may overwrite page.htm without the
// next one seeing it.
class WebCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(Path("page.htm"), kPage); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    TempDir dir_;
};

// The in-place run has to come last: it overwrites page.htm, which the other three routes read.
TEST_F(WebCommandLineTest, ConvertsByEveryRoute)
{
    const ProgramResult to_file = Convert({"--web", Path("page.htm"), "-o", Path("out.htm")});
    EXPECT_EQ(to_file.exit_code, 0);
    EXPECT_EQ(to_file.err, "");
    EXPECT_EQ(ReadFile(Path("out.htm")), kWebPage);

    const ProgramResult piped = Convert({"--web"}, Path("page.htm"));
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.out, kWebPage);

    fs::create_directory(Path("site"));
    EXPECT_EQ(Convert({"--web", "--out-dir", Path("site"), Path("page.htm")}).exit_code, 0);
    EXPECT_EQ(ReadFile(Path("site/page.htm")), kWebPage);

    EXPECT_EQ(Convert({"--web", "-i", Path("page.htm")}).exit_code, 0);
    EXPECT_EQ(ReadFile(Path("page.htm")), kWebPage);
}

TEST_F(WebCommandLineTest, ReportsWhatItDidAndWhatItCouldNotKeep)
{
    const ProgramResult result = Convert({"--web", "--report", Path("page.htm"), "-o", Path("out.htm")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "zererod-convert: " + Path("page.htm") +
                              ": converted 1 character, wrote 1 reference or escape, rewrote 1 declaration, "
                              "inserted 0 declarations, 1 character not kept (at 4:6 U+2122)\n");
}

// The loss that --report only counts becomes exit code 1 here. Both kinds of output are checked: a
// new file must not exist afterwards, and a page converted in place must keep its bytes.
TEST_F(WebCommandLineTest, StrictFailsWithThePositionAndLeavesNoOutput)
{
    const ProgramResult result = Convert({"--web", "--strict", Path("page.htm"), "-o", Path("out.htm")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "zererod-convert: " + Path("page.htm") +
                              ": 4:6: Can not keep a character in Windows-874 (U+2122)\n");
    EXPECT_FALSE(fs::exists(Path("out.htm")));

    const ProgramResult in_place = Convert({"--web", "--strict", "-i", Path("page.htm")});
    EXPECT_EQ(in_place.exit_code, 1);
    EXPECT_EQ(ReadFile(Path("page.htm")), kPage);
}

TEST_F(WebCommandLineTest, APageInWindows874IsCopiedWithAMessage)
{
    // FF never occurs in UTF-8, so finding it in the output shows that the bytes were copied, not
    // decoded. The message counts TIS-620 as Windows-874.
    WriteFile(Path("tis.htm"), "<meta charset=\"TIS-620\">\r\n<p>\xA1\xFF</p>\r\n");
    const ProgramResult result = Convert({"--web", Path("tis.htm"), Path("out.htm")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "zererod-convert: " + Path("tis.htm") +
                              ": copied unchanged: the page already declares Windows-874\n");
    EXPECT_EQ(ReadFile(Path("out.htm")), ReadFile(Path("tis.htm")));

    // One that declares nothing is copied for its bytes, with --strict too,
    // and so is one from standard input to standard output.
    const std::string undeclared = "<title>\xE4\xB7\xC2</title>\r\n<p>\xC0\xD2\xC9\xD2</p>\n";
    // E4 would open a three-byte UTF-8 sequence, but C2 is no continuation byte, so the text
    // cannot be UTF-8. The mixed line ends must survive as well.
    WriteFile(Path("old.htm"), undeclared);
    const ProgramResult old = Convert({"--web", "--strict", Path("old.htm"), Path("old-out.htm")});
    EXPECT_EQ(old.exit_code, 0);
    EXPECT_EQ(old.err, "zererod-convert: " + Path("old.htm") +
                           ": copied unchanged: the page is in Thai code already, not UTF-8\n");
    EXPECT_EQ(ReadFile(Path("old-out.htm")), undeclared);
    // The message takes the place of the counts --report would give, and goes to standard error,
    // so standard output holds the page alone.
    const ProgramResult through = Convert({"--web", "--report"}, Path("old.htm"));
    EXPECT_EQ(through.exit_code, 0);
    EXPECT_EQ(through.out, undeclared);
    EXPECT_EQ(through.err, "zererod-convert: (standard input): copied unchanged: the page is in Thai code already, "
                           "not UTF-8\n");

    // Its own output is such a page.
    ASSERT_EQ(Convert({"--web", Path("page.htm"), Path("once.htm")}).exit_code, 0);
    // once.htm declares windows-874 by now, so this run must copy it.
    ASSERT_EQ(Convert({"--web", Path("once.htm"), Path("twice.htm")}).exit_code, 0);
    EXPECT_EQ(ReadFile(Path("twice.htm")), ReadFile(Path("once.htm")));
}

// A form that names no encoding is given UTF-8, unless the site wants forms
// to submit in the page's new encoding.
TEST_F(WebCommandLineTest, FormsSubmitInUtf8UnlessToldOtherwise)
{
    // The charset value has no quotes and must get none when it is rewritten.
    WriteFile(Path("form.htm"), "<meta charset=utf-8>\n<form action=/s><input name=q></form>\n");
    ASSERT_EQ(Convert({"--web", Path("form.htm"), Path("utf8.htm")}).exit_code, 0);
    EXPECT_EQ(ReadFile(Path("utf8.htm")),
              "<meta charset=windows-874>\r\n<form action=/s accept-charset=\"utf-8\"><input name=q></form>\r\n");
    ASSERT_EQ(Convert({"--web", "--forms-in-page-encoding", Path("form.htm"), Path("page.htm")}).exit_code, 0);
    EXPECT_EQ(ReadFile(Path("page.htm")), "<meta charset=windows-874>\r\n<form action=/s><input name=q></form>\r\n");
}

// Browsers read a page after a UTF-8 byte-order mark as UTF-8, whatever it
// declares: such a page is converted, not copied.
TEST_F(WebCommandLineTest, APageAfterAByteOrderMarkIsConvertedWhateverItDeclares)
{
    // U+0E44, U+0E17 and U+0E22 come out as E4, B7 and C2, and the mark itself is dropped. The
    // empty error output shows that no copy was reported.
    WriteFile(Path("marked.htm"), "\xEF\xBB\xBF<meta charset=\"windows-874\">\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2");
    const ProgramResult result = Convert({"--web", Path("marked.htm"), Path("out.htm")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(Path("out.htm")), "<meta charset=\"windows-874\">\xE4\xB7\xC2");

    // Only the first mark is dropped. The second counts as the character U+FEFF, decimal 65279,
    // which Windows-874 lacks, so it is written as a reference.
    WriteFile(Path("twice.htm"), "\xEF\xBB\xBF\xEF\xBB\xBF<meta charset=\"windows-874\">\xE0\xB9\x84");
    EXPECT_EQ(Convert({"--web", "-i", Path("twice.htm")}).exit_code, 0);
    EXPECT_EQ(ReadFile(Path("twice.htm")), "&#65279;<meta charset=\"windows-874\">\xE4");
}

TEST_F(WebCommandLineTest, ClassicWarnsOfAUtf8DeclarationLeftButWritesTheSame)
{
    const ProgramResult result = Convert({Path("page.htm"), Path("out.htm")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "zererod-convert: " + Path("page.htm") +
                              ": 2:7: warning: the converted page still declares UTF-8, so browsers will not show "
                              "its Thai text; convert it with --web\n");
    EXPECT_EQ(ReadFile(Path("out.htm")), ExpectedFileBytes(kPage));
}

} // namespace
} // namespace zererod::cli
