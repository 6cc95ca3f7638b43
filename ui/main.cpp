// zererod: the window for converting UTF-8 Thai web pages to single-byte Thai
// code, one file at a time.

#include "ui/main_form.h"
#include "ui_kit/application.h"

int main(int argc, char* argv[])
{
    using zererod::ui_kit::Application;
    zererod::ui_kit::TApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("zererod"));
    return zererod::ui_kit::RunApplication([] { Application->CreateForm(zererod::ui::Form1); });
}
