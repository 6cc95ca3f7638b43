// The window's behaviour without a window: a front end that answers from a
// script and writes down what it was asked to show. Each front end's own
// tests drive its real dialogs; these hold the decisions both share.

#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "ui_core/main_window.h"

namespace zererod::ui_core {
namespace {

using conversion::Status;
using zererod::testing::ReadFile;
using zererod::testing::TempDir;
using zererod::testing::WriteFile;

// Stands in for a front end by overriding each pure virtual of MainWindow. The dialogs and
// questions take their answers from two queues, while boxes, titles and state changes are appended
// to vectors in call order. A test fills the queues, calls the commands, then compares what was
// recorded.
class ScriptedWindow : public MainWindow {
public:
    // What the dialogs choose, in turn; nothing is a cancel.
    std::deque<std::optional<std::filesystem::path>> choices;
    // The answers to yes-no boxes, in turn.
    std::deque<bool> answers;

    std::vector<Box> boxes;
    std::vector<std::string> titles;
    std::vector<bool> converting;
    std::vector<bool> remembered;
    int close_requests = 0;
    bool closed = false;

protected:
    // Both dialogs draw on the one queue, so a script must list its paths in the order the
    // commands ask: the input for Open, then the output for ConvertAndSaveAs.
    std::optional<std::filesystem::path> ChooseInput() override { return Next(); }
    std::optional<std::filesystem::path> ChooseOutput() override { return Next(); }
    bool ShowBox(const Box& box) override
    {
        boxes.push_back(box);
        // An OK box has no answer to give, so it must leave the queue alone or a later question
        // would get the wrong one.
        if (!box.yes_no) {
            return false;
        }
        EXPECT_FALSE(answers.empty()) << box.text;
        // A question beyond the script fails the test but still counts as No, because front() on
        // an empty deque is undefined.
        const bool answer = !answers.empty() && answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        return answer;
    }
    void ShowTitle(const std::string& title) override { titles.push_back(title); }
    void ShowConverting(bool on) override { converting.push_back(on); }
    // Joining at once keeps the promise that RunAside returns only when the work has ended. The
    // work still runs on a second thread, but the test's thread is blocked meanwhile, so what
    // callbacks write needs no lock.
    void RunAside(const std::function<void()>& work) override { std::thread(work).join(); }
    void CloseWindow() override
    {
        ++close_requests;
        // Once closed it stays closed, and CanClose is not asked again. A refusal leaves the
        // window open for a later request.
        closed = closed || CanClose();
    }
    void RememberWebPageMode(bool on) override { remembered.push_back(on); }

private:
    // An empty optional in the queue is a scripted cancel. An exhausted queue also acts as a
    // cancel, but fails the test.
    std::optional<std::filesystem::path> Next()
    {
        EXPECT_FALSE(choices.empty()) << "a dialog nobody expected";
        if (choices.empty()) {
            return std::nullopt;
        }
        auto choice = choices.front();
        choices.pop_front();
        return choice;
    }
};

const char kPage[] = "<html><head><meta charset=\"utf-8\"></head><body>\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2"
                     "</body></html>\n";

class Behaviour : public ::testing::Test {
protected:
    // Every call writes to the same path, so a test has one input page at a time.
    std::filesystem::path Page(const std::string& bytes = kPage)
    {
        const auto path = folder_ / "page.htm";
        WriteFile(path, bytes);
        return path;
    }

