#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

namespace zererod::ui_kit {

// Where a window's frame goes so that it lies wholly on `area` (a screen's
// available area): its own place when it fits there, otherwise moved just
// enough along each axis. A frame larger than the area is put at the area's
// top or left edge, so that its title bar stays reachable.
QPoint PlaceWithin(const QRect& frame, const QRect& area);

// The width a window needs for the window manager to show `caption` whole in
// its title bar: the caption in the platform's title font, bold as title bars
// mostly draw it, plus room for the window's icon and buttons beside it.
int CaptionWidth(const QString& caption);

} // namespace zererod::ui_kit
