// zererod.exe: the window for converting UTF-8 Thai web pages to single-byte
// Thai code, one file at a time, drawn with the Win32 API.

#include <windows.h>

#include <commctrl.h>

#include "conversion/os_file.h"
#include "ui_win32/main_form.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/, int show)
{
    if (!zererod::conversion::os::ReserveStandardStreams()) {
        return 1;
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    zererod::ui_win32::MainForm form;
    if (!form.Create(show)) {
        MessageBoxW(nullptr, L"Can not create the window", L"zererod", MB_OK | MB_ICONSTOP);
        return 1;
    }
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return got < 0 ? 1 : static_cast<int>(message.wParam);
}