    // Members are destroyed in reverse order, so the window goes before the folder its files are
    // in.
    TempDir folder_;
    ScriptedWindow window_;
};

// Which box each way a command can fail shows, and which of them end the
// program: those after which nothing sensible is left to do.
TEST_F(Behaviour, FailuresShowTheirBoxAndOnlyFilesThatCannotBeOpenedEndTheProgram)
{
    struct Case {
        const char* what;
        bool open_first;
        // Only the choices for the command under test; the page that `open_first` needs is queued
        // separately.
        std::vector<std::optional<std::filesystem::path>> choices;
        const char* message;
        bool ends;
        int input_opened;
    };
    const auto page = folder_ / "page.htm";
    const Case cases[] = {
        {"convert without input", false, {}, "Please open input file", false, 0},
        {"missing input", false, {folder_ / "missing.htm"}, "Can not open input file", true, 0},
        {"output is the input", true, {page}, "Can not save as the same file", false, 1},
        {"output folder missing", true, {folder_ / "no-folder" / "out.htm"}, "Can not open Output file", true, 1},
    };
    for (const Case& c : cases) {
        ScriptedWindow window;
        Page();
        if (c.open_first) {
            window.choices.push_back(page);
            window.Open();
        }
        window.choices.assign(c.choices.begin(), c.choices.end());
        // One side has to be a std::string, since comparing two char pointers would compare
        // addresses.
        if (c.what == std::string("missing input")) {
            window.Open();
        } else {
            window.ConvertAndSaveAs();
        }
        ASSERT_EQ(window.boxes.size(), 1u) << c.what;
        // The fields not named keep their defaults, so this also requires no icon and a single OK
        // button.
        EXPECT_EQ(window.boxes[0], (Box{c.message, "Error Message"})) << c.what;
        EXPECT_EQ(window.closed, c.ends) << c.what;
        EXPECT_EQ(window.InputOpened, c.input_opened) << c.what;
        // Nothing left over proves that the dialog the case expects was really shown.
        EXPECT_TRUE(window.choices.empty()) << c.what;
    }
}

TEST_F(Behaviour, CancelledDialogsChangeNothing)
{
    // In turn: the first Open is cancelled, the second gets the page, and the save dialog is
    // cancelled.
    window_.choices = {std::nullopt, Page(), std::nullopt};
    window_.Open();
    EXPECT_EQ(window_.InputOpened, 0);
    EXPECT_TRUE(window_.titles.empty());
    window_.Open();
    window_.ConvertAndSaveAs();
    EXPECT_EQ(window_.InputOpened, 1);
    EXPECT_TRUE(window_.boxes.empty());
    EXPECT_TRUE(window_.converting.empty());
    EXPECT_EQ(window_.Title(), "page.htm \u2013 Zererod");
}

// The mode chosen is remembered and decides the next conversion; what that
// conversion noticed is told the way the command line would.
TEST_F(Behaviour, WebPageModeDecidesTheConversionAndItsNotes)
{
    struct Case {
        bool web;
        std::string page;
        Box box;
        // Text the output must contain, or null when the case does not look at the output.
        const char* declaration;
    };
    // The positions are line:column, counted from 1. In kPage the two tags before the meta tag
    // take 12 characters, so it starts at 1:13. In the last page "b" is 2:1 and the Ctrl-Z 2:2,
    // with the 4 bytes of "rest" after it.
    const Case cases[] = {
        {false, kPage,
         {"Warning: the converted page still declares UTF-8 at 1:13, so browsers will not show its Thai text; "
          "convert it with Options, Web page mode",
          "Warning", Box::Icon::kWarning},
         "charset=\"utf-8\""},
        {true, "<meta charset=\"windows-874\">\xC0\xD2",
         {"Copied unchanged: the page already declares Windows-874", "Information", Box::Icon::kInformation},
         "charset=\"windows-874\""},
        {false, "a\r\nb\x1A" "rest",
         {"Warning: a Ctrl-Z byte (0x1A) at 2:2 ends the text; 4 bytes after it were left out", "Warning",
          Box::Icon::kWarning},
         nullptr},
    };
    for (const Case& c : cases) {
        ScriptedWindow window;
        window.ChooseWebPageMode(c.web);
        EXPECT_EQ(window.remembered, std::vector<bool>{c.web});
        const auto output = folder_ / "out.htm";
        window.choices = {Page(c.page), output};
        window.Open();
        window.ConvertAndSaveAs();
        ASSERT_EQ(window.boxes.size(), 1u) << c.page;
        EXPECT_EQ(window.boxes[0], c.box);
        EXPECT_EQ(window.converting, (std::vector<bool>{true, false}));
        EXPECT_EQ(window.InputOpened, 0) << "an input is converted once";
        EXPECT_EQ(window.titles.back(), "Zererod");
        if (c.declaration != nullptr) {
            EXPECT_NE(ReadFile(output).find(c.declaration), std::string::npos) << ReadFile(output);
        }
        EXPECT_FALSE(window.closed);
    }
}

// Closing mid-way asks; the conversion is held at its first progress report
// while the question is answered, so the answer always comes in time.
TEST_F(Behaviour, ClosingWhileConvertingAsksAndYesStopsWithoutAnOutput)
{
    for (const bool stop : {true, false}) {
        ScriptedWindow window;
        const auto output = folder_ / (stop ? "stopped.htm" : "finished.htm");
        window.choices = {Page(std::string(4 << 20, 'a')), output};
        window.answers = {stop};
        // Progress may be reported many times, but only one answer is scripted, so the question is
        // raised at the first report only. The flag is set on the converting thread and read after
        // the join.
        bool asked = false;
        window.OnConvertProgress = [&](std::uint64_t) {
            if (!asked) {
                asked = true;
                EXPECT_TRUE(window.Converting());
                EXPECT_FALSE(window.CanClose()) << "never while converting";
                if (stop) {
                    // A second question here would find the answer queue empty and fail in
                    // ShowBox.
                    EXPECT_FALSE(window.CanClose()) << "asked once: the window closes when stopped";
                }
            }
        };
        window.Open();
        window.ConvertAndSaveAs();
        ASSERT_TRUE(asked);
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0], MainWindow::StopQuestion());
        EXPECT_TRUE(window.boxes[0].default_no);
        // Yes closes the window only through a later CloseWindow, whose CanClose has to succeed
        // once the conversion has ended.
        EXPECT_EQ(window.closed, stop);
        EXPECT_EQ(std::filesystem::exists(output), !stop);
        EXPECT_FALSE(window.Converting());
    }
}

TEST_F(Behaviour, ProgressIsAShareOfTheInputSize)
{
    window_.choices = {Page(std::string(1 << 20, 'a')), folder_ / "out.htm"};
    std::vector<int> seen;
    // An unknown share becomes -1, which the checks below reject wherever it occurs: first, it is
    // under 0; later, it breaks the order.
    window_.OnConvertProgress = [&](std::uint64_t) { seen.push_back(window_.ProgressPerMille().value_or(-1)); };
    window_.Open();
    EXPECT_EQ(window_.ProgressPerMille(), std::nullopt) << "nothing before a conversion";
    window_.ConvertAndSaveAs();
    ASSERT_FALSE(seen.empty());
    // Equal neighbours are allowed, as several reports can round to the same per mille. With the
    // order proven, checking the first and last values bounds all of them.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 0);
    EXPECT_LE(seen.back(), 1000);
}

} // namespace
} // namespace zererod::ui_core
