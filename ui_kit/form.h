#pragma once

#include <QMainWindow>

#include <functional>

namespace zererod::ui_kit {

// A top-level window of the program. Closing the main form, by Close(), the
// window's close box or the window manager, ends the program once control is
// back in the message loop, unless OnCloseQuery says it may not close yet.
// Shown for the first time, it keeps its stored place when it fits on its
// screen's available area, and is otherwise moved just enough to lie wholly
// on it; a window larger than that area is first made as small as the area
// (or its own least size), so that its title bar and buttons stay on the
// screen.
class TForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm(QWidget* parent = nullptr);

    // Called once the form is fully constructed (TApplication::CreateForm).
    std::function<void(QObject* Sender)> OnCreate;
    // Asked before the window closes, however that was asked for; setting
    // CanClose to false keeps it open.
    std::function<void(QObject* Sender, bool& CanClose)> OnCloseQuery;
    void AfterConstruction();

    void Close();

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void KeepOnScreen();

    bool placed_ = false;
};

} // namespace zererod::ui_kit
