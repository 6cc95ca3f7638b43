#pragma once

// The window's form, whatever draws it: every component with its place,
// size, font, colour, caption and hint, the menus, the dialogs' filter and
// where the options are remembered. The Qt window and the Win32 window are
// both built from this table, so that they look alike and say the same.
// Places and sizes are in pixels at 96 dots per inch; a front end scales them
// for denser screens.

#include <array>
#include <span>
#include <string_view>

namespace zererod::ui_core {

struct Point {
    int x;
    int y;
};

struct Rect {
    int x;
    int y;
    int width;
    int height;
};

struct Colour {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
};

struct Font {
    int pixel_height;
    bool bold;
};

// What a tool button or a menu item asks the window to do.
enum class Command { kOpen, kConvert, kExit, kWebPageMode };

// The window's own face where the system has it; sans serifs of close
// metrics otherwise, in this order.
inline constexpr std::array<std::string_view, 3> kFontFamilies = {"MS Sans Serif", "Liberation Sans", "Arimo"};

inline constexpr std::string_view kProgramName = "Zererod";
// The window's place on the screen and the size of its client area: what
// lies below the menu bar, status line included.
inline constexpr Point kFormPlace = {206, 109};
inline constexpr int kClientWidth = 536;
inline constexpr int kClientHeight = 153;
inline constexpr Font kFormFont = {11, false};

// The raised panel the tool buttons stand on. It keeps its place and size
// whatever the window's size.
inline constexpr Rect kPanel = {0, 0, 529, 41};

// Flat picture buttons on the panel (places relative to it). `glyph` names
// the picture: glyph.bmp, 16 × 16, and its finer twin glyph-32.bmp for
// screens with two or more device pixels to the pixel; each holds the normal
// picture and the disabled one side by side, the bottom-left pixel's colour
// standing for transparency. A hint is "short|long": the short part is the
// tool tip, the long one goes to the status line while the pointer is over
// the button.
struct ToolButton {
    Command command;
    Point place;
    std::string_view glyph;
    std::string_view hint;
};
inline constexpr int kToolButtonSize = 25;
inline constexpr int kGlyphSize = 16;
inline constexpr std::array<ToolButton, 3> kToolButtons = {{
    {Command::kOpen, {8, 8}, "open", "Open|Open html File"},
    {Command::kConvert, {32, 8}, "convert", "Save as|Convert & Save as"},
    {Command::kExit, {56, 8}, "exit", "Exit|Exit Program"},
}};

// A label is at least its listed size, and grows where the font on the
// system is wider, so that no caption is cut.
struct Label {
    std::string_view caption;
    Rect place;
    Font font;
    Colour colour;
};
inline constexpr Label kTitleLabel = {"Program Convert Unicode to TIS Code", {80, 56, 358, 24}, {19, true},
                                      {0x00, 0x80, 0x00}};
inline constexpr Label kProjectLabel = {"by the Zererod project", {416, 96, 112, 14}, {11, false},
                                        {0x00, 0x00, 0x80}};

// Menu items carry no hint but Web page mode's: its long part goes to the
// status line while the item is highlighted.
struct MenuItem {
    Command command;
    std::string_view caption;
    std::string_view hint;
    bool checkable;
};
struct Menu {
    std::string_view caption;
    std::span<const MenuItem> items;
};
inline constexpr std::array<MenuItem, 3> kFileMenuItems = {{
    {Command::kOpen, "Open", "", false},
    {Command::kConvert, "Save as...", "", false},
    {Command::kExit, "Exit", "", false},
}};
inline constexpr std::array<MenuItem, 1> kOptionsMenuItems = {{
    {Command::kWebPageMode, "Web page mode",
     "Web page mode|Convert for browsers: declare Windows-874 and keep every character", true},
}};
inline constexpr std::array<Menu, 2> kMenus = {{
    {"File", kFileMenuItems},
    {"Options", kOptionsMenuItems},
}};

// The status line along the bottom of the client area, with a size grip;
// while a conversion runs, a progress bar at its right end.
inline constexpr int kStatusHeight = 19;
inline constexpr int kProgressWidth = 160;
// "%p" stands for the share done, in per cent.
inline constexpr std::string_view kProgressFormat = "Converting %p%";
// How often the progress bar is brought up to date, in milliseconds.
inline constexpr int kProgressInterval = 100;

// Both file dialogs: "Description|patterns" pairs; the save dialog adds the
// extension to a name typed without one.
inline constexpr std::string_view kFileFilter = "Hyper Text Markup Language (*.htm)|*.htm|"
                                                "Hyper Text Markup Language (*.html)|*.html|"
                                                "Text Files (*.txt)|*.txt|"
                                                "All Files (*.*)|*.*";
inline constexpr std::string_view kDefaultExtension = "htm";

// Where the user's choices are kept between runs: the settings of this
// organisation and application (on Windows the registry key
// HKEY_CURRENT_USER\Software\Zererod\zererod), the web page mode as the
// value WebPageMode in the group Options.
inline constexpr std::string_view kSettingsOrganisation = "Zererod";
inline constexpr std::string_view kSettingsApplication = "zererod";
inline constexpr std::string_view kOptionsGroup = "Options";
inline constexpr std::string_view kWebPageModeName = "WebPageMode";

// The parts of a "short|long" hint; a hint without a bar is both.
constexpr std::string_view ShortHint(std::string_view hint)
{
    return hint.substr(0, hint.find('|'));
}
constexpr std::string_view LongHint(std::string_view hint)
{
    const std::size_t bar = hint.find('|');
    return bar == std::string_view::npos ? hint : hint.substr(bar + 1);
}

} // namespace zererod::ui_core
