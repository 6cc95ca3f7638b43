#include "ui/main_form.h"

#include <QAction>
#include <QEventLoop>
#include <QFile>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <string_view>
#include <thread>

#include "ui_core/form_table.h"
#include "ui_kit/application.h"

namespace zererod::ui {

using ui_kit::Application;
using ui_kit::TApplication;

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

// Where the choice of Web page mode is kept between runs, in the user's
// settings under the organisation and application names start-up gives.
QString WebPageModeKey()
{
    return FromUtf8(ui_core::kOptionsGroup) + u'/' + FromUtf8(ui_core::kWebPageModeName);
}

} // namespace

TForm1::TForm1()
{
    CreateComponents();
    RestoreWebPageMode(QSettings().value(WebPageModeKey(), false).toBool());
    Webpagemode1->setChecked(WebPageMode());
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
    Open();
}

void TForm1::ConvertButtonClick(QObject* /*Sender*/)
{
    ConvertAndSaveAs();
}

void TForm1::ExitButtonClick(QObject* /*Sender*/)
{
    Exit();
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
    ChooseWebPageMode(Webpagemode1->isChecked());
}

void TForm1::FormCloseQuery(QObject* /*Sender*/, bool& CanClose)
{
    CanClose = MainWindow::CanClose();
}

void TForm1::ProgressTimer1Timer(QObject* /*Sender*/)
{
    if (const auto done = ProgressPerMille()) {
        ProgressBar1->setValue(*done);
    }
}

std::optional<std::filesystem::path> TForm1::ChooseInput()
{
    if (!OpenDialog1->Execute()) {
        return std::nullopt;
    }
    return PathOf(OpenDialog1->FileName);
}

std::optional<std::filesystem::path> TForm1::ChooseOutput()
{
    if (!SaveDialog1->Execute()) {
        return std::nullopt;
    }
    return PathOf(SaveDialog1->FileName);
}

bool TForm1::ShowBox(const ui_core::Box& box)
{
    int flags = box.yes_no ? TApplication::kMbYesNo : TApplication::kMbOk;
    if (box.yes_no && box.default_no) {
        flags |= TApplication::kMbDefButton2;
    }
    switch (box.icon) {
    case ui_core::Box::Icon::kNone: break;
    case ui_core::Box::Icon::kWarning: flags |= TApplication::kMbIconWarning; break;
    case ui_core::Box::Icon::kInformation: flags |= TApplication::kMbIconInformation; break;
    case ui_core::Box::Icon::kQuestion: flags |= TApplication::kMbIconQuestion; break;
    }
    return Application->MessageBox(FromUtf8(box.text), FromUtf8(box.caption), flags) == TApplication::kIdYes;
}

void TForm1::ShowTitle(const std::string& title)
{
    setWindowTitle(FromUtf8(title));
}

void TForm1::ShowConverting(bool converting)
{
    // One conversion at a time, and no new input under it.
    for (QAction* command : {Open1, Saveas1}) {
        command->setEnabled(!converting);
    }
    for (QToolButton* command : {OpenButton, ConvertButton}) {
        command->setEnabled(!converting);
    }
    if (!converting) {
        ProgressTimer1->stop();
        ProgressBar1->hide();
        unsetCursor();
        return;
    }
    setCursor(Qt::BusyCursor);
    const auto done = ProgressPerMille();
    ProgressBar1->setRange(0, done ? 1000 : 0); // an unknown size: busy, not a share
    ProgressBar1->setValue(done.value_or(0));
    ProgressBar1->show();
    ProgressTimer1->start();
}

void TForm1::RunAside(const std::function<void()>& work)
{
    QEventLoop until_done;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&until_done, "quit", Qt::QueuedConnection);
    });
    // The window goes on meanwhile: it repaints, moves, shows the progress
    // and may be asked to close. Should the whole program be told to quit
    // meanwhile, this waits for the conversion before it lets go.
    until_done.exec();
    worker.join();
}

void TForm1::CloseWindow()
{
    Close();
}

void TForm1::RememberWebPageMode(bool on)
{
    // A settings file that cannot be written only means the choice is not
    // remembered; it holds for this run all the same.
    QSettings settings;
    settings.setValue(WebPageModeKey(), on);
    settings.sync();
}

} // namespace zererod::ui
