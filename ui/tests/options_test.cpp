// The Options menu's "Web page mode" through the real window: where it sits,
// what it does to a conversion, what the user is told, and that the choice
// outlives the window.

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "ui_kit/application.h"
#include "ui_kit/hints.h"
#include "window_fixture.h"

namespace zererod::ui::testing {
namespace {

using ui_kit::Application;
using ui_kit::testing::ChooseFile;
using ui_kit::testing::PressOk;
using ui_kit::testing::WaitFor;

// A page as today's sites write it: the short declaration, Thai in the
// title and text, and characters Windows-874 has no byte for.
const char kModernPage[] = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                           "<title>\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2</title></head>\n"
                           "<body><p>\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 &copy; \xC2\xA9 \xF0\x9F\x98\x80</p>"
                           "</body></html>\n";

// Adds one modal script to the window fixture, shared by both helpers and the tests. GoogleTest
// builds a new fixture object for each TEST_F, so the script, the scratch folder and the settings
// start afresh in every test.
class Options : public WindowTest {
protected:
    // Opens `input` and converts it into `output` with the tool buttons,
    // answering the message boxes that follow with OK; returns them.
    std::vector<ModalSeen> Convert(const QString& input, const QString& output, int boxes)
    {
        // Seen() keeps growing through the test, so the count from before this conversion marks
        // where its own dialogs begin.
        const std::size_t before = script.Seen().size();
        // The answers are queued before the clicks, in the order the dialogs appear: the input for
        // the open button, the output for the convert button, then one OK for each box expected.
        script.Then(ChooseFile(input)).Then(ChooseFile(output));
        for (int i = 0; i < boxes; ++i) {
            script.Then(PressOk());
        }
        Click(form_->OpenButton);
        Click(form_->ConvertButton);
        // An answer left over means that an expected dialog never came. EXPECT is used because
        // ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(script.Unused(), 0u);
        // Skips the two file dialogs and returns only the message boxes. If three dialogs were
        // seen earlier, this conversion's file dialogs are at 3 and 4 and its first box is at 5.
        return {script.Seen().begin() + static_cast<std::ptrdiff_t>(before + 2), script.Seen().end()};
    }

    void NewForm()
    {
        // Only the form is replaced. The settings path stays as the test last set it, so the new
        // window shows what the old one managed to store there.
        Application->DestroyForms();
        Application->CreateForm(form_);
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_));
    }

    ModalScript script;
};

TEST_F(Options, MenuFollowsFileWithOneCheckItemOffAtFirst)
{
    const QList<QAction*> top = form_->MainMenu1->actions();
    // Fatal, because top[0] and top[1] are indexed below.
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[1], form_->Options1->menuAction());
    EXPECT_EQ(form_->Options1->title(), QStringLiteral("Options"));
    ASSERT_EQ(form_->Options1->actions(), QList<QAction*>{form_->Webpagemode1});
    EXPECT_EQ(form_->Webpagemode1->text(), QStringLiteral("Web page mode"));
    EXPECT_TRUE(form_->Webpagemode1->isCheckable());
    EXPECT_FALSE(form_->Webpagemode1->isChecked());
    EXPECT_TRUE(form_->Webpagemode1->shortcut().isEmpty());
    // The File menu stays where it was, and the bar keeps one row.
    EXPECT_LT(form_->MainMenu1->actionGeometry(top[0]).right(), form_->MainMenu1->actionGeometry(top[1]).left());
    EXPECT_EQ(form_->MainMenu1->actionGeometry(top[0]).top(), form_->MainMenu1->actionGeometry(top[1]).top());
}

