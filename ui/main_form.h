#pragma once

#include <QObject>

#include "conversion/conversion_state.h"
#include "conversion/status.h"
#include "ui_kit/file_dialogs.h"
#include "ui_kit/form.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolButton;

namespace zererod::ui {

// The program's window: a tool bar and a File menu that open an input and
// convert it into an output, an Options menu whose "Web page mode" makes the
// conversion one for browsers (remembered between runs), title and notice
// labels, and a status line with the long hint of the button under the
// pointer or the menu item highlighted. It holds the conversion state
// (InFile, OutFile, InputOpened) that its two commands drive.
class TForm1 : public ui_kit::TForm, public conversion::ConversionState {
    Q_OBJECT

public:
    TForm1();

    QFrame* Panel1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    ui_kit::TOpenDialog* OpenDialog1 = nullptr;
    ui_kit::TSaveDialog* SaveDialog1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QToolButton* OpenButton = nullptr;
    QToolButton* ConvertButton = nullptr;
    QToolButton* ExitButton = nullptr;
    QMenu* File1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* Saveas1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Options1 = nullptr;
    QAction* Webpagemode1 = nullptr;

    void FormCreate(QObject* Sender);
    void ShowHint(QObject* Sender);
    void OpenButtonClick(QObject* Sender);
    void ConvertButtonClick(QObject* Sender);
    void ExitButtonClick(QObject* Sender);
    void Open1Click(QObject* Sender);
    void Saveas1Click(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void Webpagemode1Click(QObject* Sender);

private:
    // Builds the components as the form description lays them out.
    void CreateComponents();
    // Shows the failure's message; a file that cannot be opened ends the
    // program.
    void Fail(conversion::Status status);
    // Tells what the finished conversion noticed: text cut by a Ctrl-Z, a
    // page that still declares UTF-8, a page copied unchanged.
    void TellNotes();
};

extern TForm1* Form1;

} // namespace zererod::ui
