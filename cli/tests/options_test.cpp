/*
 * Feeds argument lists straight to ParseArguments and checks the options or the error text that
 * comes back; no file is opened. An empty error means the list was accepted, so the tests look at
 * it before they rely on the parsed fields. The cases cover the spellings of an option, which mode
 * wins, and options that need another one.
 */
#include <gtest/gtest.h>

#include "cli/options.h"

namespace zererod::cli {
namespace {

TEST(Options, ReadsTheFormsOfEachOption)
{
    struct Case {
        std::vector<std::string> arguments;
        Options::Mode mode;
        std::string input;
        std::string output;
    };
    // A name left out reads as "-", so an empty list gives "-" for both. After "--" even "-o" is a
    // plain file name, which the last case expects as its input.
    const Case cases[] = {
        {{}, Options::Mode::kConvert, "-", "-"},
        {{"in.htm"}, Options::Mode::kConvert, "in.htm", "-"},
        {{"in.htm", "out.htm"}, Options::Mode::kConvert, "in.htm", "out.htm"},
        {{"-o", "out.htm", "in.htm"}, Options::Mode::kConvert, "in.htm", "out.htm"},
        {{"-oout.htm"}, Options::Mode::kConvert, "-", "out.htm"},
        {{"--output=out.htm", "--", "-o"}, Options::Mode::kConvert, "-o", "out.htm"},
    };
    for (const Case& c : cases) {
        const ParsedArguments parsed = ParseArguments(c.arguments);
        ASSERT_EQ(parsed.error, "") << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed.options.mode, c.mode);
        EXPECT_EQ(parsed.options.input, c.input);
        EXPECT_EQ(parsed.options.output, c.output);
    }
}

TEST(Options, HelpAndVersionWinOverEverythingElseThatParses)
{
    EXPECT_EQ(ParseArguments({"in.htm", "-i", "--help"}).options.mode, Options::Mode::kHelp);
    EXPECT_EQ(ParseArguments({"a", "b", "c", "--version"}).options.mode, Options::Mode::kVersion);
    // An option that is not known still fails the parse, even with --help after it.
    EXPECT_NE(ParseArguments({"--bogus", "--help"}).error, "");
}

TEST(Options, BatchModesTakeTheirFiles)
{
    // --report comes after the files here: options are still recognised once file names have
    // begun.
    const ParsedArguments out_dir = ParseArguments({"--out-dir=site", "a.htm", "b.htm", "--report"});
    ASSERT_EQ(out_dir.error, "");
    EXPECT_EQ(out_dir.options.mode, Options::Mode::kOutDir);
    EXPECT_EQ(out_dir.options.out_dir, "site");
    EXPECT_EQ(out_dir.options.files, (std::vector<std::string>{"a.htm", "b.htm"}));
    EXPECT_TRUE(out_dir.options.report);

    const ParsedArguments in_place = ParseArguments({"-i", "a.htm"});
    ASSERT_EQ(in_place.error, "");
    EXPECT_EQ(in_place.options.mode, Options::Mode::kInPlace);
}

TEST(Options, WebModeAndStrictness)
{
    const ParsedArguments classic = ParseArguments({"in.htm"});
    EXPECT_FALSE(classic.options.web);
    const ParsedArguments web = ParseArguments({"-i", "--web", "--strict", "a.htm"});
    ASSERT_EQ(web.error, "");
    EXPECT_TRUE(web.options.web);
    EXPECT_TRUE(web.options.strict);
    // Compared word for word, so a change to the message must be made here too.
    EXPECT_EQ(ParseArguments({"--strict", "in.htm"}).error, "--strict needs --web");
    EXPECT_TRUE(ParseArguments({"--web", "--forms-in-page-encoding", "in.htm"}).options.forms_in_page_encoding);
    EXPECT_EQ(ParseArguments({"--forms-in-page-encoding", "in.htm"}).error, "--forms-in-page-encoding needs --web");
    EXPECT_TRUE(ParseArguments({"--web", "--forms-in-page-encoding", "-r", "a", "--out-dir", "b"})
                    .options.forms_in_page_encoding);
    // --web is a plain switch, and a value attached to it is an error.
    EXPECT_NE(ParseArguments({"--web=yes", "in.htm"}).error, "");
}

} // namespace
} // namespace zererod::cli
