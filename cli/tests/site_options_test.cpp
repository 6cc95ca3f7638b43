#include <gtest/gtest.h>

#include "cli/options.h"
#include "cli/page_filter.h"
#include "cli/progress.h"

namespace zererod::cli {
namespace {

TEST(SiteOptions, ReadsTreeOptionsAndRefusesWhatDoesNotFit)
{
    const ParsedArguments tree = ParseArguments({"-r", "site", "--out-dir", "out", "-j3", "--include=*.php",
                                                 "--include", "*.htm", "--exclude=old/*", "--update",
                                                 "--pages-only", "--no-progress"});
    ASSERT_EQ(tree.error, "");
    EXPECT_EQ(tree.options.mode, Options::Mode::kTree);
    EXPECT_EQ(tree.options.files, std::vector<std::string>{"site"});
    EXPECT_EQ(tree.options.site.jobs, 3u);
    EXPECT_EQ(tree.options.site.include, (std::vector<std::string>{"*.php", "*.htm"}));
    EXPECT_EQ(tree.options.site.exclude, std::vector<std::string>{"old/*"});
    EXPECT_TRUE(tree.options.site.update && tree.options.site.pages_only);
    EXPECT_EQ(tree.options.site.progress, SiteOptions::Progress::kOff);
    EXPECT_EQ(ParseArguments({"--recursive", "-i", "a", "b", "--jobs=2", "--progress"}).error, "");
    // Without -r, the threads one large file may take.
    const ParsedArguments single = ParseArguments({"-j2", "big.htm", "-o", "out.htm"});
    EXPECT_EQ(single.error, "");
    EXPECT_EQ(single.options.site.jobs, 2u);

    const std::vector<std::vector<std::string>> misuses = {
        {"-r", "site"},                                // nowhere to go
        {"-r", "site", "-o", "x"},                     // one output file for a tree
        {"-r", "a", "b", "--out-dir", "out"},          // one tree at a time into a folder
        {"-r", "-i", "site", "--update"},              // nothing to compare in place
        {"--update", "--out-dir", "out", "a.htm"},     // tree options without -r
        {"-r", "site", "--out-dir", "out", "-j", "0"}, // workers from 1
        {"-r", "site", "--out-dir", "out", "-j", "x"},
        {"-r", "site", "--out-dir", "out", "--include="},
    };
    for (const auto& arguments : misuses) {
        EXPECT_NE(ParseArguments(arguments).error, "") << ::testing::PrintToString(arguments);
    }
}

TEST(SiteOptions, PagesAreChosenByNameOrByPath)
{
    struct Case {
        std::vector<std::string> include;
        std::vector<std::string> exclude;
        std::string path;
        bool page;
    };
    const Case cases[] = {
        {{}, {}, "index.html", true},
        {{}, {}, "a/b/PAGE.HTM", true}, // any letter case, at any depth
        {{}, {}, "notes.Txt", true},
        {{}, {}, "style.css", false},
        {{}, {}, "page.htm.bak", false},
        {{}, {}, "html/readme", false}, // a folder's name does not make a page
        {{"*.php"}, {}, "a/x.php", true},
        {{"*.php"}, {}, "a/x.htm", false}, // --include replaces the usual set
        {{}, {"draft*"}, "a/draft-1.htm", false},
        {{}, {"old/*"}, "old/a.htm", false},
        {{}, {"old/*"}, "a/old/x.htm", true}, // a pattern with / matches from the top
        {{}, {"a/old/*"}, "a/old/x/y.htm", false}, // where * crosses folders
        {{}, {"*/old/*"}, "b/old/y.htm", false},
        {{}, {"/index.html"}, "index.html", false}, // the one at the top
        {{}, {"/index.html"}, "a/index.html", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageFilter(c.include, c.exclude).IsPage(c.path), c.page) << c.path;
    }
}

TEST(SiteOptions, ProgressLineAndSummary)
{
    ProgressFigures figures;
    figures.files_done = 120;
    figures.files_total = 10000;
    figures.bytes_done = 3'800'000;
    figures.bytes_total = 316'000'000;
    figures.bytes_worked = 3'800'000;
    figures.seconds = 0.5;
    EXPECT_EQ(FormatProgress(figures), "120/10000 files  3.8/316.0 MB  7.6 MB/s  0:41 left");
    figures.bytes_worked = 0; // nothing read yet: no speed to tell
    EXPECT_EQ(FormatProgress(figures), "120/10000 files  3.8/316.0 MB  -- MB/s  --:-- left");
    // One big file done, many small ones to go: the file rate tells better.
    const ProgressFigures small_left{100, 1000, 900'000'000, 1'000'000'000, 900'000'000, 9.0};
    EXPECT_EQ(FormatProgress(small_left), "100/1000 files  900.0/1000.0 MB  100.0 MB/s  1:21 left");

    SiteTally tally;
    tally.converted = 12;
    tally.copied = 3;
    tally.skipped = 1;
    EXPECT_EQ(FormatSummary(tally, 0.42), "12 converted, 3 copied, 1 skipped, 0 failed in 0.4 s");
}

} // namespace
} // namespace zererod::cli
