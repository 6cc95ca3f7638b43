/*
 * Builds icons from bitmap strips: each LoadGlyph call passes its files to AddGlyph, which clears
 * the background colour and adds the cut-out pictures to one shared icon.
 */
#include "ui_kit/glyph.h"

#include <QImage>
#include <QPixmap>

#include <stdexcept>

namespace zererod::ui_kit {

namespace {

void AddGlyph(QIcon& icon, const QString& file, int count)
{
    QImage image(file);
    if (image.isNull() || count < 1 || image.width() < count) {
        throw std::runtime_error("Can not read the picture " + file.toStdString());
    }
    // The loop below reads each row as QRgb values, so the pixels must be 32 bits wide with an
    // alpha channel.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == transparent) {
                line[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
    // A 32 × 16 bitmap with a count of 2 gives two 16 × 16 pictures; columns left over by the
    // division are ignored.
    const int width = image.width() / count;
    icon.addPixmap(QPixmap::fromImage(image.copy(0, 0, width, image.height())), QIcon::Normal);
    if (count >= 2) {
        icon.addPixmap(QPixmap::fromImage(image.copy(width, 0, width, image.height())), QIcon::Disabled);
    }
}

} // namespace

QIcon LoadGlyph(const QString& file, int count)
{
    return LoadGlyph(QStringList{file}, count);
}

QIcon LoadGlyph(const QStringList& files, int count)
{
    QIcon icon;
    for (const QString& file : files) {
        AddGlyph(icon, file, count);
    }
    return icon;
}

} // namespace zererod::ui_kit
