#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "conversion/conversion_state.h"
#include "conversion/status.h"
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

// The program's window: a tool bar and a File menu that open an input and
// convert it into an output, an Options menu whose "Web page mode" makes the
// conversion one for browsers (remembered between runs), title and notice
// labels, and a status line with the long hint of the button under the
// pointer or the menu item highlighted. It holds the conversion state
// (InFile, OutFile, InputOpened) that its two commands drive. A conversion
// runs on a thread of its own while the window goes on: the status line
// shows how far it got, and closing the window asks whether to stop it.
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

    // Whether a conversion is running.
    bool Converting() const { return converting_; }
    // Called on the converting thread each time the conversion tells how far
    // it got, once the window can see it: for tests, which hold the
    // conversion there to look at the window meanwhile.
    std::function<void(std::uint64_t read)> OnConvertProgress;

private:
    // Builds the components as the form description lays them out.
    void CreateComponents();
    // Shows the failure's message; a file that cannot be opened ends the
    // program.
    void Fail(conversion::Status status);
    // Tells what the finished conversion noticed: text cut by a Ctrl-Z, a
    // page that still declares UTF-8, a page copied unchanged.
    void TellNotes();
    // Runs ConvertTo on a thread of its own and the window's events
    // meanwhile; returns its status once it ended.
    conversion::Status ConvertAside(const std::filesystem::path& output, const conversion::ConvertOptions& options);
    // The title names the open input, as desktop programs do.
    void ShowOpenPage();

    bool converting_ = false;
    std::uint64_t input_size_ = 0;
    std::atomic<std::uint64_t> read_{0};
    std::atomic<bool> stop_{false};
    // The user chose to stop and close: the window closes once the
    // conversion has ended.
    bool close_when_stopped_ = false;
    bool asking_ = false;
    QString open_page_;
};

extern TForm1* Form1;

} // namespace zererod::ui
