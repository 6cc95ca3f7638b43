// The Win32 window under test: its form read back through the Win32 API, and
// its commands driven the way a user gives them, through the system's real
// open and save dialogs and message boxes. The window runs on the test's main
// thread (its dialogs are modal there); a second thread finds each dialog or
// box as it appears and answers it. zererod.exe itself is started twice to
// show that the web page mode outlives the program.

#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>

#include <chrono>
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
};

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
            seen_.push_back({caption, Text(box, 0xFFFF), GetDlgItem(box, IDNO) != nullptr});
            PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
        });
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
