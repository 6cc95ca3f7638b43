// A long conversion through the real window: it runs aside while the window
// goes on, shows how far it got, and closing the window meanwhile asks
// whether to stop it. The conversion is held at a report of its progress
// until the test has seen what it looks for, so nothing depends on speed.

#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "window_fixture.h"

namespace zererod::ui::testing {
namespace {

using ui_kit::testing::ChooseFile;
using ui_kit::testing::PressButton;
using ui_kit::testing::PressOk;

// Lets the converting thread go on once the window's thread says so; never
// waits more than 10 s, so that a test fails rather than hangs.
class Gate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> held(lock_);
        changed_.wait_for(held, std::chrono::seconds(10), [this] { return open_; });
    }
    void Open()
    {
        {
            const std::lock_guard<std::mutex> held(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

class ConversionAside : public WindowTest {
protected:
    // A page of a few megabytes: many chunks, so many reports of progress.
    QString WriteLongPage()
    {
        QByteArray page = SamplePage();
        while (page.size() < (8 << 20)) {
            page += page;
        }
        return Write(QStringLiteral("long.htm"), page);
    }

    void Open(const QString& input)
    {
        script.Then(ChooseFile(input));
        Click(form_->OpenButton);
        ASSERT_EQ(form_->InputOpened, 1);
    }

    // Holds the conversion at its first report past the start until `gate`
    // opens, after running `held` (on the converting thread) once.
    void HoldAtFirstReport(Gate& gate, std::function<void()> held = {})
    {
        form_->OnConvertProgress = [&gate, held = std::move(held), first = true](std::uint64_t read) mutable {
            if (read > 0 && first) {
                first = false;
                if (held) {
                    held();
                }
                gate.Wait();
            }
        };
    }

    ModalScript script;
};

TEST_F(ConversionAside, ShowsProgressAndKeepsTheWindowGoing)
{
    const QString input = WriteLongPage();
    Open(input);
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("long.htm \u2013 Zererod"));
    Gate gate;
    HoldAtFirstReport(gate);
    struct Seen {
        int timer_fired = 0;
        int progress = -1;
        QString progress_text;
        Qt::CursorShape cursor = Qt::ArrowCursor;
        bool open_enabled = true, convert_enabled = true, saveas_enabled = true, exit_enabled = false;
        QString title;
    } seen;
    // Another timer of the window's thread: it fires only while the event
    // loop turns, and looks at the window while the conversion is held.
    QTimer looker;
    looker.setInterval(5);
    QObject::connect(&looker, &QTimer::timeout, [&] {
        ++seen.timer_fired;
        if (form_->Converting() && form_->ProgressBar1->isVisible() && form_->ProgressBar1->value() > 0) {
            seen.progress = form_->ProgressBar1->value();
            seen.progress_text = form_->ProgressBar1->text();
            seen.cursor = form_->cursor().shape();
            seen.open_enabled = form_->OpenButton->isEnabled();
            seen.convert_enabled = form_->ConvertButton->isEnabled();
            seen.saveas_enabled = form_->Saveas1->isEnabled();
            seen.exit_enabled = form_->ExitButton->isEnabled();
            seen.title = form_->windowTitle();
            looker.stop();
            gate.Open();
        }
    });
    looker.start();
    const QString output = PathOf(QStringLiteral("out.htm"));
    script.Then(ChooseFile(output));
    Click(form_->ConvertButton);
    looker.stop();
    gate.Open();

    EXPECT_GT(seen.timer_fired, 0) << "the event loop turned during the conversion";
    EXPECT_GT(seen.progress, 0);
    EXPECT_LT(seen.progress, 1000) << "a share of the input, not all of it";
    EXPECT_TRUE(seen.progress_text.endsWith(u'%')) << seen.progress_text.toStdString();
    EXPECT_EQ(seen.cursor, Qt::BusyCursor);
    EXPECT_FALSE(seen.open_enabled);
    EXPECT_FALSE(seen.convert_enabled);
    EXPECT_FALSE(seen.saveas_enabled);
    EXPECT_TRUE(seen.exit_enabled);
    EXPECT_EQ(seen.title, QStringLiteral("long.htm \u2013 Zererod"));

    // Done: as before it, and the output the command line's.
    EXPECT_FALSE(form_->Converting());
    EXPECT_FALSE(form_->ProgressBar1->isVisible());
    EXPECT_EQ(form_->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(form_->OpenButton->isEnabled());
    EXPECT_TRUE(form_->ConvertButton->isEnabled());
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Zererod")) << "the input is used up";
    EXPECT_EQ(Read(output), ConvertedByTheCommandLine(input));
    EXPECT_EQ(script.Unused(), 0u);
    EXPECT_FALSE(ProgramEnded());
}

enum class Answer { kStop, kGoOn };

class CloseDuringConversion : public ConversionAside, public ::testing::WithParamInterface<Answer> {};

TEST_P(CloseDuringConversion, AsksWhetherToStop)
{
    const bool stop = GetParam() == Answer::kStop;
    const QString input = WriteLongPage();
    const QString output = Write(QStringLiteral("out.htm"), "the earlier output\n");
    Open(input);
    const QStringList before = QDir(folder_.path()).entryList(QDir::Files);
    Gate gate;
    // Asked on the converting thread, done on the window's: the close box
    // when stopping, the Exit button when going on.
    HoldAtFirstReport(gate, [this, stop] {
        QMetaObject::invokeMethod(
            form_,
            [this, stop] {
                if (stop) {
                    form_->windowHandle()->close();
                } else {
                    Click(form_->ExitButton);
                }
            },
            Qt::QueuedConnection);
    });
    script.Then(ChooseFile(output)).Then(PressButton(QMessageBox::Yes)).Then([&](QWidget* box) {
        PressButton(stop ? QMessageBox::Yes : QMessageBox::No)(box);
        gate.Open();
    });
    Click(form_->ConvertButton);
    gate.Open();

    ASSERT_EQ(script.Seen().size(), 4u);
    const ModalSeen& asked = script.Seen()[3];
    EXPECT_EQ(asked.kind, ModalSeen::Kind::kMessageBox);
    EXPECT_EQ(asked.icon, QMessageBox::Question);
    EXPECT_EQ(asked.buttons.size(), 2);
    EXPECT_EQ(QString(asked.default_button).remove(u'&'), QStringLiteral("No")) << "Enter does not stop it";
    EXPECT_TRUE(asked.text.contains(QStringLiteral("Stop"))) << asked.text.toStdString();
    EXPECT_GE(asked.width, ui_kit::testing::TitleBarNeeds(asked.title));
    EXPECT_EQ(script.Unused(), 0u);
    if (stop) {
        EXPECT_TRUE(ui_kit::testing::WaitFor([this] { return ProgramEnded(); }, 1000));
        EXPECT_EQ(Read(output), QByteArray("the earlier output\n")) << "the earlier file is whole";
        EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files), before) << "no temporary is left";
    } else {
        EXPECT_FALSE(ProgramEnded()) << "the window stays once the conversion ends";
        EXPECT_FALSE(form_->Converting());
        EXPECT_EQ(Read(output), ConvertedByTheCommandLine(input));
    }
}

INSTANTIATE_TEST_SUITE_P(EitherAnswer, CloseDuringConversion, ::testing::Values(Answer::kStop, Answer::kGoOn),
                         [](const auto& param_info) { return param_info.param == Answer::kStop ? "Stop" : "GoOn"; });

TEST_F(ConversionAside, TitleNamesTheOpenPage)
{
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Zererod"));
    const QString first = Write(QStringLiteral("first.htm"), "first\n");
    const QString second = Write(QStringLiteral("second page.htm"), "second\n");
    Open(first);
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("first.htm \u2013 Zererod"));
    Open(second);
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("second page.htm \u2013 Zererod"));
    // A conversion uses the input up.
    script.Then(ChooseFile(PathOf(QStringLiteral("out.htm"))));
    Click(form_->ConvertButton);
    EXPECT_EQ(form_->InputOpened, 0);
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Zererod"));
    // An open that fails leaves no input, and ends the program.
    Open(first);
    script.Then(ChooseFile(PathOf(QStringLiteral("missing.htm")))).Then(PressOk());
    Click(form_->OpenButton);
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Zererod"));
}

} // namespace
} // namespace zererod::ui::testing
