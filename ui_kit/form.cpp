#include "ui_kit/form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "ui_kit/application.h"
#include "ui_kit/window_frame.h"

namespace zererod::ui_kit {

TForm::TForm(QWidget* parent) : QMainWindow(parent) {}

void TForm::AfterConstruction()
{
    if (OnCreate) {
        OnCreate(this);
    }
}

void TForm::Close()
{
    close();
}

void TForm::closeEvent(QCloseEvent* event)
{
    bool can_close = true;
    if (OnCloseQuery && Application != nullptr) {
        const auto handler = OnCloseQuery;
        Application->Dispatch([&] { handler(this, can_close); });
    }
    if (!can_close) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && Application != nullptr && Application->MainForm() == this) {
        Application->Terminate();
    }
}

bool TForm::event(QEvent* event)
{
    // Qt would write menu and widget status tips into the status bar; here the
    // status line belongs to the application's hint alone.
    if (event->type() == QEvent::StatusTip) {
        return true;
    }
    return QMainWindow::event(event);
}

void TForm::setVisible(bool visible)
{
    if (visible && !placed_ && isWindow()) {
        placed_ = true;
        // Before the window exists on the screen its place is that of its
        // frame, whose size the window manager has not told yet: the window's
        // own size stands for it. Once the window is on the screen the frame
        // is known, and may push the window over an edge after all.
        KeepOnScreen();
        QMainWindow::setVisible(visible);
        if (QWindow* window = windowHandle()) {
            window->installEventFilter(this);
        }
        return;
    }
    QMainWindow::setVisible(visible);
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        KeepOnScreen();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm::KeepOnScreen()
{
    QRect frame = frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (screen == nullptr) {
        screen = this->screen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    if (frame.width() > area.width() || frame.height() > area.height()) {
        // What the frame adds around the window: nothing before the window
        // manager has framed it, and the difference once it has.
        const QSize frame_extra = frame.size() - size();
        resize(size().boundedTo(area.size() - frame_extra));
        frame = frameGeometry();
    }
    const QPoint place = PlaceWithin(frame, area);
    if (place != frame.topLeft()) {
        move(place);
    }
}

} // namespace zererod::ui_kit
