// The open and convert commands through the real window: every row of the
// conversion state table, driven by clicks on the buttons and menu items and
// answered on the real dialogs and message boxes.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "ui_kit/application.h"
#include "window_fixture.h"

namespace zererod::ui::testing {
namespace {

using ui_kit::Application;
using ui_kit::testing::CancelDialog;
using ui_kit::testing::ChooseFile;
using ui_kit::testing::PressButton;
using ui_kit::testing::PressEnter;
using ui_kit::testing::PressOk;
using ui_kit::testing::TypeFileName;
using ui_kit::testing::WaitFor;

// Answers go into `script` before the click that needs them: the click returns once the command is
// over, dialogs and boxes included, so the checks after it see the final state.
class Commands : public WindowTest {
protected:
    // Opens `path` with the Open button; the input is then ready.
    void OpenInput(const QString& path)
    {
        // The script keeps what earlier steps showed, so the count is relative: exactly one more
        // means the file dialog came up and no box followed.
        const std::size_t seen = script.Seen().size();
        script.Then(ChooseFile(path));
        Click(form_->OpenButton);
        ASSERT_EQ(script.Seen().size(), seen + 1);
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(form_->InputOpened, 1);
    }

    ModalScript script;
};

TEST_F(Commands, CancelledOpenChangesNothing)
{
    script.Then(CancelDialog());
    Click(form_->OpenButton);
    EXPECT_EQ(form_->InputOpened, 0);
    EXPECT_EQ(form_->InFile, nullptr);

    const QString input = Write(QStringLiteral("page.htm"), SamplePage());
    OpenInput(input);
    // Kept to show that the cancelled dialog leaves the very same open file in place, not just one
    // with the same path.
    const auto* opened = form_->InFile.get();
    script.Then(CancelDialog());
    ChooseMenuItem(form_->Open1);
    EXPECT_EQ(form_->InputOpened, 1);
    EXPECT_EQ(form_->InFile.get(), opened);
    EXPECT_EQ(form_->OpenDialog1->FileName, input);
    // The cancelled dialog with nothing open, the one OpenInput answers, and the cancelled one
    // over the ready page.
    EXPECT_EQ(script.Seen().size(), 3u);
    EXPECT_EQ(script.Unused(), 0u);
    EXPECT_FALSE(ProgramEnded());
}

TEST_F(Commands, OpenedFileBecomesTheInputAndReplacesAnEarlierOne)
{
    const QString first = Write(QStringLiteral("first.htm"), "first\n");
    const QString second = Write(QStringLiteral("second.htm"), "second\n");
    OpenInput(first);
    EXPECT_EQ(QString::fromStdString(form_->InFile->Path().string()), first);

    // Not through OpenInput, so that the second file comes in by the menu item while the first is
    // still open.
    script.Then(ChooseFile(second));
    ChooseMenuItem(form_->Open1);
    EXPECT_EQ(form_->InputOpened, 1);
    EXPECT_EQ(QString::fromStdString(form_->InFile->Path().string()), second);

    // The conversion reads the second file.
    const QString output = PathOf(QStringLiteral("out.htm"));
    script.Then(ChooseFile(output));
    Click(form_->ConvertButton);
    // The text names the file that was read, and its bare line feed comes out as carriage return
    // and line feed.
    EXPECT_EQ(Read(output), QByteArray("second\r\n"));
}

// The parameter says whether a page is already open when the failing open comes.
class OpenFailure : public Commands, public ::testing::WithParamInterface<bool> {};

TEST_P(OpenFailure, InputThatCannotBeOpenedEndsTheProgram)
{
    if (GetParam()) {
        OpenInput(Write(QStringLiteral("page.htm"), SamplePage()));
    }
    script.Then(ChooseFile(PathOf(QStringLiteral("missing.htm")))).Then(PressOk());
    Click(form_->OpenButton);
    // The failing open shows its dialog and the error box, two in all; with a page opened first,
    // OpenInput's dialog makes it three.
    ASSERT_EQ(script.Seen().size(), GetParam() ? 3u : 2u);
    ExpectMessage(script.Seen().back(), "Can not open input file");
    EXPECT_TRUE(ProgramEnded());
    // Holds for both parameters: a failed open also gives up the page that was ready before it.
    EXPECT_EQ(form_->InputOpened, 0);
}

INSTANTIATE_TEST_SUITE_P(FromEitherState, OpenFailure, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "InputReady" : "NoInput"; });

#ifndef _WIN32
// Opening a named pipe to read waits for a writer, which would freeze the
// window: only a regular file is taken, and anything else is refused at once.
TEST_F(Commands, NamedPipeIsRefusedWithoutWaitingForAWriter)
{
    const QString pipe = PathOf(QStringLiteral("pipe.htm"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Should the open wait after all, a writer comes after 10 s and ends
    // the wait, so that the test fails rather than hangs.
    std::mutex lock;
    // Lets the test wake the helper thread as soon as the click returns, so a passing run does not
    // take the full 10 s.
    std::condition_variable changed;
    bool done = false;
    std::thread rescue([&] {
        std::unique_lock<std::mutex> held(lock);
        // False only if `done` is still unset after 10 s. The writer opens without blocking, so if
        // no reader is waiting by then it fails at once and the thread cannot hang in its turn.
        if (!changed.wait_for(held, std::chrono::seconds(10), [&] { return done; })) {
            ::close(::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK));
        }
    });
    script.Then(ChooseFile(pipe)).Then(PressOk());
    Click(form_->OpenButton);
    {
        // Set under the lock, so the change cannot fall between the thread's look at `done` and
        // its going to sleep, where the wake-up would be lost.
        const std::lock_guard<std::mutex> held(lock);
        done = true;
    }
    changed.notify_one();
    // Joined before the first ASSERT below: a failed one returns from the test, and destroying a
    // thread that is still joinable ends the whole test program.
    rescue.join();
    ASSERT_EQ(script.Seen().size(), 2u);
    ExpectMessage(script.Seen().back(), "Can not open input file");
    EXPECT_TRUE(ProgramEnded());
    EXPECT_EQ(form_->InputOpened, 0);
}
#endif

TEST_F(Commands, ConvertWithoutInputAsksForOneAndShowsNoDialog)
{
    script.Then(PressOk());
    Click(form_->ConvertButton);
    // One box and nothing else: the save dialog was not shown before the missing input was
    // noticed.
    ASSERT_EQ(script.Seen().size(), 1u);
    ExpectMessage(script.Seen()[0], "Please open input file");
    EXPECT_EQ(form_->InputOpened, 0);
    EXPECT_FALSE(ProgramEnded());
}

TEST_F(Commands, CancelledSaveKeepsTheInputReady)
{
    OpenInput(Write(QStringLiteral("page.htm"), SamplePage()));
    const auto* opened = form_->InFile.get();
    script.Then(CancelDialog());
    ChooseMenuItem(form_->Saveas1);
    EXPECT_EQ(script.Seen().size(), 2u);
    EXPECT_EQ(form_->InputOpened, 1);
    EXPECT_EQ(form_->InFile.get(), opened);
    EXPECT_EQ(form_->OutFile, nullptr);
    // The cancelled dialog stores no name, so the next save dialog would still start empty.
    EXPECT_TRUE(form_->SaveDialog1->FileName.isEmpty());
}

TEST_F(Commands, SavingOverTheInputIsRefusedWithoutAReplaceQuestionAndTheInputStaysReady)
{
    const QString input = Write(QStringLiteral("page.htm"), SamplePage());
    OpenInput(input);
    // Asked whether to replace it, a user who says yes would only hear that
    // it cannot be done: the refusal comes at once.
    script.Then(ChooseFile(input)).Then(PressOk());
    Click(form_->ConvertButton);
    // The open dialog, the save dialog and the refusal; a replace question would make it four.
    ASSERT_EQ(script.Seen().size(), 3u);
    ExpectMessage(script.Seen().back(), "Can not save as the same file");
    EXPECT_EQ(form_->InputOpened, 1);
    EXPECT_EQ(Read(input), SamplePage());
    EXPECT_FALSE(ProgramEnded());

    // The same input is converted without a new open, which proves that the refusal left it usable
    // and not merely marked as open.
    const QString output = PathOf(QStringLiteral("converted.htm"));
    script.Then(ChooseFile(output));
    Click(form_->ConvertButton);
    EXPECT_EQ(form_->InputOpened, 0);
    EXPECT_EQ(Read(output), ConvertedByTheCommandLine(input));
}

TEST_F(Commands, OutputThatCannotBeOpenedEndsTheProgramWithNothingWritten)
{
    OpenInput(Write(QStringLiteral("page.htm"), SamplePage()));
    // The folder is missing, so the output cannot be created, whatever rights the test runs with.
    const QString output = PathOf(QStringLiteral("no-such-folder/out.htm"));
    script.Then(ChooseFile(output)).Then(PressOk());
    ChooseMenuItem(form_->Saveas1);
    ASSERT_EQ(script.Seen().size(), 3u);
    ExpectMessage(script.Seen().back(), "Can not open Output file");
    EXPECT_TRUE(ProgramEnded());
    EXPECT_FALSE(QFileInfo::exists(output));
}

TEST_F(Commands, ConversionMatchesTheCommandLineByteForByteAndUsesTheInputUp)
{
    const QString input = Write(QStringLiteral("page.htm"), SamplePage());
    OpenInput(input);
    const QString output = PathOf(QStringLiteral("tis.htm"));
    script.Then(ChooseFile(output));
    ChooseMenuItem(form_->Saveas1);
    EXPECT_EQ(form_->InputOpened, 0);
    // Both files are let go after a conversion, so the output can be read back and the input needs
    // a new open.
    EXPECT_EQ(form_->InFile, nullptr);
    EXPECT_EQ(form_->OutFile, nullptr);
    const QByteArray converted = Read(output);
    EXPECT_EQ(converted, ConvertedByTheCommandLine(input));
    EXPECT_TRUE(converted.contains("\xC0\xD2\xC9\xD2\xE4\xB7\xC2")) << "the Thai word came out in TIS-620";
    EXPECT_FALSE(ProgramEnded());

    // A second convert needs a new open.
    script.Then(PressOk());
    Click(form_->ConvertButton);
    // The open dialog, the save dialog and this box: the second convert brought up no save dialog.
    ASSERT_EQ(script.Seen().size(), 3u);
    ExpectMessage(script.Seen().back(), "Please open input file");
}

// The name field offers the last name chosen, even one just refused: a quick
// Enter once replaced the earlier input without a word.
TEST_F(Commands, SavingOverAnExistingFileAsksAndNoLeavesEverythingAsItWas)
{
    // Two pages, because a.htm must first be refused as the open page and then, once b.htm has
    // taken its place, be an ordinary existing file that the dialog asks about.
    const QString a = Write(QStringLiteral("a.htm"), SamplePage());
    const QString b = Write(QStringLiteral("b.htm"), "b page\n");
    OpenInput(a);
    // Typed without its extension, which the dialog adds; refused without
    // a question, as the open page.
    script.Then(ChooseFile(PathOf(QStringLiteral("a")))).Then(PressOk());
    Click(form_->ConvertButton);
    ExpectMessage(script.Seen().back(), "Can not save as the same file");

    // From here a.htm is no longer the input, so the refusal no longer protects it; only the
    // replace question does.
    OpenInput(b);
    const std::size_t before = script.Seen().size();
    // Enter on the name field, then Enter on the question: its default is no.
    script.Then(PressEnter()).Then(PressEnter()).Then(CancelDialog());
    Click(form_->ConvertButton);
    // In order: the save dialog offering a.htm, the replace question, and the dialog again after
    // the no, which the script then cancels.
    ASSERT_EQ(script.Seen().size(), before + 3);
    const ModalSeen& offered = script.Seen()[before];
    EXPECT_EQ(offered.name_field, QStringLiteral("a.htm"));
    EXPECT_TRUE(offered.confirms_overwrite);
    const ModalSeen& question = script.Seen()[before + 1];
    EXPECT_EQ(question.kind, ModalSeen::Kind::kMessageBox);
    EXPECT_TRUE(question.text.contains(QStringLiteral("a.htm"))) << question.text.toStdString();
    EXPECT_EQ(question.buttons.size(), 2);
    // Qt marks a button's shortcut letter with an ampersand, so it is taken out before the
    // comparison.
    EXPECT_EQ(QString(question.default_button).remove(u'&'), QStringLiteral("No"));
    EXPECT_EQ(script.Seen()[before + 2].kind, ModalSeen::Kind::kFileDialog) << "the dialog is back";
    EXPECT_EQ(script.Unused(), 0u);

    EXPECT_EQ(Read(a), SamplePage());
    EXPECT_EQ(form_->InputOpened, 1);
    EXPECT_EQ(QString::fromStdString(form_->InFile->Path().string()), b);
    EXPECT_FALSE(ProgramEnded());
}

TEST_F(Commands, ExistingOutputIsReplacedOnceTheUserSaysYes)
{
    const QString input = Write(QStringLiteral("page.htm"), "short\n");
    // Far longer than the 7 bytes that replace it, so any of the old content left behind the new
    // text would show in the comparison.
    const QString output = Write(QStringLiteral("old.htm"), QByteArray(10000, 'x'));
    OpenInput(input);
    script.Then(ChooseFile(output)).Then(PressButton(QMessageBox::Yes));
    Click(form_->ConvertButton);
    // The open dialog, the save dialog and the replace question; a successful conversion adds no
    // box of its own.
    EXPECT_EQ(script.Seen().size(), 3u);
    EXPECT_EQ(Read(output), QByteArray("short\r\n"));
    EXPECT_EQ(form_->InputOpened, 0);
}

TEST_F(Commands, CtrlZWithTextAfterItIsToldAfterConverting)
{
    struct Case {
        const char* input;
        const char* warning;  // nullptr: no box
    };
    const Case cases[] = {
        {"a\r\nb\x1A" "rest", "Warning: a Ctrl-Z byte (0x1A) at 2:2 ends the text; 4 bytes after it were left out"},
        {"a\nb\x1A", nullptr},
    };
    for (const Case& c : cases) {
        const QString input = Write(QStringLiteral("page.htm"), c.input);
        OpenInput(input);
        const QString output = PathOf(QStringLiteral("out.htm"));
        // Left from the previous round, the file would bring up a replace question that the script
        // has no answer for.
        QFile::remove(output);
        const std::size_t before = script.Seen().size();
        script.Then(ChooseFile(output));
        if (c.warning != nullptr) {
            script.Then(PressOk());
        }
        Click(form_->ConvertButton);
        // The save dialog alone, or the save dialog and the warning.
        ASSERT_EQ(script.Seen().size(), before + (c.warning != nullptr ? 2 : 1)) << c.input;
        if (c.warning != nullptr) {
            ExpectNote(script.Seen().back(), c.warning, QStringLiteral("Warning"), QMessageBox::Warning);
        }
        EXPECT_EQ(Read(output), QByteArray("a\r\nb")) << "the text up to the Ctrl-Z is converted";
        EXPECT_EQ(form_->InputOpened, 0);
        EXPECT_FALSE(ProgramEnded());
    }
}

TEST_F(Commands, ReadAndWriteFailuresAreShownAndTheWindowGoesOn)
{
    // Reading a process's memory from its start fails; writing to the full
    // device fails. The output's name has an extension, or the save dialog
    // would add one.
    const QString unreadable = QStringLiteral("/proc/self/mem");
    const QString full = PathOf(QStringLiteral("full.htm"));
    // The link gives the full device a name with an extension inside the test folder. Where either
    // file is lacking or the link cannot be made, the test is skipped.
    if (!QFileInfo::exists(unreadable) || !QFile::link(QStringLiteral("/dev/full"), full)) {
        GTEST_SKIP() << "needs /proc/self/mem and /dev/full";
    }
    struct Case {
        QString input;
        QString output;
        const char* message;
    };
    const Case cases[] = {
        {unreadable, PathOf(QStringLiteral("from-memory.htm")), "Can not read input file"},
        {Write(QStringLiteral("page.htm"), SamplePage()), full, "Can not write Output file"},
    };
    for (const Case& c : cases) {
        OpenInput(c.input);
        script.Then(ChooseFile(c.output));
        // True for the second case, where the link leads to an existing device and the dialog asks
        // about replacing it; the first output does not exist yet, so no question comes.
        if (QFileInfo::exists(c.output)) {
            script.Then(PressButton(QMessageBox::Yes));
        }
        script.Then(PressOk());
        Click(form_->ConvertButton);
        ExpectMessage(script.Seen().back(), c.message);
        EXPECT_FALSE(ProgramEnded()) << c.message;
        // Unlike a cancelled or refused save, a conversion that fails midway uses the input up.
        EXPECT_EQ(form_->InputOpened, 0) << c.message;
        // An answer left over would mean that a dialog or box expected above never came.
        EXPECT_EQ(script.Unused(), 0u);
    }
    EXPECT_FALSE(QFileInfo::exists(cases[0].output)) << "no half-written output is left";
}

TEST_F(Commands, DialogsStartEmptyThenRememberTheirOwnLastChoice)
{
    const QString input = Write(QStringLiteral("page.txt"), SamplePage());
    // A name without an extension: had the open dialog added one, this file would not be found.
    const QString no_extension = Write(QStringLiteral("notes"), "notes\n");
    // The 2 picks the filter by position counted from 0, here the text files.
    script.Then(ChooseFile(input, 2));
    Click(form_->OpenButton);
    script.Then(ChooseFile(no_extension));
    Click(form_->OpenButton);
    // Typed without an extension, the output name gets ".htm"; the open
    // dialog adds none.
    script.Then(TypeFileName(QStringLiteral("saved")));
    Click(form_->ConvertButton);
    OpenInput(input);
    script.Then(CancelDialog());
    Click(form_->ConvertButton);
    // Open, open, save, open and the cancelled save, at indexes 0 to 4 in that order.
    ASSERT_EQ(script.Seen().size(), 5u);

    const QStringList shown = {QStringLiteral("Hyper Text Markup Language (*.htm)"),
                               QStringLiteral("Hyper Text Markup Language (*.html)"),
                               QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*.*)")};
    const ModalSeen& first_open = script.Seen()[0];
    EXPECT_EQ(first_open.kind, ModalSeen::Kind::kFileDialog);
    EXPECT_EQ(first_open.accept_mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(first_open.file_mode, QFileDialog::AnyFile) << "a missing file is reported by the command";
    EXPECT_EQ(first_open.modality, Qt::ApplicationModal);
    EXPECT_EQ(first_open.shown_filters, shown);
    EXPECT_EQ(first_open.selected_filter, 0);
    EXPECT_TRUE(first_open.name_field.isEmpty());
    EXPECT_TRUE(first_open.default_suffix.isEmpty());

    const ModalSeen& second_open = script.Seen()[1];
    EXPECT_EQ(second_open.name_field, QStringLiteral("page.txt"));
    // Compared as QDir, so that two spellings of the same folder count as equal.
    EXPECT_EQ(QDir(second_open.directory), QDir(folder_.path()));
    // The filter picked in the first dialog is offered again, though the second choice named none.
    EXPECT_EQ(second_open.selected_filter, 2);

    const ModalSeen& first_save = script.Seen()[2];
    EXPECT_EQ(first_save.accept_mode, QFileDialog::AcceptSave);
    EXPECT_EQ(first_save.file_mode, QFileDialog::AnyFile);
    EXPECT_TRUE(first_save.confirms_overwrite);
    EXPECT_EQ(first_save.default_suffix, QStringLiteral("htm"));
    EXPECT_EQ(first_save.shown_filters, shown);
    EXPECT_EQ(first_save.selected_filter, 0) << "the open dialog's choice is its own";
    EXPECT_TRUE(first_save.name_field.isEmpty());
    // The input was the second file opened, and the dialog completed the typed "saved" to
    // saved.htm.
    EXPECT_EQ(Read(PathOf(QStringLiteral("saved.htm"))), QByteArray("notes\r\n"));
    EXPECT_EQ(form_->SaveDialog1->FileName, PathOf(QStringLiteral("saved.htm")));
    // FilterIndex counts from 1 while selected_filter counts from 0: the text filter is 3 here and
    // 2 above, and the untouched save dialog has 1 and 0.
    EXPECT_EQ(form_->OpenDialog1->FilterIndex, 3);
    EXPECT_EQ(form_->SaveDialog1->FilterIndex, 1);

    const ModalSeen& second_save = script.Seen()[4];
    EXPECT_EQ(second_save.name_field, QStringLiteral("saved.htm"));
    EXPECT_EQ(QDir(second_save.directory), QDir(folder_.path()));
    EXPECT_EQ(form_->SaveDialog1->FileName, PathOf(QStringLiteral("saved.htm"))) << "cancel changes nothing";
}

enum class Closing { kExitButton, kExitMenuItem, kCloseBox };

// Runs with a page open, the state in which leaving might be expected to ask or to write
// something.
class Exit : public Commands, public ::testing::WithParamInterface<Closing> {};

TEST_P(Exit, EndsTheProgramWithoutWritingAnything)
{
    OpenInput(Write(QStringLiteral("page.htm"), SamplePage()));
    // Listed after the input is written, so any difference later comes from the exit itself.
    const QStringList before = QDir(folder_.path()).entryList(QDir::Files);
    switch (GetParam()) {
    case Closing::kExitButton:
        Click(form_->ExitButton);
        break;
    case Closing::kExitMenuItem:
        ChooseMenuItem(form_->Exit1);
        break;
    case Closing::kCloseBox:
        // As the window manager asks.
        form_->windowHandle()->close();
        break;
    }
    // The close request may reach the window through the event loop, after close() has returned,
    // so up to a second is allowed.
    EXPECT_TRUE(WaitFor([this] { return ProgramEnded(); }, 1000));
    // The one entry is OpenInput's own dialog.
    EXPECT_EQ(script.Seen().size(), 1u) << "nothing is asked";
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files), before);
}

INSTANTIATE_TEST_SUITE_P(AnyWay, Exit,
                         ::testing::Values(Closing::kExitButton, Closing::kExitMenuItem, Closing::kCloseBox),
                         [](const auto& param_info) {
                             switch (param_info.param) {
                             case Closing::kExitButton: return "ExitButton";
                             case Closing::kExitMenuItem: return "ExitMenuItem";
                             case Closing::kCloseBox: return "CloseBox";
                             }
                             // Not reached for the three values listed; it gives the function a
                             // result on the path after the switch.
                             return "";
                         });

// Runs the real event loop, to show that the end of the program also makes Run return and does not
// just set a state.
TEST_F(Commands, MessageLoopEndsAfterAFailedOpen)
{
    script.Then(ChooseFile(PathOf(QStringLiteral("missing.htm")))).Then(PressOk());
    // A zero timer fires only once an event loop runs, so the click happens inside Run, as a
    // user's would.
    QTimer::singleShot(0, form_, [this] { Click(form_->OpenButton); });
    bool still_running = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Quits the loop if it is still going after 10 s, so that a failure is reported and the test
    // does not hang; the flag tells this way out from the expected one.
    QObject::connect(&watchdog, &QTimer::timeout, [&still_running] {
        still_running = true;
        QCoreApplication::quit();
    });
    watchdog.start(10000);
    Application->Run();
    EXPECT_FALSE(still_running);
    ASSERT_EQ(script.Seen().size(), 2u);
    ExpectMessage(script.Seen()[1], "Can not open input file");
    EXPECT_TRUE(ProgramEnded());
}

} // namespace
} // namespace zererod::ui::testing
