/*
 * Builds the main window from the tables in ui_core with plain Win32 calls and carries out what
 * the conversion commands need from a window: boxes, file dialogs, the title, progress and a
 * remembered option. Messages enter through WindowProc(), which finds the object in the window's
 * user data and passes them to Handle(); menu items and tool buttons both end in Command().
 * Create() must come first: it makes the window, then its controls, and Layout() sizes everything
 * for the current density. A conversion runs on a worker thread in RunAside() while a message loop
 * there keeps the window alive.
 */
#include "ui_win32/main_form.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "ui_core/form_table.h"
#include "ui_win32/command_ids.h"
#include "ui_win32/text.h"

namespace zererod::ui_win32 {

namespace {

using ui_core::Box;
namespace table = ui_core;

// Posted by the worker thread to the main window when its work is done; RunAside() waits for it.
// Messages from WM_APP up are left to programs, so this one does not collide with the system's.
constexpr UINT kConversionEnded = WM_APP + 1;
constexpr UINT_PTR kProgressTimer = 1;
constexpr wchar_t kPanelClass[] = L"ZererodPanel";

// Maps a command of the shared table to the number that WM_COMMAND carries. Menu items and tool
// buttons both get their identifiers here, so Command() need not know which of them was used. The
// 0 at the end matches none of its cases.
int CommandId(ui_core::Command command)
{
    switch (command) {
    case ui_core::Command::kOpen: return ZRD_ID_OPEN;
    case ui_core::Command::kConvert: return ZRD_ID_CONVERT;
    case ui_core::Command::kExit: return ZRD_ID_EXIT;
    case ui_core::Command::kWebPageMode: return ZRD_ID_WEB_PAGE_MODE;
    }
    return 0;
}

// The registry key of the options group, as the Qt window's settings would
// name it on Windows.
std::wstring OptionsKey()
{
    // Both ReadWebPageMode() and RememberWebPageMode() take the key from here, so the flag is read
    // where it was written.
    return L"Software\\" + Wide(table::kSettingsOrganisation) + L"\\" + Wide(table::kSettingsApplication) + L"\\" +
           Wide(table::kOptionsGroup);
}

bool ReadWebPageMode()
{
    // Room for 15 characters and the terminator. A missing value, one of another type than text or
    // one too long for the buffer makes the call fail, and the mode is then off.
    wchar_t value[16] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, OptionsKey().c_str(), Wide(table::kWebPageModeName).c_str(), RRF_RT_REG_SZ,
                     nullptr, value, &size) != ERROR_SUCCESS) {
        return false;
    }
    return lstrcmpiW(value, L"true") == 0 || lstrcmpW(value, L"1") == 0;
}

// The first of the table's faces this system has as an outline font (a
// bitmap face cannot follow the screen's density), else the system's own
// dialog face.
std::wstring FaceName()
{
    // Worked out once, on the first call, and kept for the life of the program, since Layout()
    // asks for it with every font it makes.
    static const std::wstring face = [] {
        HDC screen = GetDC(nullptr);
        std::vector<std::wstring> faces;
        for (const std::string_view family : table::kFontFamilies) {
            faces.push_back(Wide(family));
        }
        // The order is the preference: the table's families first, then these two, and the dialog
        // face only if none of them qualifies.
        faces.insert(faces.end(), {L"Microsoft Sans Serif", L"Tahoma"});
        std::wstring found = L"MS Shell Dlg 2";
        for (const std::wstring& candidate : faces) {
            LOGFONTW wanted{};
            wanted.lfCharSet = DEFAULT_CHARSET;
            lstrcpynW(wanted.lfFaceName, candidate.c_str(), LF_FACESIZE);
            bool outline = false;
            EnumFontFamiliesExW(
                screen, &wanted,
                [](const LOGFONTW*, const TEXTMETRICW*, DWORD type, LPARAM result) -> int {
                    // Returning 0 ends the enumeration as soon as one variant that is not a bitmap
                    // font turns up; 1 goes on to the next. The callback captures nothing, so the
                    // result travels through the LPARAM.
                    if ((type & RASTER_FONTTYPE) == 0) {
                        *reinterpret_cast<bool*>(result) = true;
                        return 0;
                    }
                    return 1;
                },
                reinterpret_cast<LPARAM>(&outline), 0);
            if (outline) {
                found = candidate;
                break;
            }
        }
        ReleaseDC(nullptr, screen);
        return found;
    }();
    return face;
}

// The table's heights are pixels at 96 dots per inch: 16 becomes 24 at 144. The minus sign asks
// for that height of the characters themselves, not of the whole line cell. The caller owns the
// font and must delete it.
HFONT MakeFont(const table::Font& font, UINT dpi)
{
    return CreateFontW(-MulDiv(font.pixel_height, static_cast<int>(dpi), 96), 0, 0, 0,
                       font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, FaceName().c_str());
}

SIZE TextSize(HWND window, HFONT font, const std::wstring& text)
{
    // The old font goes back into the context before it is released, so that the measured font is
    // free to be deleted later.
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size;
}

