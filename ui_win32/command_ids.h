#pragma once

// The identifiers of the window's commands in WM_COMMAND, shared by the
// tool buttons (their control identifiers), the menu items and the tests
// that drive the window from another process. Kept in a header of its own
// so that the resource compiler and the tests see only these.

#define ZRD_ID_OPEN 101
#define ZRD_ID_CONVERT 102
#define ZRD_ID_EXIT 103
#define ZRD_ID_WEB_PAGE_MODE 104
#define ZRD_ID_PANEL 110
#define ZRD_ID_TITLE_LABEL 111
#define ZRD_ID_PROJECT_LABEL 112
#define ZRD_ID_STATUS 113
#define ZRD_ID_PROGRESS 114

// The window's class name, by which the tests find it.
#define ZRD_WINDOW_CLASS L"ZererodWindow"

// Resources: the program's icon and the tool buttons' pictures, 16 × 16 and
// 32 × 32 (see ui/resources).
#define ZRD_ICON 1
#define ZRD_BITMAP_OPEN 201
#define ZRD_BITMAP_CONVERT 202
#define ZRD_BITMAP_EXIT 203
#define ZRD_BITMAP_OPEN_32 211
#define ZRD_BITMAP_CONVERT_32 212
#define ZRD_BITMAP_EXIT_32 213
