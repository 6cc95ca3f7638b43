#include "ui/main_form.h"

#include <QAction>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <exception>
#include <filesystem>
#include <string_view>
#include <thread>

#include "ui_kit/application.h"

namespace zererod::ui {

using conversion::Status;
using ui_kit::Application;

TForm1* Form1 = nullptr;

namespace {

// The caption of every message box that reports a failed conversion; those
// that tell of one that succeeded say what they are.
constexpr std::string_view kErrorCaption = "Error Message";
const QString kWarningCaption = QStringLiteral("Warning");
const QString kInformationCaption = QStringLiteral("Information");
const QString kProgramName = QStringLiteral("Zererod");

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::filesystem::path PathOf(const QString& file_name)
{
    return std::filesystem::path(QFile::encodeName(file_name).toStdString());
}

// Where the choice of Web page mode is kept between runs, in the user's
// settings under the organisation and application names start-up gives.
const QString kWebPageModeKey = QStringLiteral("Options/WebPageMode");

QString PositionText(const engine::TextPosition& at)
{
    return QString::number(at.line) + u':' + QString::number(at.column);
}

void Tell(const QString& text, const QString& caption = FromUtf8(kErrorCaption),
          int flags = ui_kit::TApplication::kMbOk)
{
    Application->MessageBox(text, caption, flags);
}

void Warn(const QString& text)
{
    Tell(text, kWarningCaption, ui_kit::TApplication::kMbOk | ui_kit::TApplication::kMbIconWarning);
}

} // namespace

TForm1::TForm1()
{
    CreateComponents();
    Webpagemode1->setChecked(QSettings().value(kWebPageModeKey, false).toBool());
    InputOpened = 0;
    OnCreate = [this](QObject* Sender) { FormCreate(Sender); };
    OnCloseQuery = [this](QObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
    // The save dialog takes the open page without asking about replacing
    // it: it is refused as the output anyway.
    SaveDialog1->Refused = [this](const QString& file_name) { return IsInput(PathOf(file_name)); };
}

void TForm1::FormCreate(QObject* /*Sender*/)
{
    Application->OnHint = [this](QObject* Sender) { ShowHint(Sender); };
}

void TForm1::ShowHint(QObject* /*Sender*/)
{
    StatusBar1->showMessage(Application->Hint());
}

void TForm1::OpenButtonClick(QObject* /*Sender*/)
{
    if (!OpenDialog1->Execute()) {
        return;
    }
    const Status opened = OpenInput(PathOf(OpenDialog1->FileName));
    open_page_ = QFileInfo(OpenDialog1->FileName).fileName();
    ShowOpenPage();
    if (opened != Status::kOk) {
        Fail(opened);
    }
}

void TForm1::ConvertButtonClick(QObject* /*Sender*/)
{
    if (InputOpened == 0) {
        Fail(Status::kPleaseOpenInput);
        return;
    }
    if (!SaveDialog1->Execute()) {
        return;
    }
    conversion::ConvertOptions options;
    if (Webpagemode1->isChecked()) {
        options.mode = engine::ConversionMode::kWeb;
    }
    const Status converted = ConvertAside(PathOf(SaveDialog1->FileName), options);
    if (close_when_stopped_) {
        Close();
        return;
    }
    if (converted != Status::kOk) {
        Fail(converted);
        return;
    }
    TellNotes();
}

Status TForm1::ConvertAside(const std::filesystem::path& output, const conversion::ConvertOptions& options)
{
    const auto identity = InFile ? InFile->Identity() : std::nullopt;
    input_size_ = identity ? identity->size : 0;
    read_ = 0;
    stop_ = false;
    converting_ = true;
    // One conversion at a time, and no new input under it.
    for (QAction* command : {Open1, Saveas1}) {
        command->setEnabled(false);
    }
    for (QToolButton* command : {OpenButton, ConvertButton}) {
        command->setEnabled(false);
    }
    setCursor(Qt::BusyCursor);
    ProgressBar1->setRange(0, input_size_ > 0 ? 1000 : 0); // an unknown size: busy, not a share
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    ProgressTimer1->start();

    Status status = Status::kOk;
    std::exception_ptr failure;
    QEventLoop until_done;
    std::thread worker([&] {
        try {
            status = ConvertTo(output, nullptr, options, [this](std::uint64_t read) {
                read_.store(read, std::memory_order_relaxed);
                if (OnConvertProgress) {
                    OnConvertProgress(read);
                }
                return !stop_.load(std::memory_order_relaxed);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&until_done, "quit", Qt::QueuedConnection);
    });
    // The window goes on meanwhile: it repaints, moves, shows the progress
    // and may be asked to close. Should the whole program be told to quit
    // meanwhile, this waits for the conversion before it lets go.
    until_done.exec();
    worker.join();

    ProgressTimer1->stop();
    ProgressBar1->hide();
    unsetCursor();
    for (QAction* command : {Open1, Saveas1}) {
        command->setEnabled(true);
    }
    for (QToolButton* command : {OpenButton, ConvertButton}) {
        command->setEnabled(true);
    }
    converting_ = false;
    ShowOpenPage();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return status;
}

void TForm1::ProgressTimer1Timer(QObject* /*Sender*/)
{
    if (input_size_ > 0) {
        const std::uint64_t read = std::min(read_.load(std::memory_order_relaxed), input_size_);
        ProgressBar1->setValue(static_cast<int>(read * 1000 / input_size_));
    }
}

void TForm1::FormCloseQuery(QObject* /*Sender*/, bool& CanClose)
{
    if (!converting_) {
        return;
    }
    // The window closes once the conversion has ended, stopped or not.
    CanClose = false;
    if (asking_ || close_when_stopped_) {
        return;
    }
    asking_ = true;
    const int answer = Application->MessageBox(
        QStringLiteral("A conversion is still running. Stop it and close? Its output file is then not written."),
        QStringLiteral("Stop converting?"),
        ui_kit::TApplication::kMbYesNo | ui_kit::TApplication::kMbIconQuestion | ui_kit::TApplication::kMbDefButton2);
    asking_ = false;
    if (answer == ui_kit::TApplication::kIdYes) {
        close_when_stopped_ = true;
        stop_ = true;
    }
}

void TForm1::ShowOpenPage()
{
    setWindowTitle(InputOpened != 0 && !open_page_.isEmpty() ? open_page_ + QStringLiteral(" \u2013 ") + kProgramName
                                                             : kProgramName);
}

void TForm1::ExitButtonClick(QObject* /*Sender*/)
{
    Close();
}

void TForm1::Open1Click(QObject* Sender)
{
    OpenButtonClick(Sender);
}

void TForm1::Saveas1Click(QObject* Sender)
{
    ConvertButtonClick(Sender);
}

void TForm1::Exit1Click(QObject* Sender)
{
    ExitButtonClick(Sender);
}

void TForm1::Webpagemode1Click(QObject* /*Sender*/)
{
    // A settings file that cannot be written only means the choice is not
    // remembered; it holds for this run all the same.
    QSettings settings;
    settings.setValue(kWebPageModeKey, Webpagemode1->isChecked());
    settings.sync();
}

void TForm1::TellNotes()
{
    // The output is written in each case; the user must hear what the
    // command line would have said about it.
    if (InputEndedEarly) {
        Warn(QStringLiteral("Warning: ") + FromUtf8(conversion::EarlyEndWarning(*InputEndedEarly)));
    }
    if (Notes.utf8_declaration) {
        Warn(QStringLiteral("Warning: the converted page still declares UTF-8 at %1, so browsers will not show its "
                            "Thai text; convert it with Options, Web page mode")
                 .arg(PositionText(*Notes.utf8_declaration)));
    }
    if (Notes.copied_unchanged) {
        Tell(Notes.thai_code ? QStringLiteral("Copied unchanged: the page is in Thai code already, not UTF-8")
                             : QStringLiteral("Copied unchanged: the page already declares Windows-874"),
             kInformationCaption, ui_kit::TApplication::kMbOk | ui_kit::TApplication::kMbIconInformation);
    }
}

void TForm1::Fail(Status status)
{
    Tell(FromUtf8(conversion::MessageText(status)));
    // A read or write failure ends only the conversion (the input is used up
    // and a partial output removed); the window stays for the next one.
    if (status == Status::kCannotOpenInput || status == Status::kCannotOpenOutput) {
        Close();
    }
}

} // namespace zererod::ui
