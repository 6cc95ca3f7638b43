#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "conversion/conversion_state.h"
#include "conversion/status.h"

namespace zererod::ui_core {

// A message box as the window's behaviour decides it; the front end draws it
// and holds every window of the program until it is dismissed.
struct Box {
    enum class Icon { kNone, kWarning, kInformation, kQuestion };
    std::string text;
    std::string caption;
    Icon icon = Icon::kNone;
    // Yes and No rather than one OK button; No is the default when
    // `default_no`, and is the answer when the box is closed otherwise.
    bool yes_no = false;
    bool default_no = false;

    bool operator==(const Box&) const = default;
};

// The main window's behaviour, whatever draws it: what each command does,
// which message the user is given, when the window closes, the title, the
// progress of a conversion. It holds the conversion state (InFile, OutFile,
// InputOpened) the commands drive. A front end (the Qt window, the Win32
// window) derives from it, calls a command when the user gives it and
// supplies the drawing and the dialogs below.
class MainWindow : public conversion::ConversionState {
public:
    virtual ~MainWindow() = default;

    // The commands of the tool bar and the File menu.
    void Open();
    void ConvertAndSaveAs();
    void Exit();
    // The Options menu's Web page mode was set or cleared: the next
    // conversion follows it and the choice is remembered.
    void ChooseWebPageMode(bool on);
    bool WebPageMode() const { return web_page_mode_; }
    // The remembered choice, read by the front end at start.
    void RestoreWebPageMode(bool on) { web_page_mode_ = on; }

    // Asked before the window closes, however that was asked for: false
    // keeps it open. While a conversion runs the user is asked whether to
    // stop it; the window then closes once it has stopped.
    [[nodiscard]] bool CanClose();

    // The title names the open input, as desktop programs do.
    std::string Title() const;
    // Whether a conversion is running.
    bool Converting() const { return converting_; }
    // How much of the input the running conversion has read, in per mille
    // of its size; nothing when its size is unknown (the front end then shows
    // that it is busy rather than a share).
    std::optional<int> ProgressPerMille() const;

    // Called on the converting thread each time the conversion tells how far
    // it got, once the window can see it: for tests, which hold the
    // conversion there to look at the window meanwhile.
    std::function<void(std::uint64_t read)> OnConvertProgress;

    // The boxes the behaviour shows, for tests and front ends alike.
    static Box FailureBox(conversion::Status status);
    static Box StopQuestion();

protected:
    // The open dialog and the save dialog: the chosen file, or nothing when
    // the user cancelled. The save dialog asks before replacing an existing
    // file, except the open input (IsInput), which the conversion refuses
    // anyway: the refusal is then all the user sees.
    virtual std::optional<std::filesystem::path> ChooseInput() = 0;
    virtual std::optional<std::filesystem::path> ChooseOutput() = 0;
    // Shows `box` and waits; true when the answer was Yes.
    virtual bool ShowBox(const Box& box) = 0;
    virtual void ShowTitle(const std::string& title) = 0;
    // A conversion starts or ends: Open and Convert are disabled meanwhile,
    // the pointer is busy and the progress shows.
    virtual void ShowConverting(bool converting) = 0;
    // Runs `work` on a thread of its own while the window goes on (repaints,
    // moves, shows the progress, may be asked to close); returns once it has
    // ended.
    virtual void RunAside(const std::function<void()>& work) = 0;
    // Closes the window, which asks CanClose first; closed, the program ends.
    virtual void CloseWindow() = 0;
    // Keeps the web page mode for the next run; a failure only means it is
    // not remembered.
    virtual void RememberWebPageMode(bool on) = 0;

private:
    void Fail(conversion::Status status);
    void TellNotes();
    conversion::Status ConvertAside(const std::filesystem::path& output, const conversion::ConvertOptions& options);

    bool web_page_mode_ = false;
    bool converting_ = false;
    std::uint64_t input_size_ = 0;
    std::atomic<std::uint64_t> read_{0};
    std::atomic<bool> stop_{false};
    // The user chose to stop and close: the window closes once the
    // conversion has ended.
    bool close_when_stopped_ = false;
    bool asking_ = false;
    std::string open_page_;
};

} // namespace zererod::ui_core
