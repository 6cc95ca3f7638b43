// The Win32 window under test: its form read back through the Win32 API, and
// its commands driven the way a user gives them, through the system's real
// open and save dialogs and message boxes. The window runs on the test's main
// thread (its dialogs are modal there); a second thread finds each dialog or
// box as it appears and answers it. zererod.exe itself is started twice to
// show that the web page mode outlives the program.

#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "ui_win32/command_ids.h"
#include "ui_win32/main_form.h"

namespace zererod::ui_win32 {
namespace {

using zererod::testing::ReadFile;
using zererod::testing::RunProgram;
using zererod::testing::TempDir;
using zererod::testing::WriteFile;

const wchar_t kOptionsKey[] = L"Software\\Zererod\\zererod\\Options";

// A Thai page as a browser saves it, and a name in Thai for it.
const char kPage[] = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>\n"
                     "<body><p>\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"
                     " &#3585; \xC2\xA9 \xF0\x9F\x98\x80</p></body></html>\n";
const wchar_t kThaiName[] = L"\u0E20\u0E32\u0E29\u0E32.htm";

// A window's title as the system keeps it, without a message to its
// thread, which may be busy (or waiting for this one).
std::wstring Title(HWND window)
{
    wchar_t text[256] = {};
    InternalGetWindowText(window, text, 256);
    return text;
}

std::wstring Text(HWND window, int id = 0)
{
    wchar_t text[1024] = {};
    if (id != 0) {
        GetDlgItemTextW(window, id, text, 1024);
    } else {
        GetWindowTextW(window, text, 1024);
    }
    return text;
}

struct Found {
    DWORD process;
    const wchar_t* class_name;
    std::wstring title;
    HWND window = nullptr;
};

// The visible top-level window of `process` with that class and title,
// waited for up to 20 s (a slow machine under Wine); null when none came.
HWND WaitForWindow(DWORD process, const wchar_t* class_name, const std::wstring& title)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Found wanted{process, class_name, title};
    while (std::chrono::steady_clock::now() < deadline) {
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto& found = *reinterpret_cast<Found*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t name[64] = {};
                GetClassNameW(window, name, 64);
                // A dialog counts once it is ready for the user: its controls
                // made and itself enabled.
                if (owner == found.process && IsWindowVisible(window) && IsWindowEnabled(window) &&
                    lstrcmpW(name, found.class_name) == 0 && (found.title.empty() || Title(window) == found.title) &&
                    (lstrcmpW(name, L"#32770") != 0 || GetDlgItem(window, IDOK) != nullptr ||
                     GetDlgItem(window, IDYES) != nullptr)) {
                    found.window = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&wanted));
        if (wanted.window != nullptr) {
            return wanted.window;
        }
        Sleep(5);
    }
    // What there was instead, to tell why.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner == static_cast<DWORD>(data)) {
                ADD_FAILURE() << "there is " << std::filesystem::path(name).string() << " \""
                              << std::filesystem::path(Title(window)).string() << "\""
                              << (IsWindowVisible(window) ? "" : " (hidden)");
            }
            return TRUE;
        },
        static_cast<LPARAM>(process));
    return nullptr;
}

HWND WaitForDialog(const std::wstring& title, DWORD process = GetCurrentProcessId())
{
    return WaitForWindow(process, L"#32770", title);
}

// What a box said, and the answer given.
struct Seen {
    std::wstring caption;
    std::wstring text;
    bool has_no = false;
    int default_button = 0;
    // What the box leaves out of its caption or its text; empty when it
    // shows both whole.
    std::string cut;
};

// A message box's caption must fit its title bar beside its buttons,
// and its text the static control that shows it, as the system draws them.
std::string WhatIsCut(HWND box)
{
    std::string cut;
    HDC dc = GetDC(box);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    HFONT caption_font = CreateFontIndirectW(&metrics.lfCaptionFont);
    HGDIOBJ old = SelectObject(dc, caption_font);
    const std::wstring caption = Title(box);
    SIZE needs{};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &needs);
    RECT frame{};
    GetWindowRect(box, &frame);
    // A window manager may draw the title bar with its own buttons beside
    // the caption (openbox: an icon, minimise, maximise and close).
    const int room = frame.right - frame.left - 2 * GetSystemMetrics(SM_CXDLGFRAME) -
                     3 * GetSystemMetrics(SM_CXSIZE) - GetSystemMetrics(SM_CXSMICON) - 2 * GetSystemMetrics(SM_CXEDGE);
    if (needs.cx > room) {
        cut += "the caption needs " + std::to_string(needs.cx) + " of " + std::to_string(room) + " pixels; ";
    }
    HWND label = GetDlgItem(box, 0xFFFF);
    RECT shown{};
    GetClientRect(label, &shown);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    wchar_t text[1024] = {};
    GetWindowTextW(label, text, 1024);
    RECT wanted = shown;
    DrawTextW(dc, text, -1, &wanted, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    if (wanted.right > shown.right || wanted.bottom > shown.bottom) {
        cut += "the text needs " + std::to_string(wanted.right) + "x" + std::to_string(wanted.bottom) + " of " +
               std::to_string(shown.right) + "x" + std::to_string(shown.bottom) + " pixels";
    }
    SelectObject(dc, old);
    DeleteObject(caption_font);
    ReleaseDC(box, dc);
    return cut;
}

