/*
 * Carries out the window's commands without drawing anything: choosing files, converting,
 * reporting and closing. Open must succeed before ConvertAndSaveAs can do more than show a
 * message. The conversion itself runs inside RunAside, while progress and the wish to stop pass
 * between it and the window through read_ and stop_. A close asked for in the meantime is refused,
 * remembered in close_when_stopped_ and carried out once the conversion has returned.
 */
#include "ui_core/main_window.h"

#include <algorithm>
#include <exception>

#include "conversion/text_input.h"
#include "ui_core/form_table.h"

namespace zererod::ui_core {

using conversion::Status;

namespace {

// The caption of every box that reports a failure; those that tell of a
// conversion that succeeded say what they are.
constexpr std::string_view kErrorCaption = "Error Message";

// Gives "line:column", such as "2:13".
std::string PositionText(const engine::TextPosition& at)
{
    return std::to_string(at.line) + ':' + std::to_string(at.column);
}

Box Warning(std::string text)
{
    return {std::move(text), "Warning", Box::Icon::kWarning};
}

} // namespace

Box MainWindow::FailureBox(Status status)
{
    return {std::string(conversion::MessageText(status)), std::string(kErrorCaption)};
}

Box MainWindow::StopQuestion()
{
    return {"A conversion is still running. Stop it and close? Its output file is then not written.",
            "Stop converting?", Box::Icon::kQuestion, true, true};
}

void MainWindow::Open()
{
    const auto chosen = ChooseInput();
    // A cancelled dialog leaves the page opened before, and its title, as they were.
    if (!chosen) {
        return;
    }
    const Status opened = OpenInput(*chosen);
    const auto name = chosen->filename().u8string();
    // u8string yields char8_t, which does not convert to std::string by itself, so the UTF-8 bytes
    // are copied one by one.
    open_page_.assign(name.begin(), name.end());
    ShowTitle(Title());
    if (opened != Status::kOk) {
        Fail(opened);
    }
}

void MainWindow::ConvertAndSaveAs()
{
    if (InputOpened == 0) {
        Fail(Status::kPleaseOpenInput);
        return;
    }
    const auto output = ChooseOutput();
    if (!output) {
        return;
    }
    conversion::ConvertOptions options;
    if (web_page_mode_) {
        options.mode = engine::ConversionMode::kWeb;
    }
    const Status converted = ConvertAside(*output, options);
    // Tested before the status, because the user has already agreed to stop and should not get an
    // error box for it. CanClose allows the close now, since ConvertAside has cleared converting_.
    if (close_when_stopped_) {
        CloseWindow();
        return;
    }
    if (converted != Status::kOk) {
        Fail(converted);
        return;
    }
    TellNotes();
}

void MainWindow::Exit()
{
    CloseWindow();
}

void MainWindow::ChooseWebPageMode(bool on)
{
    // Set before the choice is stored, so this run uses the new mode whatever becomes of the
    // saving.
    web_page_mode_ = on;
    RememberWebPageMode(on);
}

Status MainWindow::ConvertAside(const std::filesystem::path& output, const conversion::ConvertOptions& options)
{
    const auto identity = InFile ? InFile->Identity() : std::nullopt;
    // A size of 0 stands for unknown, and ProgressPerMille then reports nothing.
    input_size_ = identity ? identity->size : 0;
    read_ = 0;
    // Clears a stop left from an earlier conversion, which would otherwise end this one at its
    // first progress call.
    stop_ = false;
    converting_ = true;
    ShowConverting(true);

    Status status = Status::kOk;
    std::exception_ptr failure;
    // The lambda works on status and failure by reference, so RunAside must not return before the
    // work is done.
    RunAside([&] {
        try {
            status = ConvertTo(output, nullptr, options, [this](std::uint64_t read) {
                read_.store(read, std::memory_order_relaxed);
                if (OnConvertProgress) {
                    OnConvertProgress(read);
                }
                // Returning false asks the conversion to stop. Relaxed order is enough, as the
                // flag guards no other data.
                return !stop_.load(std::memory_order_relaxed);
            });
        } catch (...) {
            failure = std::current_exception();
        }
    });

    converting_ = false;
    ShowConverting(false);
    ShowTitle(Title());
    // The exception is thrown on only after converting_, the progress display and the title are
    // back in order, so a failure cannot leave the window looking busy.
    if (failure) {
        std::rethrow_exception(failure);
    }
    return status;
}

std::optional<int> MainWindow::ProgressPerMille() const
{
    if (input_size_ == 0) {
        return std::nullopt;
    }
    // The count is capped at the size noted at the start, so the result stays within 0 to 1000
    // even if more is read.
    const std::uint64_t read = std::min(read_.load(std::memory_order_relaxed), input_size_);
    // Multiplying first keeps the fraction: 600 of 2400 bytes gives 600000 / 2400 = 250, where
    // dividing first would give 0.
    return static_cast<int>(read * 1000 / input_size_);
}

bool MainWindow::CanClose()
{
    if (!converting_) {
        return true;
    }
    // A further close request, while the question is showing or after it was answered with yes, is
    // refused without asking again.
    if (asking_ || close_when_stopped_) {
        return false;
    }
    asking_ = true;
    const bool stop = ShowBox(StopQuestion());
    asking_ = false;
    if (stop) {
        close_when_stopped_ = true;
        stop_ = true;
    }
    // Refused even after a yes: the conversion has yet to notice stop_, and ConvertAndSaveAs
    // closes the window when it returns.
    return false;
}

std::string MainWindow::Title() const
{
    std::string title(kProgramName);
    // With page.htm open the title is "page.htm – Zererod"; with no input open it is the program's
    // name alone.
    if (InputOpened != 0 && !open_page_.empty()) {
        title = open_page_ + " \u2013 " + title;
    }
    return title;
}

void MainWindow::TellNotes()
{
    // The output is written in each case; the user must hear what the
    // command line would have said about it.
    if (InputEndedEarly) {
        ShowBox(Warning("Warning: " + conversion::EarlyEndWarning(*InputEndedEarly)));
    }
    if (Notes.utf8_declaration) {
        ShowBox(Warning("Warning: the converted page still declares UTF-8 at " + PositionText(*Notes.utf8_declaration) +
                        ", so browsers will not show its Thai text; convert it with Options, Web page mode"));
    }
    if (Notes.copied_unchanged) {
        ShowBox({Notes.thai_code ? "Copied unchanged: the page is in Thai code already, not UTF-8"
                                 : "Copied unchanged: the page already declares Windows-874",
                 "Information", Box::Icon::kInformation});
    }
}

void MainWindow::Fail(Status status)
{
    // The box comes first, so the user has read the reason before the window may close.
    ShowBox(FailureBox(status));
    // A read or write failure ends only the conversion (the input is used up
    // and a partial output removed); the window stays for the next one.
    if (status == Status::kCannotOpenInput || status == Status::kCannotOpenOutput) {
        CloseWindow();
    }
}

} // namespace zererod::ui_core
