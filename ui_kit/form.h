#pragma once

#include <QMainWindow>

#include <functional>

namespace zererod::ui_kit {

// A top-level window of the program. Closing the main form, by Close(), the
// window's close box or the window manager, ends the program once control is
// back in the message loop; nothing is asked first.
class TForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm(QWidget* parent = nullptr);

    // Called once the form is fully constructed (TApplication::CreateForm).
    std::function<void(QObject* Sender)> OnCreate;
    void AfterConstruction();

    void Close();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
};

} // namespace zererod::ui_kit
