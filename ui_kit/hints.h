#pragma once

#include <QString>

class QAction;
class QWidget;

namespace zererod::ui_kit {

// A hint is "short|long": the short part is the control's tooltip, the long
// part goes to the application's Hint while the pointer is over the control.
// A hint without a bar is both.
QString GetShortHint(const QString& hint);
QString GetLongHint(const QString& hint);

// Gives `control` its hint and the tooltip that goes with it.
void SetHint(QWidget* control, const QString& hint);
// The hint `control` was given; empty when none.
QString GetHint(const QWidget* control);
// The hint that counts for `control`: its own or, when that is empty, the
// hint of the nearest enclosing control (up to its window) that has one.
QString EffectiveHint(const QWidget* control);

// A menu item's hint: its long part goes to the application's Hint while the
// item is highlighted in an open menu. Menus show no tooltips, so the short
// part is only the item's name.
void SetHint(QAction* item, const QString& hint);
QString GetHint(const QAction* item);

} // namespace zererod::ui_kit