std::wstring Text(HWND window)
{
    // One more than the reported length leaves room for the terminator. The text is then cut to
    // what was really copied, as the reported length may be larger than the text.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring WithFullStop(std::wstring message)
{
    // The comparison is by character code: "Error 42" and "path:" get a stop, while an ending in a
    // dot, a space, an exclamation mark or a closing bracket is left alone.
    if (!message.empty() && message.back() > L'.') {
        message += L'.';
    }
    return message;
}

} // namespace

MainForm::MainForm() = default;

MainForm::~MainForm()
{
    // The window goes first, so that no control is still using the fonts and pictures deleted
    // below. If the user has closed it already, WM_NCDESTROY has set window_ to null and it is not
    // destroyed twice.
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(form_font_), static_cast<HGDIOBJ>(title_font_),
                           static_cast<HGDIOBJ>(project_font_)}) {
        if (object != nullptr) {
            DeleteObject(object);
        }
    }
    for (HBITMAP glyph : glyphs_) {
        if (glyph != nullptr) {
            DeleteObject(glyph);
        }
    }
}

// Works in a fixed order: classes, menu, window, density, controls, final size, and only then is
// the window shown. Returns false when the window cannot be made. The object must stay at its
// address afterwards, as the window and the subclassed controls hold a pointer to it.
bool MainForm::Create(int show)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(ZRD_ICON));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour stands in for a brush here when 1 is added to its index.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = ZRD_WINDOW_CLASS;
    RegisterClassExW(&window_class);
    WNDCLASSEXW panel_class = window_class;
    panel_class.lpfnWndProc = PanelProc;
    panel_class.hIcon = nullptr;
    panel_class.lpszClassName = kPanelClass;
    RegisterClassExW(&panel_class);

    // The remembered mode is restored before the menu is built, because the check mark set below
    // is taken from WebPageMode().
    RestoreWebPageMode(ReadWebPageMode());
    menu_ = CreateMenu();
    for (const table::Menu& menu : table::kMenus) {
        HMENU popup = CreatePopupMenu();
        for (const table::MenuItem& item : menu.items) {
            AppendMenuW(popup, MF_STRING, CommandId(item.command), Wide(item.caption).c_str());
        }
        AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), Wide(menu.caption).c_str());
    }
    CheckMenuItem(menu_, ZRD_ID_WEB_PAGE_MODE, MF_BYCOMMAND | (WebPageMode() ? MF_CHECKED : MF_UNCHECKED));

    // The size given here is provisional, since the density is known only once the window is on a
    // monitor. Passing this as the last argument lets WindowProc() store the object while the call
    // is still running, so window_ is set before it returns.
    window_ = CreateWindowExW(0, ZRD_WINDOW_CLASS, Wide(Title()).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              table::kFormPlace.x, table::kFormPlace.y, table::kClientWidth, table::kClientHeight,
                              nullptr, menu_, instance, this);
    if (window_ == nullptr) {
        return false;
    }
    // Everything from here on goes through Scale(), which needs this value.
    dpi_ = GetDpiForWindow(window_);
    CreateComponents();

    // The client area is the table's at this screen's density, and the
    // window keeps its usual place when that lies wholly on the screen's free
    // area, or is moved just enough to.
    RECT frame = {0, 0, Scale(table::kClientWidth), Scale(table::kClientHeight)};
    AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, TRUE, 0, dpi_);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    int x = Scale(table::kFormPlace.x);
    int y = Scale(table::kFormPlace.y);
    if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& area = monitor.rcWork;
        // The size is cut to the work area first, then the position is pulled in. With an area
        // from 0 to 800 and a width of 540, an x of 400 becomes 260. The outer maximum comes last
        // so that the left and top edges win.
        width = std::min<int>(width, area.right - area.left);
        height = std::min<int>(height, area.bottom - area.top);
        x = std::max<int>(area.left, std::min<int>(x, area.right - width));
        y = std::max<int>(area.top, std::min<int>(y, area.bottom - height));
    }
    SetWindowPos(window_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
    ShowWindow(window_, show);
    UpdateWindow(window_);
    return true;
}

int MainForm::Scale(int pixels) const
{
    // The table is in pixels at 96 dots per inch; MulDiv rounds to the nearest, so 25 becomes 31
    // at 120.
    return MulDiv(pixels, static_cast<int>(dpi_), 96);
}

