#include "ui_kit/form.h"

#include <QCloseEvent>

#include "ui_kit/application.h"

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

} // namespace zererod::ui_kit
