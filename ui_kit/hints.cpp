/*
 * Splits hints at their first bar and keeps the whole text as a dynamic property on the widget or
 * action, where the GetHint functions find it again.
 */
#include "ui_kit/hints.h"

#include <QAction>
#include <QVariant>
#include <QWidget>

namespace zererod::ui_kit {

namespace {

constexpr const char* kHintProperty = "zererodHint";

} // namespace

QString GetShortHint(const QString& hint)
{
    const qsizetype bar = hint.indexOf(u'|');
    return bar < 0 ? hint : hint.left(bar);
}

QString GetLongHint(const QString& hint)
{
    const qsizetype bar = hint.indexOf(u'|');
    // "Open|Open a file|now" gives "Open a file|now": later bars stay in the long part.
    return bar < 0 ? hint : hint.mid(bar + 1);
}

void SetHint(QWidget* control, const QString& hint)
{
    control->setProperty(kHintProperty, hint);
    control->setToolTip(GetShortHint(hint));
}

QString GetHint(const QWidget* control)
{
    return control->property(kHintProperty).toString();
}

QString EffectiveHint(const QWidget* control)
{
    // The walk ends at the window itself, because a dialog's parent widget may be another window,
    // whose hint does not count here.
    for (const QWidget* at = control; at != nullptr; at = at->isWindow() ? nullptr : at->parentWidget()) {
        const QString hint = GetHint(at);
        if (!hint.isEmpty()) {
            return hint;
        }
    }
    return {};
}

void SetHint(QAction* item, const QString& hint)
{
    item->setProperty(kHintProperty, hint);
}

QString GetHint(const QAction* item)
{
    return item->property(kHintProperty).toString();
}

} // namespace zererod::ui_kit
