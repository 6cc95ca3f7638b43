#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "ui_core/main_window.h"
#include "ui_kit/file_dialogs.h"
#include "ui_kit/form.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QStatusBar;
class QTimer;
class QToolButton;

namespace zererod::ui {

// The program's window drawn with Qt: a tool bar and a File menu that open
// an input and convert it into an output, an Options menu whose "Web page mode" makes the
// conversion one for browsers (remembered between runs), title and notice
// labels, and a status line with the long hint of the button under the
// pointer or the menu item highlighted. What the commands do, which box is
// shown and when the window closes is ui_core::MainWindow's, shared with the
// Win32 window; this class draws, asks through Qt's dialogs and keeps the
// web page mode in the user's settings. A conversion runs on a thread of its
// own while the window goes on: the status line shows how far it got.
class TForm1 : public ui_kit::TForm, public ui_core::MainWindow {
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
    // In the status line while a conversion runs: how much of the input was
    // read, in per mille of its size.
    QProgressBar* ProgressBar1 = nullptr;
    QTimer* ProgressTimer1 = nullptr;

    void FormCreate(QObject* Sender);
    void ShowHint(QObject* Sender);
    void OpenButtonClick(QObject* Sender);
    void ConvertButtonClick(QObject* Sender);
    void ExitButtonClick(QObject* Sender);
    void Open1Click(QObject* Sender);
    void Saveas1Click(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void Webpagemode1Click(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void ProgressTimer1Timer(QObject* Sender);

protected:
    std::optional<std::filesystem::path> ChooseInput() override;
    std::optional<std::filesystem::path> ChooseOutput() override;
    bool ShowBox(const ui_core::Box& box) override;
    void ShowTitle(const std::string& title) override;
    void ShowConverting(bool converting) override;
    void RunAside(const std::function<void()>& work) override;
    void CloseWindow() override;
    void RememberWebPageMode(bool on) override;

private:
    // Builds the components as the form description lays them out.
    void CreateComponents();
};

extern TForm1* Form1;

} // namespace zererod::ui
