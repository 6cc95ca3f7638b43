#include "ui/main_form.h"

#include <QAction>
#include <QFile>
#include <QSettings>
#include <QStatusBar>

#include <filesystem>
#include <string_view>

#include "ui_kit/application.h"

namespace zererod::ui {

using conversion::Status;
using ui_kit::Application;

TForm1* Form1 = nullptr;

namespace {

// The caption of every message box that reports a failed conversion.
constexpr std::string_view kErrorCaption = "Error Message";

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

void Tell(const QString& text)
{
    Application->MessageBox(text, FromUtf8(kErrorCaption), ui_kit::TApplication::kMbOk);
}

} // namespace

TForm1::TForm1()
{
    CreateComponents();
    Webpagemode1->setChecked(QSettings().value(kWebPageModeKey, false).toBool());
    InputOpened = 0;
    OnCreate = [this](QObject* Sender) { FormCreate(Sender); };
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
    if (const Status opened = OpenInput(PathOf(OpenDialog1->FileName)); opened != Status::kOk) {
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
    if (const Status converted = ConvertTo(PathOf(SaveDialog1->FileName), nullptr, options);
        converted != Status::kOk) {
        Fail(converted);
        return;
    }
    TellNotes();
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
        Tell(QStringLiteral("Warning: ") + FromUtf8(conversion::EarlyEndWarning(*InputEndedEarly)));
    }
    if (Notes.utf8_declaration) {
        Tell(QStringLiteral("Warning: the converted page still declares UTF-8 at %1, so browsers will not show its "
                            "Thai text; convert it with Options, Web page mode")
                 .arg(PositionText(*Notes.utf8_declaration)));
    }
    if (Notes.copied_unchanged) {
        Tell(Notes.thai_code ? QStringLiteral("Copied unchanged: the page is in Thai code already, not UTF-8")
                             : QStringLiteral("Copied unchanged: the page already declares Windows-874"));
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