// Answers to the dialogs and boxes a command brings up, in turn, given from a
// thread of their own while the command runs.
class Script {
public:
    explicit Script(DWORD process = GetCurrentProcessId()) : process_(process) {}

    // The open or save dialog takes `path`, typed in its name field.
    Script& Choose(const std::wstring& title, const std::filesystem::path& path)
    {
        steps_.push_back([this, title, path] {
            HWND dialog = WaitForDialog(title, process_);
            ASSERT_NE(dialog, nullptr) << "no dialog " << Narrow(title);
            // The name field is an edit box, or a combo box holding one.
            ASSERT_TRUE(SetDlgItemTextW(dialog, cmb13, path.c_str()) || SetDlgItemTextW(dialog, edt1, path.c_str()));
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        return *this;
    }
    Script& Cancel(const std::wstring& title)
    {
        steps_.push_back([this, title] {
            HWND dialog = WaitForDialog(title, process_);
            ASSERT_NE(dialog, nullptr) << "no dialog " << Narrow(title);
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        return *this;
    }
    // A box titled `caption` is answered with `button` (IDOK, IDYES, IDNO).
    Script& Answer(const std::wstring& caption, int button = IDOK)
    {
        steps_.push_back([this, caption, button] {
            HWND box = WaitForDialog(caption, process_);
            ASSERT_NE(box, nullptr) << "no box " << Narrow(caption);
            // The default button is the one drawn as such, which Enter presses.
            int default_button = 0;
            for (const int id : {IDOK, IDYES, IDNO}) {
                HWND push = GetDlgItem(box, id);
                if (push != nullptr && (GetWindowLongW(push, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON) {
                    default_button = id;
                }
            }
            seen_.push_back(
                {caption, Text(box, 0xFFFF), GetDlgItem(box, IDNO) != nullptr, default_button, WhatIsCut(box)});
            PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
        });
        return *this;
    }

    // Anything else, once the steps before it are done.
    Script& Then(std::function<void()> step)
    {
        steps_.push_back(std::move(step));
        return *this;
    }

    // Runs `command` (on this thread) while the steps are taken on another.
    void During(const std::function<void()>& command)
    {
        std::thread answering([this] {
            for (const auto& step : steps_) {
                step();
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        });
        command();
        answering.join();
        steps_.clear();
    }
    const std::vector<Seen>& Boxes() const { return seen_; }

    static std::string Narrow(const std::wstring& text) { return std::filesystem::path(text).string(); }

private:
    DWORD process_;
    std::vector<std::function<void()>> steps_;
    std::vector<Seen> seen_;
};

class Win32Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The user's choice, if any, is put back afterwards.
        saved_ = ReadMode();
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kOptionsKey, L"WebPageMode");
        NewForm();
    }
    void TearDown() override
    {
        DropForm();
        if (saved_) {
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
            RegSetValueExW(key, L"WebPageMode", 0, REG_SZ, reinterpret_cast<const BYTE*>(saved_->c_str()),
                           static_cast<DWORD>((saved_->size() + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
        }
    }

    // A closed window tells the program to end (WM_QUIT); the next window
    // in this process must not take that for its own.
    void DropForm()
    {
        form_.reset();
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    void NewForm()
    {
        DropForm();
        form_ = std::make_unique<MainForm>();
        ASSERT_TRUE(form_->Create(SW_SHOWNORMAL));
        window_ = form_->Handle();
    }

    static std::optional<std::wstring> ReadMode()
    {
        wchar_t value[16] = {};
        DWORD size = sizeof(value);
        if (RegGetValueW(HKEY_CURRENT_USER, kOptionsKey, L"WebPageMode", RRF_RT_REG_SZ, nullptr, value, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        return value;
    }

    // A command as the menu or a tool button gives it.
    void Give(int id) { SendMessageW(window_, WM_COMMAND, static_cast<WPARAM>(id), 0); }
    void Click(int id) { SendMessageW(GetDlgItem(window_, id), BM_CLICK, 0, 0); }
    bool Closed() const { return !IsWindow(window_); }

    std::string ConvertedByTheCommandLine(const std::filesystem::path& input, std::vector<std::string> options = {})
    {
        const auto output = folder_ / "by-command-line.htm";
        options.push_back(input.string());
        options.push_back(output.string());
        zererod::testing::ProgramRun run;
        run.arguments = options;
        const auto result = RunProgram(ZRD_CONVERT_PROGRAM, run);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return ReadFile(output);
    }

    TempDir folder_;
    std::unique_ptr<MainForm> form_;
    HWND window_ = nullptr;
    Script script_;
    std::optional<std::wstring> saved_;
};

RECT ClientPlace(HWND window, int id)
{
    RECT place{};
    HWND child = GetDlgItem(window, id);
    GetWindowRect(child, &place);
    MapWindowPoints(nullptr, GetParent(child) == window ? window : GetParent(child), reinterpret_cast<POINT*>(&place),
                    2);
    return place;
}

TEST_F(Win32Window, FormHasTheTablesPlacesSizesAndCaptions)
{
    EXPECT_EQ(Text(window_), L"Zererod");
    RECT client{};
    GetClientRect(window_, &client);
    EXPECT_EQ(client.right, 536);
    EXPECT_EQ(client.bottom, 153) << "below the menu bar, the status line included";
    RECT frame{};
    GetWindowRect(window_, &frame);
    EXPECT_EQ(frame.left, 206);
    EXPECT_EQ(frame.top, 109);
    EXPECT_NE(GetClassLongPtrW(window_, GCLP_HICON), 0) << "the program's icon";

    struct Case {
        int id;
        RECT place;
    };
    const Case cases[] = {
        {ZRD_ID_PANEL, {0, 0, 529, 41}},
        {ZRD_ID_OPEN, {8, 8, 33, 33}},
        {ZRD_ID_CONVERT, {32, 8, 57, 33}},
        {ZRD_ID_EXIT, {56, 8, 81, 33}},
        {ZRD_ID_STATUS, {0, 134, 536, 153}},
    };
    for (const Case& c : cases) {
        const RECT place = ClientPlace(window_, c.id);
        EXPECT_TRUE(EqualRect(&place, &c.place)) << c.id << ": " << place.left << "," << place.top << " "
                                                 << place.right << "," << place.bottom;
    }
    // Labels keep their place and grow only where the font needs it.
    const std::pair<int, RECT> labels[] = {{ZRD_ID_TITLE_LABEL, {80, 56, 438, 80}},
                                           {ZRD_ID_PROJECT_LABEL, {416, 96, 528, 110}}};
    for (const auto& [id, listed] : labels) {
        const RECT place = ClientPlace(window_, id);
        EXPECT_EQ(place.left, listed.left);
        EXPECT_EQ(place.top, listed.top);
        EXPECT_GE(place.right, listed.right);
        EXPECT_GE(place.bottom, listed.bottom);
    }
    EXPECT_EQ(Text(window_, ZRD_ID_TITLE_LABEL), L"Program Convert Unicode to TIS Code");
    EXPECT_EQ(Text(window_, ZRD_ID_PROJECT_LABEL), L"by the Zererod project");

    HMENU menu = GetMenu(window_);
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    const std::vector<std::pair<int, std::vector<std::wstring>>> menus = {
        {0, {L"Open", L"Save as...", L"Exit"}}, {1, {L"Web page mode"}}};
    const wchar_t* titles[] = {L"File", L"Options"};
    for (const auto& [index, items] : menus) {
        wchar_t caption[64] = {};
        GetMenuStringW(menu, static_cast<UINT>(index), caption, 64, MF_BYPOSITION);
        EXPECT_STREQ(caption, titles[index]);
        HMENU popup = GetSubMenu(menu, index);
        ASSERT_EQ(GetMenuItemCount(popup), static_cast<int>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i) {
            GetMenuStringW(popup, static_cast<UINT>(i), caption, 64, MF_BYPOSITION);
            EXPECT_EQ(caption, items[i]);
        }
    }
    EXPECT_EQ(GetMenuState(menu, ZRD_ID_WEB_PAGE_MODE, MF_BYCOMMAND) & MF_CHECKED, 0u) << "off at first";
}

TEST_F(Win32Window, HintsGoToTheStatusLineAndTheTooltips)
{
    HWND status = GetDlgItem(window_, ZRD_ID_STATUS);
    const auto status_text = [status] {
        wchar_t text[256] = {};
        SendMessageW(status, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
        return std::wstring(text);
    };
    HWND convert = GetDlgItem(window_, ZRD_ID_CONVERT);
    SendMessageW(convert, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(status_text(), L"Convert & Save as");
    SendMessageW(convert, WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(status_text(), L"");
    // A highlighted menu item shows its long hint; only Web page mode has one.
    SendMessageW(window_, WM_MENUSELECT, MAKEWPARAM(ZRD_ID_WEB_PAGE_MODE, MF_STRING), 0);
    EXPECT_EQ(status_text(), L"Convert for browsers: declare Windows-874 and keep every character");
    SendMessageW(window_, WM_MENUSELECT, MAKEWPARAM(ZRD_ID_CONVERT, MF_STRING), 0);
    EXPECT_EQ(status_text(), L"");
    // The tool tips hold the short hints.
    HWND tips = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr);
    for (; tips != nullptr; tips = FindWindowExW(nullptr, tips, TOOLTIPS_CLASSW, nullptr)) {
        if (GetWindow(tips, GW_OWNER) == window_) {
            break;
        }
    }
    ASSERT_NE(tips, nullptr);
    const std::pair<int, const wchar_t*> tools[] = {{ZRD_ID_OPEN, L"Open"}, {ZRD_ID_CONVERT, L"Save as"},
                                                    {ZRD_ID_EXIT, L"Exit"}};
    for (const auto& [id, tip] : tools) {
        wchar_t text[80] = {};
        TOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(window_, id));
        tool.lpszText = text;
        SendMessageW(tips, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&tool));
        EXPECT_STREQ(text, tip);
    }
}

// Open, Convert & Save as, through the real dialogs, with Thai names on both
// sides: the bytes are zererod-convert's.
TEST_F(Win32Window, ConvertsAThaiNamedPageAsTheCommandLineDoes)
{
    const auto input = folder_.Path() / kThaiName;
    WriteFile(input, kPage);
    script_.Choose(L"Open", input).During([&] { Click(ZRD_ID_OPEN); });
    EXPECT_EQ(Text(window_), std::wstring(kThaiName) + L" \u2013 Zererod");
    EXPECT_EQ(form_->InputOpened, 1);

    const auto output = folder_.Path() / L"\u0E44\u0E17\u0E22.htm";
    script_.Choose(L"Save As", output).During([&] { Give(ZRD_ID_CONVERT); });
    EXPECT_TRUE(script_.Boxes().empty()) << "nothing to tell";
    EXPECT_EQ(ReadFile(output), ConvertedByTheCommandLine(input));
    EXPECT_NE(ReadFile(output).find("\xC0\xD2\xC9\xD2\xE4\xB7\xC2"), std::string::npos) << "Thai in TIS-620";
    EXPECT_EQ(Text(window_), L"Zererod") << "the input is used up";
    EXPECT_FALSE(Closed());
}

TEST_F(Win32Window, ExistingOutputIsReplacedOnlyWhenTheUserSaysYes)
{
    const auto input = folder_ / "page.htm";
    WriteFile(input, "short\n");
    const auto output = folder_ / "old.htm";
    WriteFile(output, std::string(1000, 'x'));
    script_.Choose(L"Open", input).During([&] { Give(ZRD_ID_OPEN); });
    // No, the default, keeps the save dialog open; Cancel then leaves all
    // as it was.
    script_.Choose(L"Save As", output).Answer(L"Confirm Save As", IDNO).Cancel(L"Save As").During([&] {
        Give(ZRD_ID_CONVERT);
    });
    ASSERT_EQ(script_.Boxes().size(), 1u);
    EXPECT_EQ(script_.Boxes()[0].text, L"old.htm already exists.\nDo you want to replace it?");
    EXPECT_TRUE(script_.Boxes()[0].has_no);
    EXPECT_EQ(ReadFile(output), std::string(1000, 'x'));
    EXPECT_EQ(form_->InputOpened, 1);

    // The open page itself is refused without the question.
    script_.Choose(L"Save As", input).Answer(L"Error Message").During([&] { Give(ZRD_ID_CONVERT); });
    ASSERT_EQ(script_.Boxes().size(), 2u);
    EXPECT_EQ(script_.Boxes()[1].text, L"Can not save as the same file");
    EXPECT_EQ(ReadFile(input), "short\n");

    script_.Choose(L"Save As", output).Answer(L"Confirm Save As", IDYES).During([&] { Give(ZRD_ID_CONVERT); });
    EXPECT_EQ(ReadFile(output), "short\r\n");
    EXPECT_EQ(form_->InputOpened, 0);
}

TEST_F(Win32Window, FailuresShowTheirBoxAndAnInputThatCannotBeOpenedEndsTheProgram)
{
    script_.Answer(L"Error Message").During([&] { Click(ZRD_ID_CONVERT); });
    ASSERT_EQ(script_.Boxes().size(), 1u);
    EXPECT_EQ(script_.Boxes()[0].text, L"Please open input file");
    EXPECT_FALSE(script_.Boxes()[0].has_no);
    EXPECT_FALSE(Closed());

    script_.Choose(L"Open", folder_ / "missing.htm").Answer(L"Error Message").During([&] { Give(ZRD_ID_OPEN); });
    ASSERT_EQ(script_.Boxes().size(), 2u);
    EXPECT_EQ(script_.Boxes()[1].text, L"Can not open input file");
    EXPECT_TRUE(Closed());
    MSG quit{};
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the program is told to end";
}

// Every kind of box the window shows, from the commands that bring it up:
// its caption and its text whole, the longest text wrapped, not cut.
TEST_F(Win32Window, BoxesShowTheirCaptionAndTextWhole)
{
    struct Case {
        const char* page;  // nullptr: Convert with no input open
        bool web;
        const wchar_t* caption;
        const wchar_t* text;
    };
    const Case cases[] = {
        {nullptr, false, L"Error Message", L"Please open input file"},
        {"<!DOCTYPE html>\n<meta charset=\"utf-8\"><p>\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2</p>\n", false, L"Warning",
         L"Warning: the converted page still declares UTF-8 at 2:1, so browsers will not show its Thai text; "
         L"convert it with Options, Web page mode"},
        {"<html><head><meta charset=\"windows-874\"></head><body>\xC0\xD2\xC9\xD2</body></html>\n", true,
         L"Information", L"Copied unchanged: the page already declares Windows-874"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Script::Narrow(c.caption));
        if (form_->WebPageMode() != c.web) {
            Give(ZRD_ID_WEB_PAGE_MODE);
        }
        if (c.page != nullptr) {
            const auto input = folder_ / "page.htm";
            WriteFile(input, c.page);
            script_.Choose(L"Open", input).During([&] { Give(ZRD_ID_OPEN); });
            const auto output = folder_ / ("out-" + Script::Narrow(c.caption) + ".htm");
            script_.Choose(L"Save As", output).Answer(c.caption).During([&] { Give(ZRD_ID_CONVERT); });
        } else {
            script_.Answer(c.caption).During([&] { Give(ZRD_ID_CONVERT); });
        }
        ASSERT_FALSE(script_.Boxes().empty());
        const Seen& box = script_.Boxes().back();
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.cut, "");
    }
    EXPECT_EQ(script_.Boxes().size(), std::size(cases));
}

// Lets the converting thread go on once the test says so; never waits more
// than 10 s, so that a test fails rather than hangs.
class Gate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> held(lock_);
        changed_.wait_for(held, std::chrono::seconds(10), [this] { return open_; });
    }
    void Open()
    {
        {
            const std::lock_guard<std::mutex> held(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A timer of the window's thread: it fires only while that thread's message
// loop turns, which during a conversion is the window's own.
class Looker {
public:
    explicit Looker(std::function<void()> look) : look_(std::move(look))
    {
        current_ = this;
        timer_ = SetTimer(nullptr, 0, 5, [](HWND, UINT, UINT_PTR, DWORD) {
            if (current_ != nullptr) {
                current_->look_();
            }
        });
    }
    ~Looker() { Stop(); }
    void Stop()
    {
        if (timer_ != 0) {
            KillTimer(nullptr, timer_);
            timer_ = 0;
        }
        current_ = nullptr;
    }

private:
    static inline Looker* current_ = nullptr;
    std::function<void()> look_;
    UINT_PTR timer_ = 0;
};

// The cursor the window sets for the pointer over `over` (itself or a
// child), as it would when the pointer moved there.
HCURSOR CursorOver(HWND over)
{
    SetCursor(nullptr);
    SendMessageW(over, WM_SETCURSOR, reinterpret_cast<WPARAM>(over), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
}

// A window's control, drawn into a bitmap of its size as it paints itself.
std::vector<std::uint32_t> Drawn(HWND control, SIZE& size)
{
    RECT area{};
    GetClientRect(control, &area);
    size = {area.right, area.bottom};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP picture = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, picture);
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    std::vector<std::uint32_t> result(pixels, pixels + size.cx * size.cy);
    SelectObject(dc, old);
    DeleteObject(picture);
    DeleteDC(dc);
    return result;
}

// The progress bar as it draws itself, pixel by pixel.
std::vector<std::uint32_t> Picture(HWND bar)
{
    SIZE size{};
    return Drawn(bar, size);
}

// How many of the bar's pixels its text makes: those that change when it is
// drawn without.
int TextPixels(HWND bar)
{
    const std::vector<std::uint32_t> with = Picture(bar);
    const std::wstring text = Text(bar);
    SetWindowTextW(bar, L"");
    const std::vector<std::uint32_t> without = Picture(bar);
    SetWindowTextW(bar, text.c_str());
    int changed = 0;
    for (std::size_t i = 0; i < with.size() && i < without.size(); ++i) {
        changed += with[i] != without[i] ? 1 : 0;
    }
    return changed;
}

class Win32Conversion : public Win32Window {
protected:
    // A page of a few megabytes: many chunks, so many reports of progress.
    std::filesystem::path WriteLongPage()
    {
        std::string page = kPage;
        while (page.size() < (8 << 20)) {
            page += page;
        }
        const auto input = folder_ / "long.htm";
        WriteFile(input, page);
        return input;
    }
    void Open(const std::filesystem::path& input)
    {
        script_.Choose(L"Open", input).During([&] { Give(ZRD_ID_OPEN); });
        ASSERT_EQ(form_->InputOpened, 1);
    }
    // Holds the conversion at its first report past the start until `gate`
    // opens, after running `held` (on the converting thread) once.
    void HoldAtFirstReport(Gate& gate, std::function<void()> held = {})
    {
        form_->OnConvertProgress = [&gate, held = std::move(held), first = true](std::uint64_t read) mutable {
            if (read > 0 && first) {
                first = false;
                if (held) {
                    held();
                }
                gate.Wait();
            }
        };
    }
    bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(window_, id)) != FALSE; }
    bool MenuEnabled(int id) const
    {
        return (GetMenuState(GetMenu(window_), static_cast<UINT>(id), MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) ==
               0;
    }
};

TEST_F(Win32Conversion, ShowsProgressBusyAndOnlyExitWhileConverting)
{
    const auto input = WriteLongPage();
    Open(input);
    Gate gate;
    HoldAtFirstReport(gate);
    HWND bar = GetDlgItem(GetDlgItem(window_, ZRD_ID_STATUS), ZRD_ID_PROGRESS);
    ASSERT_NE(bar, nullptr);
    struct During {
        int looked = 0;
        int progress = -1;
        std::wstring text;
        int text_pixels = 0;
        bool bar_in_status_line = false;
        HCURSOR over_window = nullptr, over_label = nullptr, over_button = nullptr;
        bool open = true, convert = true, exit = false;
        bool open_item = true, convert_item = true, exit_item = false;
        std::wstring title;
    } seen;
    const HCURSOR busy = LoadCursorW(nullptr, IDC_APPSTARTING);
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    Looker looker([&] {
        ++seen.looked;
        const auto position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
        if (seen.progress >= 0 || !form_->Converting() || !IsWindowVisible(bar) || position <= 0) {
            return;
        }
        seen.progress = position;
        seen.text = Text(bar);
        seen.text_pixels = TextPixels(bar);
        RECT status{}, place{};
        GetWindowRect(GetDlgItem(window_, ZRD_ID_STATUS), &status);
        GetWindowRect(bar, &place);
        seen.bar_in_status_line = place.left > (status.left + status.right) / 2 && place.top >= status.top &&
                                  place.bottom <= status.bottom;
        seen.over_window = CursorOver(window_);
        seen.over_label = CursorOver(GetDlgItem(window_, ZRD_ID_TITLE_LABEL));
        seen.over_button = CursorOver(GetDlgItem(window_, ZRD_ID_EXIT));
        seen.open = Enabled(ZRD_ID_OPEN);
        seen.convert = Enabled(ZRD_ID_CONVERT);
        seen.exit = Enabled(ZRD_ID_EXIT);
        seen.open_item = MenuEnabled(ZRD_ID_OPEN);
        seen.convert_item = MenuEnabled(ZRD_ID_CONVERT);
        seen.exit_item = MenuEnabled(ZRD_ID_EXIT);
        seen.title = Title(window_);
        gate.Open();
    });
    const auto output = folder_ / "out.htm";
    script_.Choose(L"Save As", output).During([&] { Click(ZRD_ID_CONVERT); });
    looker.Stop();
    gate.Open();

    ASSERT_GT(seen.progress, 0) << "looked " << seen.looked << " times";
    EXPECT_LT(seen.progress, 1000) << "a share of the input, not all of it";
    EXPECT_EQ(seen.text, L"Converting " + std::to_wstring(seen.progress / 10) + L"%");
    EXPECT_GT(seen.text_pixels, 20) << "the text is drawn on the bar";
    EXPECT_TRUE(seen.bar_in_status_line);
    EXPECT_EQ(seen.over_window, busy);
    EXPECT_EQ(seen.over_label, busy);
    EXPECT_EQ(seen.over_button, busy);
    EXPECT_FALSE(seen.open);
    EXPECT_FALSE(seen.convert);
    EXPECT_TRUE(seen.exit);
    EXPECT_FALSE(seen.open_item);
    EXPECT_FALSE(seen.convert_item);
    EXPECT_TRUE(seen.exit_item);
    EXPECT_EQ(seen.title, L"long.htm \u2013 Zererod");

    // Done: as before it, and the output the command line's.
    EXPECT_FALSE(form_->Converting());
    EXPECT_FALSE(IsWindowVisible(bar));
    EXPECT_EQ(CursorOver(window_), arrow);
    for (const int id : {ZRD_ID_OPEN, ZRD_ID_CONVERT, ZRD_ID_EXIT}) {
        EXPECT_TRUE(Enabled(id)) << id;
        EXPECT_TRUE(MenuEnabled(id)) << id;
    }
    EXPECT_EQ(Title(window_), L"Zererod") << "the input is used up";
    EXPECT_TRUE(script_.Boxes().empty());
    EXPECT_EQ(ReadFile(output), ConvertedByTheCommandLine(input));
    EXPECT_FALSE(Closed());
}

enum class Answer { kStop, kGoOn };

class CloseDuringConversion : public Win32Conversion, public ::testing::WithParamInterface<Answer> {};

// Closed from the title bar's close box (stop), or by Exit (go on): asked
// whether to stop, No the default.
TEST_P(CloseDuringConversion, AsksWhetherToStop)
{
    const bool stop = GetParam() == Answer::kStop;
    const auto input = WriteLongPage();
    const auto output = folder_ / "out.htm";
    WriteFile(output, "the earlier output\n");
    Open(input);
    Gate gate;
    HWND window = window_;
    HoldAtFirstReport(gate, [window, stop] {
        if (stop) {
            PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        } else {
            PostMessageW(window, WM_COMMAND, ZRD_ID_EXIT, 0);
        }
    });
    script_.Choose(L"Save As", output)
        .Answer(L"Confirm Save As", IDYES)
        .Answer(L"Stop converting?", stop ? IDYES : IDNO)
        .Then([&gate] { gate.Open(); })
        .During([&] { Give(ZRD_ID_CONVERT); });
    gate.Open();

    ASSERT_EQ(script_.Boxes().size(), 2u);
    const Seen& asked = script_.Boxes()[1];
    EXPECT_EQ(asked.text, L"A conversion is still running. Stop it and close? Its output file is then not written.");
    EXPECT_TRUE(asked.has_no);
    EXPECT_EQ(asked.default_button, IDNO) << "Enter does not stop it";
    EXPECT_EQ(asked.cut, "");
    EXPECT_FALSE(form_->Converting());
    if (stop) {
        EXPECT_TRUE(Closed());
        EXPECT_EQ(ReadFile(output), "the earlier output\n") << "the earlier file is whole";
        std::vector<std::filesystem::path> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
            left.push_back(entry.path().filename());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::filesystem::path>{"long.htm", "out.htm"})) << "no temporary is left";
        MSG quit{};
        EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the program is told to end";
    } else {
        EXPECT_FALSE(Closed()) << "the window stays once the conversion ends";
        EXPECT_EQ(ReadFile(output), ConvertedByTheCommandLine(input));
    }
}

INSTANTIATE_TEST_SUITE_P(EitherAnswer, CloseDuringConversion, ::testing::Values(Answer::kStop, Answer::kGoOn),
                         [](const auto& param_info) { return param_info.param == Answer::kStop ? "Stop" : "GoOn"; });


// At 200 % (192 dots per inch). Wine takes the screen's density from the
// registry when a program starts, so the test starts itself again for it
// with the value set, and puts the value back once that run has ended; in
// that run it reads the form back. The other window tests, which expect 96,
// wait meanwhile (they share a resource lock in CTest).
TEST_F(Win32Window, AtTwiceTheDensityPlacesScaleAndButtonsShowTheirFinerPictures)
{
    const wchar_t kDesktop[] = L"Control Panel\\Desktop";
    if (GetEnvironmentVariableW(L"ZRD_AT_192_DPI", nullptr, 0) == 0) {
        DWORD before = 0;
        DWORD size = sizeof(before);
        const bool had = RegGetValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &before,
                                      &size) == ERROR_SUCCESS;
        const DWORD dense = 192;
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", REG_DWORD, &dense, sizeof(dense)),
                  ERROR_SUCCESS);
        SetEnvironmentVariableW(L"ZRD_AT_192_DPI", L"1");
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        zererod::testing::ProgramRun run;
        run.arguments = {"--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) +
                         "." + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
        const auto result = RunProgram(std::filesystem::path(self).string(), run);
        SetEnvironmentVariableW(L"ZRD_AT_192_DPI", nullptr);
        if (had) {
            RegSetKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", REG_DWORD, &before, sizeof(before));
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels");
        }
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        return;
    }

    ASSERT_EQ(GetDpiForWindow(window_), 192u) << "the screen's density as the program sees it";
    const auto scaled = [](RECT place) {
        return RECT{place.left * 2, place.top * 2, place.right * 2, place.bottom * 2};
    };
    const std::pair<int, RECT> cases[] = {
        {ZRD_ID_PANEL, {0, 0, 529, 41}},
        {ZRD_ID_OPEN, {8, 8, 33, 33}},
        {ZRD_ID_CONVERT, {32, 8, 57, 33}},
        {ZRD_ID_EXIT, {56, 8, 81, 33}},
    };
    for (const auto& [id, listed] : cases) {
        const RECT place = ClientPlace(window_, id);
        const RECT wanted = scaled(listed);
        EXPECT_TRUE(EqualRect(&place, &wanted)) << id << ": " << place.left << "," << place.top << " "
                                                << place.right << "," << place.bottom;
    }
    RECT client{};
    GetClientRect(window_, &client);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    if (area.right - area.left >= 1200 && area.bottom - area.top >= 500) {
        EXPECT_EQ(client.right, 2 * 536);
        EXPECT_EQ(client.bottom, 2 * 153);
    } else {
        RECT frame{};
        GetWindowRect(window_, &frame);
        RECT inside{};
        IntersectRect(&inside, &frame, &area);
        EXPECT_TRUE(EqualRect(&inside, &frame)) << "a screen too small for it: made to fit";
    }
    const RECT status = ClientPlace(window_, ZRD_ID_STATUS);
    EXPECT_EQ(status.bottom, client.bottom);
    EXPECT_EQ(status.bottom - status.top, 2 * 19);
    const std::pair<int, RECT> labels[] = {{ZRD_ID_TITLE_LABEL, {80, 56, 438, 80}},
                                           {ZRD_ID_PROJECT_LABEL, {416, 96, 528, 110}}};
    for (const auto& [id, listed] : labels) {
        const RECT place = ClientPlace(window_, id);
        const RECT wanted = scaled(listed);
        EXPECT_EQ(place.left, wanted.left);
        EXPECT_EQ(place.top, wanted.top);
        EXPECT_GE(place.right, wanted.right);
        EXPECT_GE(place.bottom, wanted.bottom);
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(window_, id), WM_GETFONT, 0, 0)), sizeof(font),
                   &font);
        EXPECT_EQ(font.lfHeight, id == ZRD_ID_TITLE_LABEL ? -38 : -22) << "the table's pixel height, doubled";
    }

    // Each button shows its 32 × 32 picture pixel for pixel, not the 16 × 16
    // one blown up: the picture drawn in the middle of the button is the
    // resource's, wherever that is not see-through.
    const std::pair<int, int> pictures[] = {
        {ZRD_ID_OPEN, ZRD_BITMAP_OPEN_32}, {ZRD_ID_CONVERT, ZRD_BITMAP_CONVERT_32}, {ZRD_ID_EXIT, ZRD_BITMAP_EXIT_32}};
    for (const auto& [id, resource] : pictures) {
        SIZE size{};
        const std::vector<std::uint32_t> drawn = Drawn(GetDlgItem(window_, id), size);
        ASSERT_EQ(size.cx, 50);
        HBITMAP bitmap = static_cast<HBITMAP>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        ASSERT_NE(bitmap, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        const COLORREF see_through = GetPixel(dc, 0, 31);
        int same = 0;
        int shown = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const COLORREF want = GetPixel(dc, x, y);
                if (want == see_through) {
                    continue;
                }
                ++shown;
                const std::uint32_t got = drawn[static_cast<std::size_t>((9 + y) * size.cx + 9 + x)] & 0xFFFFFF;
                same += got == (static_cast<std::uint32_t>(GetRValue(want)) << 16 |
                                static_cast<std::uint32_t>(GetGValue(want)) << 8 | GetBValue(want))
                            ? 1
                            : 0;
            }
        }
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
        EXPECT_GT(shown, 50) << id;
        EXPECT_EQ(same, shown) << id << ": the picture drawn is not the fine one, one to one";
    }
}

// The program itself: Web page mode chosen, Exit, started again: the mode is
// still on, in the registry and in the next conversion.
TEST_F(Win32Window, WebPageModeOutlivesTheProgram)
{
    DropForm();
    const auto run = [](const std::function<void(DWORD, HWND)>& drive) {
        zererod::testing::ProgramRun program;
        program.when_started = [&](DWORD process) {
            HWND window = WaitForWindow(process, ZRD_WINDOW_CLASS, L"");
            ASSERT_NE(window, nullptr);
            drive(process, window);
        };
        return RunProgram(ZRD_WINDOW_PROGRAM, program).exit_code;
    };
    EXPECT_EQ(run([](DWORD, HWND window) {
                  PostMessageW(window, WM_COMMAND, ZRD_ID_WEB_PAGE_MODE, 0);
                  PostMessageW(window, WM_COMMAND, ZRD_ID_EXIT, 0);
              }),
              0);
    EXPECT_EQ(ReadMode(), std::optional<std::wstring>(L"true"));

    const auto input = folder_ / "modern.htm";
    WriteFile(input, "<!DOCTYPE html><meta charset=\"utf-8\"><p>\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 \xC2\xA9</p>\n");
    const auto output = folder_ / "web.htm";
    EXPECT_EQ(run([&](DWORD process, HWND window) {
                  // Each command once the one before has ended, as a user
                  // gives them; the title tells.
                  const auto wait_for_title = [window](const std::wstring& title) {
                      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                      while (Title(window) != title && std::chrono::steady_clock::now() < deadline) {
                          Sleep(5);
                      }
                      EXPECT_EQ(Title(window), title);
                  };
                  Script script(process);
                  script.Choose(L"Open", input).During(
                      [&] { PostMessageW(window, WM_COMMAND, ZRD_ID_OPEN, 0); });
                  wait_for_title(L"modern.htm \u2013 Zererod");
                  script.Choose(L"Save As", output).During(
                      [&] { PostMessageW(window, WM_COMMAND, ZRD_ID_CONVERT, 0); });
                  wait_for_title(L"Zererod");
                  PostMessageW(window, WM_COMMAND, ZRD_ID_EXIT, 0);
              }),
              0);
    EXPECT_EQ(ReadFile(output), ConvertedByTheCommandLine(input, {"--web"}));
    EXPECT_NE(ReadFile(output).find("windows-874"), std::string::npos);
}

} // namespace
} // namespace zererod::ui_win32
