#pragma once

#include <QIcon>
#include <QString>

namespace zererod::ui_kit {

// A tool button's picture from a bitmap holding `count` square pictures side
// by side: the first for normal use, the second (if any) for the disabled
// state. Every pixel of the bottom-left pixel's colour is transparent.
// Throws std::runtime_error when the bitmap cannot be read.
QIcon LoadGlyph(const QString& file, int count = 2);

} // namespace zererod::ui_kit
