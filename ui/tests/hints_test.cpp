// The status line and tooltips as the pointer moves over the real window.

#include <QCursor>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include "ui_kit/application.h"
#include "window_fixture.h"

namespace zererod::ui::testing {
namespace {

using ui_kit::Application;
using ui_kit::testing::WaitFor;

// Wraps the form's hint handler in one that counts, so tests can tell a repeated call from an
// unchanged status line.
class Hints : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function; without this check
        // the lines below would go on with a window that may not be there.
        if (HasFatalFailure()) {
            return;
        }
        // Count the calls of the handler the form installed.
        ASSERT_TRUE(static_cast<bool>(Application->OnHint));
        // A copy, taken before the handler is replaced. The new one passes each call on to it;
        // otherwise the status line would no longer follow the hint.
        auto installed = Application->OnHint;
        Application->OnHint = [this, installed](QObject* sender) {
            ++calls_;
            installed(sender);
        };
        form_->activateWindow();
        // Qt by default shows tooltips only for an active window, so the tooltip tests depend on
        // this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_));
    }

    // A null point, which is also (0, 0), stands for the widget's centre, so the very corner
    // cannot be asked for.
    void MoveTo(QWidget* widget, QPoint at = {})
    {
        QTest::mouseMove(widget, at.isNull() ? widget->rect().center() : at);
    }
    // Off every window of the program.
    static void MoveAway() { QCursor::setPos(QPoint(1500, 1000)); QTest::qWait(0); }

    QString StatusLine() const { return form_->StatusBar1->currentMessage(); }

    int calls_ = 0;
};

TEST_F(Hints, StatusLineShowsTheLongHintOfTheButtonUnderThePointer)
{
    struct Case {
        const char* where;
        QWidget* widget;
        QPoint at;
        const char* status;
    };
    QWidget* client = form_->centralWidget();
    // Buttons alternate with places that have no hint, so a text left over from the step before
    // shows up. The panel covers columns 0 to 528, which puts x = 532 on the bare strip beside it.
    const Case cases[] = {
        {"open button", form_->OpenButton, {}, "Open html File"},
        {"title label", form_->Label1, {}, ""},
        {"convert button", form_->ConvertButton, {}, "Convert & Save as"},
        {"panel", form_->Panel1, {300, 20}, ""},
        {"exit button", form_->ExitButton, {2, 2}, "Exit Program"},
        {"notice label", form_->Label2, {}, ""},
        {"exit button again", form_->ExitButton, {}, "Exit Program"},
        {"status line", form_->StatusBar1, {100, 9}, ""},
        {"open button again", form_->OpenButton, {}, "Open html File"},
        {"window background", client, {200, 110}, ""},
        {"convert button again", form_->ConvertButton, {}, "Convert & Save as"},
        {"strip right of the panel", client, {532, 20}, ""},
        {"menu bar", form_->MainMenu1, {}, ""},
    };
    for (const Case& c : cases) {
        MoveTo(c.widget, c.at);
        // Two separate things: the hint the application holds, and the text the form's handler put
        // in the status line.
        EXPECT_EQ(Application->Hint(), QString::fromUtf8(c.status)) << c.where;
        EXPECT_EQ(StatusLine(), QString::fromUtf8(c.status)) << c.where;
    }
}

TEST_F(Hints, HandlerRunsOnlyWhenTheHintChanges)
{
    MoveTo(form_->OpenButton, {5, 5});
    EXPECT_EQ(calls_, 1);
    MoveTo(form_->OpenButton, {20, 20});
    MoveTo(form_->OpenButton, {12, 12});
    EXPECT_EQ(calls_, 1);
    MoveTo(form_->Label1);
    EXPECT_EQ(calls_, 2);
    MoveTo(form_->Label2);
    MoveTo(form_->Panel1, {300, 20});
    EXPECT_EQ(calls_, 2) << "empty to empty is no change";
    MoveTo(form_->ExitButton);
    EXPECT_EQ(calls_, 3);
}

TEST_F(Hints, LeavingTheWindowEmptiesTheStatusLine)
{
    MoveTo(form_->ConvertButton);
    // Without a text here first, the empty line expected below would prove nothing.
    ASSERT_EQ(StatusLine(), QStringLiteral("Convert & Save as"));
    MoveAway();
    // The window system may report the leaving late, hence a wait and not a single look.
    EXPECT_TRUE(WaitFor([this] { return StatusLine().isEmpty(); }, 1000));
    EXPECT_TRUE(Application->Hint().isEmpty());
}

TEST_F(Hints, OpeningTheFileMenuEmptiesTheStatusLine)
{
    MoveTo(form_->ConvertButton);
    ASSERT_EQ(StatusLine(), QStringLiteral("Convert & Save as"));
    // Read after the move onto the button, so that the difference below counts only what opening
    // the menu caused.
    const int before = calls_;
    // Opened from the keyboard: the pointer stays on the button.
    form_->MainMenu1->setActiveAction(form_->File1->menuAction());
    ASSERT_TRUE(WaitFor([this] { return form_->File1->isVisible(); }));
    EXPECT_TRUE(StatusLine().isEmpty());
    EXPECT_EQ(calls_, before + 1);
    // Items carry no hints either.
    MoveTo(form_->File1, form_->File1->actionGeometry(form_->Saveas1).center());
    EXPECT_TRUE(StatusLine().isEmpty());
    form_->File1->hide();
    EXPECT_TRUE(StatusLine().isEmpty());
}

TEST_F(Hints, TooltipsShowTheShortHintOfButtonsOnly)
{
    // Sends the event that Qt would send after the pointer has rested, so no delay has to be
    // waited out. The event carries the point both in the widget and on the screen.
    auto ask_for_tip = [](QWidget* widget, QPoint at) {
        QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &event);
    };
    // No tip first for what has no hint: a tip once shown takes time to go.
    const std::pair<QWidget*, QPoint> silent[] = {
        {form_->Label1, {10, 10}},     {form_->Label2, {5, 5}},
        {form_->Panel1, {300, 20}},    {form_->StatusBar1, {50, 9}},
        {form_->centralWidget(), {200, 110}}, {form_, {300, 120}},
    };
    for (const auto& [widget, at] : silent) {
        ask_for_tip(widget, at);
        EXPECT_FALSE(QToolTip::isVisible()) << widget->metaObject()->className();
    }
    const std::pair<QToolButton*, const char*> buttons[] = {
        {form_->OpenButton, "Open"}, {form_->ConvertButton, "Save as"}, {form_->ExitButton, "Exit"}};
    for (const auto& [button, tip] : buttons) {
        ask_for_tip(button, {12, 12});
        EXPECT_TRUE(QToolTip::isVisible()) << tip;
        // The previous button's tip may still be up, so being visible is not enough; the text must
        // have changed too.
        EXPECT_EQ(QToolTip::text(), QString::fromUtf8(tip));
    }
}

// Here no event is sent by hand: the move alone has to start Qt's own tooltip delay.
TEST_F(Hints, TooltipAppearsOnceThePointerRestsOnAButton)
{
    MoveTo(form_->ConvertButton);
    EXPECT_TRUE(WaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Save as"));
}

} // namespace
} // namespace zererod::ui::testing
