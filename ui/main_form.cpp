#include "ui/main_form.h"

#include <QFile>
#include <QStatusBar>

#include <filesystem>
#include <string_view>

#include "ui_kit/application.h"

namespace zererod::ui {

using conversion::Status;
using ui_kit::Application;

TForm1* Form1 = nullptr;

namespace {

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::filesystem::path PathOf(const QString& file_name)
{
    return std::filesystem::path(QFile::encodeName(file_name).toStdString());
}

} // namespace

TForm1::TForm1()
{
    CreateComponents();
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
    if (const Status converted = ConvertTo(PathOf(SaveDialog1->FileName)); converted != Status::kOk) {
        Fail(converted);
        return;
    }
    if (InputEndedEarly) {
        // The output is written, but only up to the Ctrl-Z: the user must
        // hear what was left out, as on the command line.
        Application->MessageBox(
            QStringLiteral("Warning: ") + FromUtf8(conversion::EarlyEndWarning(*InputEndedEarly)),
            FromUtf8(conversion::kErrorCaption), ui_kit::TApplication::kMbOk);
    }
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

void TForm1::Fail(Status status)
{
    Application->MessageBox(FromUtf8(conversion::MessageText(status)), FromUtf8(conversion::kErrorCaption),
                            ui_kit::TApplication::kMbOk);
    // A read or write failure ends only the conversion (the input is used up
    // and a partial output removed); the window stays for the next one.
    if (status == Status::kCannotOpenInput || status == Status::kCannotOpenOutput) {
        Close();
    }
}

} // namespace zererod::ui