// Runs each page through the window and through the command line program with the matching
// options, then compares the two outputs byte for byte. The box text is checked against literals,
// while the output needs no literal copy here.
TEST_F(Options, ConversionFollowsTheItemAndTellsWhatTheCommandLineWould)
{
    struct Case {
        const char* what;
        bool web;
        QByteArray page;
        QStringList command_line;
        const char* box;  // nullptr: none
        QString caption;
        QMessageBox::Icon icon;
    };
    // The four bytes spell the same Thai word as the title of kModernPage, here one byte to a
    // letter. The declaration already names Windows-874, so a copy without change is expected.
    const QByteArray windows_874_page(
        "<html><head><meta charset=\"windows-874\"></head><body>\xC0\xD2\xC9\xD2</body></html>\n");
    // The positions in the warnings are line and column, both counted from 1. In kModernPage the
    // second line opens with the 12 characters of "<html><head>", so the declaration is at 2:13.
    // In the second case "<title>", three letters and "</title>" make 7 + 3 + 8 = 18 characters,
    // hence 1:19.
    const Case cases[] = {
        {"modern page, classic", false, kModernPage, {},
         "Warning: the converted page still declares UTF-8 at 2:13, so browsers will not show its Thai text; "
         "convert it with Options, Web page mode",
         QStringLiteral("Warning"), QMessageBox::Warning},
        // The column counts characters, as editors show it: the title's
        // three Thai letters are nine bytes.
        {"Thai before the declaration, classic", false,
         "<title>\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2</title><meta charset=\"utf-8\">",
         {},
         "Warning: the converted page still declares UTF-8 at 1:19, so browsers will not show its Thai text; "
         "convert it with Options, Web page mode",
         QStringLiteral("Warning"), QMessageBox::Warning},
        {"modern page, web", true, kModernPage, {QStringLiteral("--web")}, nullptr, {}, {}},
        {"page in Windows-874 already, web", true, windows_874_page, {QStringLiteral("--web")},
         "Copied unchanged: the page already declares Windows-874", QStringLiteral("Information"),
         QMessageBox::Information},
        {"old page, classic", false, SamplePage(), {}, nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        // A click toggles the item, and its state carries over from the case before, so it is
        // clicked only where it differs. With the cases in this order that happens at the third,
        // to switch on, and at the fifth, to switch off.
        if (form_->Webpagemode1->isChecked() != c.web) {
            ChooseMenuItem(form_->Options1, form_->Webpagemode1);
        }
        ASSERT_EQ(form_->Webpagemode1->isChecked(), c.web) << c.what;
        const QString input = Write(QStringLiteral("page.htm"), c.page);
        const QString output = PathOf(QStringLiteral("out.htm"));
        // All the cases share one output name. Without the removal, a conversion that wrote
        // nothing could pass on the file of the case before.
        QFile::remove(output);
        const std::vector<ModalSeen> boxes = Convert(input, output, c.box != nullptr ? 1 : 0);
        // Stops the test before boxes[0] is read from an empty list.
        ASSERT_EQ(boxes.size(), c.box != nullptr ? 1u : 0u) << c.what;
        if (c.box != nullptr) {
            ExpectNote(boxes[0], c.box, c.caption, c.icon);
        }
        EXPECT_EQ(Read(output), ConvertedByTheCommandLine(input, c.command_line)) << c.what;
        // A warning or an information box reports a success, so the window must still be open
        // afterwards.
        EXPECT_FALSE(ProgramEnded()) << c.what;
    }
}

TEST_F(Options, WebOutputKeepsWhatWindows874CannotHold)
{
    // The mode is off in a fresh window, so a single click turns it on.
    ChooseMenuItem(form_->Options1, form_->Webpagemode1);
    const QString output = PathOf(QStringLiteral("out.htm"));
    ASSERT_TRUE(Convert(Write(QStringLiteral("page.htm"), kModernPage), output, 0).empty());
    const QByteArray converted = Read(output);
    EXPECT_TRUE(converted.contains("<meta charset=\"windows-874\">")) << converted.toStdString();
    // In Windows-874 a Thai letter's byte is its code point less 0x0E00 plus 0xA0: U+0E20 becomes
    // C0 and U+0E32 becomes D2.
    EXPECT_TRUE(converted.contains("<title>\xC0\xD2\xC9\xD2</title>")) << converted.toStdString();
    // The reference already in the page stays as written, while the raw characters become decimal
    // references: U+00A9 is 169. U+1F600 is 128512, one reference for the whole character and not
    // one for each half of a surrogate pair.
    EXPECT_TRUE(converted.contains("&copy; &#169; &#128512;")) << converted.toStdString();
}

TEST_F(Options, ChoiceOutlivesTheWindow)
{
    ChooseMenuItem(form_->Options1, form_->Webpagemode1);
    ASSERT_TRUE(form_->Webpagemode1->isChecked());
    NewForm();
    EXPECT_TRUE(form_->Webpagemode1->isChecked());
    // Switching off has to be stored as well. Off is also the state of a window with no settings,
    // but here the settings hold "on" from the first half, so the second new window shows off only
    // if the change was saved.
    ChooseMenuItem(form_->Options1, form_->Webpagemode1);
    NewForm();
    EXPECT_FALSE(form_->Webpagemode1->isChecked());
    EXPECT_TRUE(QDir(PathOf(QStringLiteral("settings"))).exists()) << "kept in the test's own settings";
}

TEST_F(Options, SettingsThatCannotBeWrittenLeaveTheChoiceForThisRun)
{
    // A folder for the settings cannot be made inside a plain file, whoever
    // the user is.
    const QString blocker = Write(QStringLiteral("blocker"), "not a folder");
    // Replaces the paths chosen in SetUp. Qt applies setPath only to QSettings objects made
    // afterwards, and both formats are redirected so that neither still leads to the writable
    // folder.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, blocker + QStringLiteral("/settings"));
    }
    ChooseMenuItem(form_->Options1, form_->Webpagemode1);
    EXPECT_TRUE(form_->Webpagemode1->isChecked());
    const QString input = Write(QStringLiteral("page.htm"), kModernPage);
    const QString output = PathOf(QStringLiteral("out.htm"));
    // No box is scripted or expected: the failed save must not disturb the conversion, which still
    // runs in web mode as the comparison below shows.
    EXPECT_TRUE(Convert(input, output, 0).empty());
    EXPECT_EQ(Read(output), ConvertedByTheCommandLine(input, {QStringLiteral("--web")}));
    // The new window looks for its settings under the same blocked path, finds none and starts
    // with the item off.
    NewForm();
    EXPECT_FALSE(form_->Webpagemode1->isChecked()) << "nothing was remembered";
}

