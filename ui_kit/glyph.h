#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

namespace zererod::ui_kit {

// A tool button's picture from a bitmap holding `count` square pictures side
// by side: the first for normal use, the second (if any) for the disabled
// state. Every pixel of the bottom-left pixel's colour is transparent.
// Throws std::runtime_error when the bitmap cannot be read.
QIcon LoadGlyph(const QString& file, int count = 2);

// The same picture drawn at several sizes, one bitmap each (16 × 16 and its
// 32 × 32 twin, say): the icon shows the one drawn for the size it is asked
// for in device pixels, so a screen with two or more device pixels to the
// pixel gets the finer drawing rather than a blown-up small one.
QIcon LoadGlyph(const QStringList& files, int count = 2);

} // namespace zererod::ui_kit
