#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace quillet {

// The interface's symbols by name ("checkmark.circle.fill", "wand.and.sparkles", …): small
// monochrome drawings of ours, painted in one colour so that they follow the palette, as a
// template image would.
class SymbolImage {
public:
    static bool exists(const QString& name);

    // The symbol at `size` device-independent pixels in `color`; a null pixmap for an unknown
    // name.
    static QPixmap pixmap(const QString& name, const QSize& size, const QColor& color,
                          qreal devicePixelRatio = 1.0);

    // An icon that draws the symbol at whatever size it is asked for. With no colour it takes
    // the application palette's text colour when drawn; disabled icons are drawn faded.
    static QIcon icon(const QString& name, const QColor& color = QColor());

    // An icon for a background that is not ours to know, such as a desktop's panel: the
    // symbol in a light colour inside a dark rim, legible on light and dark alike, whatever
    // the palette says.
    static QIcon outlinedIcon(const QString& name);
};

} // namespace quillet
