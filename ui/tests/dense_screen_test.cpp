// The window on a small screen with two device pixels to the pixel, as
// QT_SCALE_FACTOR=2 makes of a 1280 × 800 screen: 640 × 400 pixels for the
// program. CTest runs these tests in a process of their own on such a screen
// (ui/CMakeLists.txt), and the others on an ordinary one.

#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "window_fixture.h"

namespace zererod::ui::testing {
namespace {

class DenseScreen : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_GE(form_->devicePixelRatio(), 2.0) << "run on a screen with two device pixels to the pixel";
        ASSERT_EQ(form_->screen()->availableGeometry().size(), QSize(640, 400));
    }
};

TEST_F(DenseScreen, WindowThatWouldRunOffTheScreenIsMovedJustEnough)
{
    const QRect area = form_->screen()->availableGeometry();
    const QRect frame = form_->frameGeometry();
    ASSERT_GT(206 + frame.width(), area.width()) << "at its stored place the window runs off the screen";
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height();
    EXPECT_EQ(frame.right(), area.right()) << "moved no further than needed";
    EXPECT_EQ(frame.top(), 109) << "it fits from top to bottom, so that part of its place is kept";
}

TEST_F(DenseScreen, ButtonsShowTheirFinerPictures)
{
    for (const QToolButton* button : {form_->OpenButton, form_->ConvertButton, form_->ExitButton}) {
        const QIcon icon = button->icon();
        const QImage shown = icon.pixmap(button->iconSize(), button->devicePixelRatio()).toImage();
        EXPECT_EQ(shown.size(), QSize(32, 32));
        const QImage blown_up = icon.pixmap(button->iconSize(), 1.0).toImage().scaled(32, 32);
        EXPECT_NE(shown.convertToFormat(QImage::Format_ARGB32), blown_up.convertToFormat(QImage::Format_ARGB32))
            << "a drawing of its own, not the small picture made bigger";
        const QImage greyed = icon.pixmap(button->iconSize(), button->devicePixelRatio(), QIcon::Disabled).toImage();
        EXPECT_EQ(greyed.size(), QSize(32, 32));
        EXPECT_NE(greyed, shown);
    }
}

TEST_F(DenseScreen, FileDialogsFitOnTheScreen)
{
    std::vector<QRect> frames;
    const auto note_and_cancel = [&frames](QWidget* dialog) {
        frames.push_back(dialog->frameGeometry());
        ui_kit::testing::CancelDialog()(dialog);
    };
    const QString input = Write(QStringLiteral("page.htm"), "page\n");
    ModalScript script;
    script.Then(note_and_cancel).Then(ui_kit::testing::ChooseFile(input)).Then(note_and_cancel);
    QTest::mouseClick(form_->OpenButton, Qt::LeftButton);
    QTest::mouseClick(form_->OpenButton, Qt::LeftButton);
    QTest::mouseClick(form_->ConvertButton, Qt::LeftButton);
    ASSERT_EQ(frames.size(), 2u);
    const QRect area = form_->screen()->availableGeometry();
    for (const QRect& frame : frames) {
        EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height();
    }
}

// At QT_SCALE_FACTOR=2 on an 800 × 600 screen the program has 400 × 300
// pixels: less than the window's own width. CTest runs these on such a screen.
class TinyScreen : public WindowTest {};

TEST_F(TinyScreen, WindowLargerThanTheScreenIsMadeToFitWithItsTitleBarOnIt)
{
    ASSERT_GE(form_->devicePixelRatio(), 2.0) << "run on a screen with two device pixels to the pixel";
    const QRect area = form_->screen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(400, 300));
    const QRect frame = form_->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height();
    // The tool buttons, first in the window, are still there to use.
    EXPECT_TRUE(form_->rect().contains(form_->ExitButton->geometry().translated(
        form_->ExitButton->mapTo(form_, QPoint()) - form_->ExitButton->geometry().topLeft())));
}

} // namespace
} // namespace zererod::ui::testing