TEST_F(Options, HighlightedItemShowsItsLongHintInTheStatusLine)
{
    // A hint has the form "short|long". Section 0 is the part before the bar, and the long part is
    // what the status line is compared with below.
    EXPECT_EQ(ui_kit::GetHint(form_->Webpagemode1).section(u'|', 0, 0), QStringLiteral("Web page mode"));
    const QString long_hint = ui_kit::GetLongHint(ui_kit::GetHint(form_->Webpagemode1));
    ASSERT_FALSE(long_hint.isEmpty());
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_));
    OpenMenu(form_->Options1);
    // Opening the menu with a click on the bar must not highlight an item by itself, or the
    // message awaited below could be there before the mouse moves.
    EXPECT_TRUE(form_->StatusBar1->currentMessage().isEmpty()) << "nothing highlighted yet";
    QTest::mouseMove(form_->Options1, form_->Options1->actionGeometry(form_->Webpagemode1).center());
    // The message is waited for, since the highlight need not have reached the status line when
    // mouseMove returns.
    EXPECT_TRUE(WaitFor([&] { return form_->StatusBar1->currentMessage() == long_hint; }, 1000))
        << form_->StatusBar1->currentMessage().toStdString();
    EXPECT_EQ(Application->Hint(), long_hint);
    EXPECT_LE(form_->StatusBar1->fontMetrics().horizontalAdvance(long_hint), form_->StatusBar1->width() - 30)
        << "the hint shows whole";
    // Closing the menu must take the hint away again. It also leaves the status line empty for the
    // check on the File menu.
    form_->Options1->hide();
    EXPECT_TRUE(form_->StatusBar1->currentMessage().isEmpty());
    // The File menu's items still show none.
    OpenMenu(form_->File1);
    QTest::mouseMove(form_->File1, form_->File1->actionGeometry(form_->Saveas1).center());
    EXPECT_TRUE(form_->StatusBar1->currentMessage().isEmpty());
    form_->File1->hide();
}

} // namespace
} // namespace zererod::ui::testing
