#pragma once

#include <windows.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "ui_core/main_window.h"

namespace zererod::ui_win32 {

// The main window drawn with the Win32 API: the form the table in
// ui_core/form_table.h describes, a menu bar, tool buttons with tool tips,
// labels, a status line with the hint under the pointer and the progress of
// a conversion. What its commands do is ui_core::MainWindow's; this class
// draws, asks through the system's dialogs and keeps the web page mode in
// the registry.
class MainForm : public ui_core::MainWindow {
public:
    MainForm();
    ~MainForm() override;
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    // Creates and shows the window; false when the system refused.
    bool Create(int show);
    HWND Handle() const { return window_; }

protected:
    std::optional<std::filesystem::path> ChooseInput() override;
    std::optional<std::filesystem::path> ChooseOutput() override;
    bool ShowBox(const ui_core::Box& box) override;
    void ShowTitle(const std::string& title) override;
    void ShowConverting(bool converting) override;
    void RunAside(const std::function<void()>& work) override;
    void CloseWindow() override;
    void RememberWebPageMode(bool on) override;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM w, LPARAM l, UINT_PTR id, DWORD_PTR data);
    static LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM w, LPARAM l, UINT_PTR id, DWORD_PTR data);
    static LRESULT CALLBACK WidenBox(int code, WPARAM w, LPARAM l);
    static void FitCaption(HWND box);
    static UINT_PTR CALLBACK SaveHook(HWND dialog, UINT message, WPARAM w, LPARAM l);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);

    void CreateComponents();
    // Places, sizes, fonts and pictures for the window's present DPI.
    void Layout();
    int Scale(int pixels) const;
    void Command(int id);
    void DrawButton(const DRAWITEMSTRUCT& item);
    void SetHint(const std::string& hint);
    void ShowProgress();
    // The progress bar with its text ("Converting NN%") over it, which the
    // system's bar does not draw.
    void DrawProgress(HDC dc);
    std::optional<std::filesystem::path> Choose(bool save);

    HWND window_ = nullptr;
    HWND panel_ = nullptr;
    std::array<HWND, 3> buttons_{};
    HWND title_label_ = nullptr;
    HWND project_label_ = nullptr;
    HWND status_ = nullptr;
    HWND progress_ = nullptr;
    HWND tool_tip_ = nullptr;
    HMENU menu_ = nullptr;
    HFONT form_font_ = nullptr;
    HFONT title_font_ = nullptr;
    HFONT project_font_ = nullptr;
    std::array<HBITMAP, 3> glyphs_{};
    UINT dpi_ = 96;
    int hot_button_ = -1;
    std::string hint_;

    // The dialogs' last choices, offered again next time.
    std::wstring open_name_;
    DWORD open_filter_ = 1;
    std::wstring save_name_;
    DWORD save_filter_ = 1;
};

} // namespace zererod::ui_win32