// The controls are made with no size or place; Layout() gives them both, now and after each change
// of density. They are children of the window, so they are destroyed with it.
void MainForm::CreateComponents()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    for (std::size_t i = 0; i < table::kToolButtons.size(); ++i) {
        const table::ToolButton& button = table::kToolButtons[i];
        // The style leaves the painting to DrawButton(), which draws a picture only, so the text
        // given here is not seen on the button.
        buttons_[i] = CreateWindowExW(0, WC_BUTTONW, Wide(table::ShortHint(button.hint)).c_str(),
                                      child | BS_OWNERDRAW, 0, 0, 0, 0, window_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(CommandId(button.command))),
                                      instance, nullptr);
        // The button's position in the table is passed as the subclass identifier, so ButtonProc()
        // knows which button it serves and RemoveWindowSubclass() must be given the same number.
        SetWindowSubclass(buttons_[i], ButtonProc, i, reinterpret_cast<DWORD_PTR>(this));
    }
    // Behind the buttons that stand on it.
    panel_ = CreateWindowExW(0, kPanelClass, L"", child, 0, 0, 0, 0, window_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(ZRD_ID_PANEL)), instance, nullptr);
    title_label_ = CreateWindowExW(0, WC_STATICW, Wide(table::kTitleLabel.caption).c_str(),
                                   child | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(ZRD_ID_TITLE_LABEL)), instance,
                                   nullptr);
    project_label_ = CreateWindowExW(0, WC_STATICW, Wide(table::kProjectLabel.caption).c_str(),
                                     child | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, window_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(ZRD_ID_PROJECT_LABEL)), instance,
                                     nullptr);
    status_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"",
                              child | SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0, 0, 0, 0,
                              window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ZRD_ID_STATUS)), instance,
                              nullptr);
    // A child of the status line, so its position is reckoned from there and it moves along with
    // it. It is made without the visible style, as ShowProgress() shows it only during a
    // conversion.
    progress_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, status_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(ZRD_ID_PROGRESS)), instance, nullptr);
    // Positions are thousandths, the unit of ProgressPerMille().
    SendMessageW(progress_, PBM_SETRANGE32, 0, 1000);
    SetWindowSubclass(progress_, ProgressProc, 0, reinterpret_cast<DWORD_PTR>(this));

    tool_tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance,
                                nullptr);
    for (std::size_t i = 0; i < table::kToolButtons.size(); ++i) {
        std::wstring tip = Wide(table::ShortHint(table::kToolButtons[i].hint));
        TOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        // The first flag says that uId is a window handle and not a number, the second lets the
        // tip watch the button's mouse messages itself, so none have to be passed on by hand.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(buttons_[i]);
        tool.lpszText = tip.data();
        SendMessageW(tool_tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

// Can be called again at any time: it makes the fonts and pictures anew for dpi_, frees the old
// ones and places all the controls. It runs once at the end of Create() and after each
// WM_DPICHANGED, so dpi_ must be set and the controls must exist beforehand.
void MainForm::Layout()
{
    for (HFONT* font : {&form_font_, &title_font_, &project_font_}) {
        if (*font != nullptr) {
            DeleteObject(*font);
        }
    }
    form_font_ = MakeFont(table::kFormFont, dpi_);
    title_font_ = MakeFont(table::kTitleLabel.font, dpi_);
    project_font_ = MakeFont(table::kProjectLabel.font, dpi_);
    SendMessageW(status_, WM_SETFONT, reinterpret_cast<WPARAM>(form_font_), FALSE);
    SendMessageW(tool_tip_, WM_SETFONT, reinterpret_cast<WPARAM>(form_font_), FALSE);

    // The finer pictures where a pixel of the table is two or more of the
    // screen's.
    const bool fine = dpi_ >= 192;
    // The first index is the flag above, the second the button's number. The columns must keep the
    // order of the table's tool buttons, because DrawButton() uses one index for both the button
    // and its picture.
    const int bitmaps[2][3] = {{ZRD_BITMAP_OPEN, ZRD_BITMAP_CONVERT, ZRD_BITMAP_EXIT},
                               {ZRD_BITMAP_OPEN_32, ZRD_BITMAP_CONVERT_32, ZRD_BITMAP_EXIT_32}};
    for (std::size_t i = 0; i < glyphs_.size(); ++i) {
        if (glyphs_[i] != nullptr) {
            DeleteObject(glyphs_[i]);
        }
        glyphs_[i] = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(bitmaps[fine][i]),
                                                     IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    }

    const table::Rect& panel = table::kPanel;
    // Put at the bottom of the order: the buttons are its siblings, not its children, and would
    // otherwise be covered by it. That is also why the panel's corner is added to each button's
    // place below.
    SetWindowPos(panel_, HWND_BOTTOM, Scale(panel.x), Scale(panel.y), Scale(panel.width), Scale(panel.height),
                 SWP_NOACTIVATE);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const table::Point& place = table::kToolButtons[i].place;
        SetWindowPos(buttons_[i], nullptr, Scale(panel.x + place.x), Scale(panel.y + place.y),
                     Scale(table::kToolButtonSize), Scale(table::kToolButtonSize), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const std::pair<HWND, HFONT> labels[] = {{title_label_, title_font_}, {project_label_, project_font_}};
    const table::Label* descriptions[] = {&table::kTitleLabel, &table::kProjectLabel};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto [label, font] = labels[i];
        const table::Label& description = *descriptions[i];
        SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        const SIZE text = TextSize(label, font, Wide(description.caption));
        // The table's size is the least a label gets. It grows when the text in the face found on
        // this system needs more room, so that nothing is cut.
        SetWindowPos(label, nullptr, Scale(description.place.x), Scale(description.place.y),
                     std::max<int>(Scale(description.place.width), text.cx),
                     std::max<int>(Scale(description.place.height), text.cy), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT client{};
    GetClientRect(window_, &client);
    // The status line is placed only in the WM_SIZE branch, and a change of density need not
    // change the window's size. Sending the message with the present size makes sure that it is
    // laid out anew.
    SendMessageW(window_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    InvalidateRect(window_, nullptr, TRUE);
}

LRESULT CALLBACK MainForm::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    // The pointer given to CreateWindowExW arrives with this message. The handle is stored too,
    // because Handle() passes window_ on to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* form = static_cast<MainForm*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        form->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<MainForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages come before WM_NCCREATE has stored the object or after WM_NCDESTROY has
    // cleared it; those get the system's default treatment.
    if (form == nullptr) {
        return DefWindowProcW(window, message, w, l);
    }
    // No exception unwinds through the system's code: one that escapes a
    // handler is shown, and the program goes on.
    try {
        return form->Handle(message, w, l);
    } catch (const std::exception& failure) {
        MessageBoxW(window, WithFullStop(Wide(failure.what())).c_str(), L"zererod", MB_OK | MB_ICONSTOP);
        return 0;
    }
}

LRESULT MainForm::Handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_COMMAND:
        // Menu items arrive with 0 in the high word and buttons with their notification code, of
        // which only the click counts.
        if (HIWORD(w) == 0 || HIWORD(w) == BN_CLICKED) {
            Command(LOWORD(w));
            return 0;
        }
        break;
    case WM_DRAWITEM:
        DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
        return TRUE;
    // Asked for by the labels before they are painted. The brush returned fills the background and
    // belongs to the system, so it must not be deleted.
    case WM_CTLCOLORSTATIC: {
        const auto label = reinterpret_cast<HWND>(l);
        const table::Colour colour =
            label == title_label_ ? table::kTitleLabel.colour : table::kProjectLabel.colour;
        auto* dc = reinterpret_cast<HDC>(w);
        SetTextColor(dc, RGB(colour.red, colour.green, colour.blue));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SIZE: {
        // Only the status line follows the window's size.
        const int width = LOWORD(l);
        const int height = HIWORD(l);
        const int status_height = Scale(table::kStatusHeight);
        SetWindowPos(status_, nullptr, 0, height - status_height, width, status_height, SWP_NOZORDER);
        ShowProgress();
        return 0;
    }
    case WM_DPICHANGED: {
        // Stored before the window is resized, because the WM_SIZE that follows already scales the
        // status line with it.
        dpi_ = HIWORD(w);
        const RECT& suggested = *reinterpret_cast<const RECT*>(l);
        SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        Layout();
        return 0;
    }
    case WM_MENUSELECT: {
        const UINT flags = HIWORD(w);
        std::string hint;
        // 0xFFFF comes when the menu closes. For an item that opens a submenu the low word is a
        // position and not an identifier, so it must not be compared with the commands. In both
        // cases the hint is cleared.
        if (flags != 0xFFFF && (flags & MF_POPUP) == 0) {
            for (const table::Menu& menu : table::kMenus) {
                for (const table::MenuItem& item : menu.items) {
                    if (CommandId(item.command) == LOWORD(w) && !item.hint.empty()) {
                        hint = table::LongHint(item.hint);
                    }
                }
            }
        }
        SetHint(hint);
        return 0;
    }
    case WM_EXITMENULOOP:
        SetHint({});
        return 0;
    case WM_SETCURSOR:
        // Only inside the client area: over the frame the usual sizing pointers stay.
        if (Converting() && LOWORD(l) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
            return TRUE;
        }
        break;
    case WM_TIMER:
        if (w == kProgressTimer) {
            ShowProgress();
            return 0;
        }
        break;
    case WM_CLOSE:
        // The message is handled here in either case, so that the default handling cannot destroy
        // the window when CanClose() says no.
        if (CanClose()) {
            DestroyWindow(window_);
        }
        return 0;
    case WM_DESTROY:
        // Ends the program's message loop, or the one in RunAside() if a conversion is under way.
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY: {
        // The handle is copied because window_ is cleared before the last default call. From then
        // on the null value tells the other methods that there is no window any more.
        HWND window = window_;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        window_ = nullptr;
        return DefWindowProcW(window, message, w, l);
    }
    default:
        break;
    }
    return DefWindowProcW(window_, message, w, l);
}

void MainForm::Command(int id)
{
    switch (id) {
    case ZRD_ID_OPEN:
        Open();
        break;
    case ZRD_ID_CONVERT:
        ConvertAndSaveAs();
        break;
    case ZRD_ID_EXIT:
        Exit();
        break;
    case ZRD_ID_WEB_PAGE_MODE:
        // The menu does not toggle the mark by itself, so it is set afterwards from the mode that
        // is really in force.
        ChooseWebPageMode(!WebPageMode());
        if (window_ != nullptr) {
            CheckMenuItem(menu_, ZRD_ID_WEB_PAGE_MODE, MF_BYCOMMAND | (WebPageMode() ? MF_CHECKED : MF_UNCHECKED));
        }
        break;
    default:
        break;
    }
}

LRESULT CALLBACK MainForm::PanelProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &area, BDR_RAISEDINNER, BF_RECT);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

// Runs ahead of the button's own procedure to follow the pointer. It only adds to the behaviour:
// each message still goes on to DefSubclassProc(), so clicks and keys work as usual.
LRESULT CALLBACK MainForm::ButtonProc(HWND button, UINT message, WPARAM w, LPARAM l, UINT_PTR index, DWORD_PTR data)
{
    auto* form = reinterpret_cast<MainForm*>(data);
    switch (message) {
    case WM_MOUSEMOVE:
        // True only when the pointer comes in, not at each further move. The request for
        // WM_MOUSELEAVE is used up once that message has come, so it has to be made again at each
        // entry.
        if (form->hot_button_ != static_cast<int>(index)) {
            form->hot_button_ = static_cast<int>(index);
            TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, button, 0};
            TrackMouseEvent(&track);
            InvalidateRect(button, nullptr, FALSE);
            form->SetHint(std::string(table::LongHint(table::kToolButtons[index].hint)));
        }
        break;
    case WM_MOUSELEAVE:
        form->hot_button_ = -1;
        InvalidateRect(button, nullptr, FALSE);
        form->SetHint({});
        break;
    case WM_NCDESTROY:
        // The subclass has to be taken off before the button's window is gone.
        RemoveWindowSubclass(button, ButtonProc, index);
        break;
    default:
        break;
    }
    return DefSubclassProc(button, message, w, l);
}

void MainForm::DrawButton(const DRAWITEMSTRUCT& item)
{
    // The position in buttons_ gives the picture and tells whether this is the button under the
    // pointer.
    const auto found = std::find(buttons_.begin(), buttons_.end(), item.hwndItem);
    if (found == buttons_.end()) {
        return;
    }
    const auto index = static_cast<std::size_t>(found - buttons_.begin());
    RECT area = item.rcItem;
    FillRect(item.hDC, &area, GetSysColorBrush(COLOR_BTNFACE));
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    // Flat until the pointer is over it, as tool bar buttons are.
    if (!disabled && pressed) {
        DrawEdge(item.hDC, &area, BDR_SUNKENOUTER, BF_RECT);
    } else if (!disabled && hot_button_ == static_cast<int>(index)) {
        DrawEdge(item.hDC, &area, BDR_RAISEDINNER, BF_RECT);
    }
    HBITMAP glyph = glyphs_[index];
    BITMAP picture{};
    if (glyph == nullptr || GetObjectW(glyph, sizeof(picture), &picture) == 0) {
        return;
    }
    // The bitmap holds the normal picture and the disabled one side by side;
    // the bottom-left pixel's colour is see-through.
    const int source = picture.bmHeight;
    HDC memory = CreateCompatibleDC(item.hDC);
    HGDIOBJ old = SelectObject(memory, glyph);
    // Must be read from the sheet itself, as each bitmap brings its own see-through colour.
    const COLORREF transparent = GetPixel(memory, 0, source - 1);
    const int size = Scale(table::kGlyphSize);
    const int offset = pressed ? 1 : 0;
    // Centred: in a button 24 wide a picture of 16 starts 4 from the left, or 5 while pressed,
    // which makes it seem to sink.
    const int x = area.left + (area.right - area.left - size) / 2 + offset;
    const int y = area.top + (area.bottom - area.top - size) / 2 + offset;
    // The pictures are square, so the height is also the width of one and the disabled picture
    // starts there: at column 16 in a sheet of 32 × 16. The square is stretched to the scaled size
    // when the two differ.
    TransparentBlt(item.hDC, x, y, size, size, memory, disabled ? source : 0, 0, source, source, transparent);
    SelectObject(memory, old);
    DeleteDC(memory);
}

void MainForm::SetHint(const std::string& hint)
{
    // Spares the status line a repaint when the text is the one already shown.
    if (hint == hint_) {
        return;
    }
    hint_ = hint;
    SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Wide(hint_).c_str()));
}

