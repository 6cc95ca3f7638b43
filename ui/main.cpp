// zererod: the window for converting UTF-8 Thai web pages to single-byte Thai
// code, one file at a time.

#include <cstdio>
#include <cstdlib>

#include "conversion/os_file.h"
#include "ui/main_form.h"
#include "ui_kit/application.h"
#include "ui_kit/display.h"

int main(int argc, char* argv[])
{
    // As for the command line: no file may take the number of a closed
    // standard stream, and a write past a size limit or into a closed pipe is
    // a failure the window reports, not the end of the program with half an
    // output left behind.
    if (!zererod::conversion::os::ReserveStandardStreams()) {
        return 1;
    }
    zererod::conversion::os::IgnoreBrokenPipeSignal();
    zererod::conversion::os::IgnoreFileSizeLimitSignal();
    // Without a display Qt would abort with advice to reinstall; say what is
    // wrong and what to do instead.
    if (const auto problem = zererod::ui_kit::FindDisplayProblem(argc, argv, std::getenv)) {
        std::fprintf(stderr,
                     "zererod: cannot open the window: %s. Start zererod from a desktop session, or convert pages "
                     "on the command line with zererod-convert.\n",
                     problem->c_str());
        return 1;
    }
    using zererod::ui_kit::Application;
    zererod::ui_kit::TApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("zererod"));
    // The user's settings (the Options menu's choices) are kept under these.
    QCoreApplication::setOrganizationName(QStringLiteral("Zererod"));
    QCoreApplication::setApplicationName(QStringLiteral("zererod"));
    return zererod::ui_kit::RunApplication([] { Application->CreateForm(zererod::ui::Form1); });
}
