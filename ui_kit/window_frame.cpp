#include "ui_kit/window_frame.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>

namespace zererod::ui_kit {

namespace {

int PlaceAlong(int start, int length, int area_start, int area_length)
{
    const int overshoot = start + length - (area_start + area_length);
    if (overshoot > 0) {
        start -= overshoot;
    }
    return start < area_start ? area_start : start;
}

} // namespace

QPoint PlaceWithin(const QRect& frame, const QRect& area)
{
    return {PlaceAlong(frame.left(), frame.width(), area.left(), area.width()),
            PlaceAlong(frame.top(), frame.height(), area.top(), area.height())};
}

int CaptionWidth(const QString& caption)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics metrics(font);
    // Title bar buttons are about as tall as the bar, which is a line of the
    // title font with a little padding; window managers put up to four of
    // them (icon, minimise, maximise, close) beside the caption, and leave a
    // margin at each end of the bar.
    const int button = metrics.height() + 4;
    return metrics.horizontalAdvance(caption) + 5 * button;
}

} // namespace zererod::ui_kit