// Brings the status line in step with the conversion. It is called when one starts or ends, at
// each tick of the timer and when the window changes size, so it works out everything from the
// present state and can be repeated freely.
void MainForm::ShowProgress()
{
    RECT status{};
    GetClientRect(status_, &status);
    if (!Converting()) {
        const int parts[] = {-1};
        SendMessageW(status_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
        ShowWindow(progress_, SW_HIDE);
        return;
    }
    // The progress bar at the right end, left of the size grip.
    const int grip = GetSystemMetricsForDpi(SM_CXVSCROLL, dpi_);
    const int width = Scale(table::kProgressWidth);
    // The right edge of the hint's part, then -1 for a part that runs to the end. With a status
    // line of 600, a grip of 17 and a bar of 150 the hint ends at 433. In a very narrow window it
    // is held at 0.
    const int parts[] = {std::max<int>(0, status.right - grip - width), -1};
    SendMessageW(status_, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    SetWindowPos(progress_, nullptr, parts[0] + 2, 2, width - 4, status.bottom - 3, SWP_NOZORDER | SWP_NOACTIVATE);
    const std::optional<int> done = ProgressPerMille();
    const LONG_PTR style = GetWindowLongPtrW(progress_, GWL_STYLE);
    if (done) {
        // The style is changed only when the kind of bar changes, so the moving bar is not started
        // afresh at each tick.
        if ((style & PBS_MARQUEE) != 0) {
            SetWindowLongPtrW(progress_, GWL_STYLE, style & ~PBS_MARQUEE);
        }
        SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(*done), 0);
    } else if ((style & PBS_MARQUEE) == 0) {
        // An unknown size: busy, not a share.
        SetWindowLongPtrW(progress_, GWL_STYLE, style | PBS_MARQUEE);
        SendMessageW(progress_, PBM_SETMARQUEE, TRUE, 0);
    }
    // A share has its text, as the Qt window's bar has; the busy bar none.
    std::string text;
    if (done) {
        text = table::kProgressFormat;
        const std::size_t share = text.find("%p");
        if (share != std::string::npos) {
            // Thousandths become whole per cent, rounded down: 999 still reads 99, and 100 appears
            // only when all is done.
            text.replace(share, 2, std::to_string(*done / 10));
        }
    }
    const std::wstring shown = Wide(text);
    // Set only when it differs, as most ticks leave the percentage where it was.
    if (Text(progress_) != shown) {
        SetWindowTextW(progress_, shown.c_str());
        InvalidateRect(progress_, nullptr, FALSE);
    }
    ShowWindow(progress_, SW_SHOWNA);
}

LRESULT CALLBACK MainForm::ProgressProc(HWND bar, UINT message, WPARAM w, LPARAM l, UINT_PTR /*id*/, DWORD_PTR data)
{
    auto* form = reinterpret_cast<MainForm*>(data);
    // A share is drawn here; the busy bar of an unknown size is the system's
    // own, which moves.
    const bool marquee = (GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0;
    switch (message) {
    case WM_PAINT:
        if (!marquee) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(bar, &paint);
            form->DrawProgress(dc);
            EndPaint(bar, &paint);
            return 0;
        }
        break;
    // The same picture for a caller that brings its own context, so there is no BeginPaint here.
    case WM_PRINTCLIENT:
        if (!marquee) {
            form->DrawProgress(reinterpret_cast<HDC>(w));
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        if (!marquee) {
            // Says that the background is done. DrawProgress() covers the whole bar, and erasing
            // it first would make it flicker.
            return TRUE;
        }
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(bar, ProgressProc, 0);
        break;
    default:
        break;
    }
    return DefSubclassProc(bar, message, w, l);
}

void MainForm::DrawProgress(HDC target)
{
    RECT area{};
    GetClientRect(progress_, &area);
    const int width = area.right;
    const int height = area.bottom;
    if (width <= 0 || height <= 0) {
        return;
    }
    // Drawn aside and put on the screen at once, so that the bar does not
    // flicker ten times a second.
    HDC dc = CreateCompatibleDC(target);
    HBITMAP picture = CreateCompatibleBitmap(target, width, height);
    HGDIOBJ old_picture = SelectObject(dc, picture);

    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &area, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT inside = area;
    InflateRect(&inside, -1, -1);
    const auto position = static_cast<int>(SendMessageW(progress_, PBM_GETPOS, 0, 0));
    RECT done = inside;
    // At position 250 a bar 200 wide inside is filled for 50. The clamp keeps the fill within the
    // frame whatever the position.
    done.right = inside.left + MulDiv(inside.right - inside.left, std::clamp(position, 0, 1000), 1000);
    FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));

    // The text in the middle, in the highlight's text colour where it lies
    // on the part done, as the Qt window's bar shows it.
    const std::wstring text = Text(progress_);
    HGDIOBJ old_font = SelectObject(dc, form_font_);
    SetBkMode(dc, TRANSPARENT);
    RECT rest = inside;
    rest.left = done.right;
    // The text is drawn once for each part, at the same place but clipped to that part, so a
    // letter lying across the border changes colour in the middle.
    const std::pair<const RECT*, int> parts[] = {{&done, COLOR_HIGHLIGHTTEXT}, {&rest, COLOR_WINDOWTEXT}};
    for (const auto& [part, colour] : parts) {
        if (part->right <= part->left) {
            continue;
        }
        // Saving and restoring the context undoes the clip; otherwise the second part would be cut
        // to the first one's area and not appear.
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, part->left, part->top, part->right, part->bottom);
        SetTextColor(dc, GetSysColor(colour));
        RECT place = inside;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &place,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        RestoreDC(dc, saved);
    }
    SelectObject(dc, old_font);

    BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a context, so the old one is put back
    // first.
    SelectObject(dc, old_picture);
    DeleteObject(picture);
    DeleteDC(dc);
}

void MainForm::ShowConverting(bool converting)
{
    // One conversion at a time, and no new input under it.
    for (const int id : {ZRD_ID_OPEN, ZRD_ID_CONVERT}) {
        EnableWindow(GetDlgItem(window_, id), converting ? FALSE : TRUE);
        EnableMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (converting ? MF_GRAYED : MF_ENABLED));
    }
    DrawMenuBar(window_);
    if (converting) {
        // Starts the new conversion from nothing instead of from where the last one stopped.
        SendMessageW(progress_, PBM_SETPOS, 0, 0);
        SetTimer(window_, kProgressTimer, table::kProgressInterval, nullptr);
    } else {
        KillTimer(window_, kProgressTimer);
    }
    ShowProgress();
    // The pointer changes at once, not at its next move; over another
    // program's window that one sets its own again as soon as it moves.
    SetCursor(LoadCursorW(nullptr, converting ? IDC_APPSTARTING : IDC_ARROW));
}

// Runs the work on a second thread and returns only when it is finished, handling messages in
// between so that the window can repaint and show progress. The work must not touch what this
// thread changes meanwhile without care for both, and must not let an exception out, as that would
// end the program.
void MainForm::RunAside(const std::function<void()>& work)
{
    HWND window = window_;
    std::thread worker([&work, window] {
        work();
        PostMessageW(window, kConversionEnded, 0, 0);
    });
    // The window goes on meanwhile. Should the program be told to quit,
    // this waits for the conversion before it lets go.
    bool quit = false;
    WPARAM quit_code = 0;
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // Destroying the window posts the quit message, so the loop also ends when there is no
        // window left to receive the worker's notice.
        if (got == 0) {
            quit = true;
            quit_code = message.wParam;
            break;
        }
        if (got < 0) {
            break;
        }
        if (message.message == kConversionEnded && message.hwnd == window) {
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Reached on every way out of the loop. The thread uses the caller's function by reference, so
    // it must be finished before this method returns.
    worker.join();
    if (quit) {
        // The quit message was taken out of the queue here, but the program's main loop needs it
        // to end, so it is posted again with the same code.
        PostQuitMessage(static_cast<int>(quit_code));
    }
}

void MainForm::CloseWindow()
{
    if (window_ != nullptr) {
        // Goes the same way as the title bar's close button, so CanClose() is asked here too.
        SendMessageW(window_, WM_CLOSE, 0, 0);
    }
}

void MainForm::ShowTitle(const std::string& title)
{
    if (window_ != nullptr) {
        SetWindowTextW(window_, Wide(title).c_str());
    }
}

// Returns true only for Yes. A box with just OK gives false, as does one that could not be shown,
// so the result means something only for a question.
bool MainForm::ShowBox(const Box& box)
{
    UINT flags = box.yes_no ? MB_YESNO : MB_OK;
    if (box.yes_no && box.default_no) {
        flags |= MB_DEFBUTTON2;
    }
    switch (box.icon) {
    case Box::Icon::kNone: break;
    case Box::Icon::kWarning: flags |= MB_ICONWARNING; break;
    case Box::Icon::kInformation: flags |= MB_ICONINFORMATION; break;
    case Box::Icon::kQuestion: flags |= MB_ICONQUESTION; break;
    }
    // Owned by the window, which it holds until it is dismissed; with no
    // window left, by the whole program.
    if (window_ == nullptr) {
        flags |= MB_TASKMODAL;
    }
    // The system sizes a box to its text and buttons only: a short text
    // under a longer caption would have the caption cut, the more so where
    // a window manager draws the title bar with buttons of its own. The box
    // is widened as it comes up, its contents kept in the middle.
    HHOOK hook = SetWindowsHookExW(WH_CBT, WidenBox, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(window_, Wide(box.text).c_str(), Wide(box.caption).c_str(), flags);
    // The hook is there for this one box only. If it could not be set, the box still comes up,
    // merely without the extra width.
    if (hook != nullptr) {
        UnhookWindowsHookEx(hook);
    }
    return answer == IDYES;
}

LRESULT CALLBACK MainForm::WidenBox(int code, WPARAM w, LPARAM l)
{
    // Sent for a window of this thread that is about to become active. That happens again whenever
    // the box regains the focus, which does no harm: by then FitCaption() finds it wide enough.
    if (code == HCBT_ACTIVATE) {
        auto* box = reinterpret_cast<HWND>(w);
        wchar_t name[16] = {};
        GetClassNameW(box, name, 16);
        // The class name of the system's dialogs, message boxes among them; other windows are left
        // as they are.
        if (lstrcmpW(name, L"#32770") == 0) {
            FitCaption(box);
        }
    }
    return CallNextHookEx(nullptr, code, w, l);
}

void MainForm::FitCaption(HWND box)
{
    const UINT dpi = GetDpiForWindow(box);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi)) {
        return;
    }
    // The caption in the title bar's font, bold as window managers draw it,
    // beside an icon and three buttons.
    metrics.lfCaptionFont.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t caption[256] = {};
    const int length = GetWindowTextW(box, caption, 256);
    SIZE text{};
    GetTextExtentPoint32W(dc, caption, length, &text);
    // The font must be out of the context before it can be deleted below.
    SelectObject(dc, old);
    ReleaseDC(box, dc);
    DeleteObject(font);
    // A window manager's face may be half as wide again as the system's,
    // its buttons spaced further apart (openbox's are, under Wine).
    const int needs = text.cx * 3 / 2 + 2 * GetSystemMetricsForDpi(SM_CXDLGFRAME, dpi) +
                      6 * GetSystemMetricsForDpi(SM_CXSIZE, dpi) + 4 * GetSystemMetricsForDpi(SM_CXEDGE, dpi);
    RECT frame{};
    GetWindowRect(box, &frame);
    // Zero or less means that the caption fits already, and the box is never made narrower.
    const int wider = needs - (frame.right - frame.left);
    if (wider <= 0) {
        return;
    }
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT place{};
        GetWindowRect(child, &place);
        MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&place), 2);
        // Half the gain goes to each side. If 100 is lacking, the contents move 50 to the right
        // and the box starts 50 further left and is 100 wider, so both it and its contents stay
        // centred where they were. The position is mapped first because a child is placed relative
        // to its parent's client area.
        SetWindowPos(child, nullptr, place.left + wider / 2, place.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetWindowPos(box, nullptr, frame.left - wider / 2, frame.top, frame.right - frame.left + wider,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Creates the key if it is not there yet. When that fails the method just returns: the mode still
// holds for this run but is not remembered.
void MainForm::RememberWebPageMode(bool on)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, OptionsKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    // Written as the Qt window's settings write a flag, so that either
    // reads the other's.
    const std::wstring value = on ? L"true" : L"false";
    // The size is in bytes and includes the terminator, as text in the registry requires: "true"
    // takes 5 characters, 10 bytes.
    RegSetValueExW(key, Wide(table::kWebPageModeName).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::optional<std::filesystem::path> MainForm::ChooseInput()
{
    return Choose(false);
}

std::optional<std::filesystem::path> MainForm::ChooseOutput()
{
    return Choose(true);
}

// Asks about replacing a file in place of the save dialog's own prompt, which Choose() does not
// switch on. Returning 0 lets the dialog carry on; only a No keeps it open.
UINT_PTR CALLBACK MainForm::SaveHook(HWND dialog, UINT message, WPARAM /*w*/, LPARAM l)
{
    if (message == WM_INITDIALOG) {
        // The structure is at hand in this message, so the form's pointer is put where the later
        // notification can find it.
        SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<const OPENFILENAMEW*>(l)->lCustData);
        return 0;
    }
    if (message != WM_NOTIFY || reinterpret_cast<const NMHDR*>(l)->code != CDN_FILEOK) {
        return 0;
    }
    const auto* notice = reinterpret_cast<const OFNOTIFYW*>(l);
    const auto* form = reinterpret_cast<const MainForm*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    std::filesystem::path chosen(notice->lpOFN->lpstrFile);
    // The question must concern the file that will be written, so a name typed without an
    // extension gets the default one before the check.
    if (!chosen.has_extension()) {
        chosen += L"." + Wide(table::kDefaultExtension);
    }
    std::error_code ignored;
    // The open page is taken without the question: the conversion refuses it
    // anyway, and that refusal is all the user should see.
    if (!std::filesystem::exists(chosen, ignored) || form == nullptr || form->IsInput(chosen)) {
        return 0;
    }
    const std::wstring question = chosen.filename().wstring() + L" already exists.\nDo you want to replace it?";
    if (MessageBoxW(GetParent(dialog), question.c_str(), L"Confirm Save As",
                    MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES) {
        return 0;
    }
    // Answered no: the dialog stays open for another choice or Cancel.
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
    return 1;
}

// Shows the open or the save dialog and returns the path, or nothing when it is cancelled or
// fails. Each of the two keeps its own last name and filter between calls.
std::optional<std::filesystem::path> MainForm::Choose(bool save)
{
    std::wstring filter = Wide(table::kFileFilter);
    // The dialog wants its filter strings each ended by a zero and the list by one more. The bars
    // become those zeros, so "a|b" turns into "a", zero, "b"; the zero pushed next ends "b" and
    // the string's own terminator ends the list.
    std::replace(filter.begin(), filter.end(), L'|', L'\0');
    filter.push_back(L'\0');
    std::wstring& last = save ? save_name_ : open_name_;
    DWORD& filter_index = save ? save_filter_ : open_filter_;
    std::vector<wchar_t> name(32768, L'\0');
    // The last name is offered again. At least one element is left untouched, so the name stays
    // terminated however long it is.
    std::copy_n(last.begin(), std::min(last.size(), name.size() - 1), name.begin());
    const std::wstring extension = Wide(table::kDefaultExtension);

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = filter_index;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    // Names of files that do not exist yet are taken: the command reports
    // what it cannot open.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
    // Only saving needs the default extension and the hook. The hook gets this object through
    // lCustData, so the form must outlive the dialog, which it does as the call below blocks.
    if (save) {
        dialog.lpstrDefExt = extension.c_str();
        dialog.Flags |= OFN_ENABLEHOOK;
        dialog.lpfnHook = SaveHook;
        dialog.lCustData = reinterpret_cast<LPARAM>(this);
    }
    const BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (!chosen) {
        return std::nullopt;
    }
    // Reached only after a choice, so cancelling keeps the earlier name and filter for next time.
    last = name.data();
    filter_index = dialog.nFilterIndex;
    return std::filesystem::path(last);
}

} // namespace zererod::ui_win32
