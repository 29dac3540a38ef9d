/*
 * Paints the sidebar's rows and measures them to match. paint() first lets the style draw a row's
 * background, selection and focus from an option stripped of text and icon, then draws the text
 * and symbols itself according to the row's kind. The kind, subtitle and active flag are read from
 * the model through its roles. sizeHint() adds up the same constants that paint() lays out with,
 * so a change to a row's layout in one has to be made in the other.
 */
#include "window/main/main_sidebar_delegate.h"

#include "platform/symbols/symbol_image.h"
#include "widgets/callout_font.h"
#include "window/main/main_sidebar_model.h"

#include "widgets/secondary_text_color.h"

#include <QApplication>
#include <QPainter>

namespace quillet {

namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 5;
constexpr int iconGap = 6;
constexpr int lineSpacing = 1;
// The space that sets the Settings item apart from the presets above it.
constexpr int sectionGap = 10;

using RowKind = MainSidebarModel::RowKind;

// An index with no data for the role gives an invalid QVariant, whose toInt() is 0, so such a row
// counts as RowKind::Header.
RowKind kindOf(const QModelIndex& index) {
    return RowKind(index.data(MainSidebarModel::RowKindRole).toInt());
}

QFont headerFont() {
    QFont font = sharedCalloutFont();
    font.setBold(true);
    return font;
}

// A selected row lies on the highlight background, so its secondary text is the highlighted-text
// colour at 80% opacity, which keeps it weaker than the name.
QColor secondaryColor(const QStyleOptionViewItem& option) {
    if (option.state & QStyle::State_Selected) {
        QColor color = option.palette.color(QPalette::HighlightedText);
        color.setAlphaF(0.8f);
        return color;
    }
    return secondaryTextColor(option.palette);
}

QColor primaryColor(const QStyleOptionViewItem& option) {
    return option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                      : QPalette::Text);
}

// The size is in logical pixels and the ratio is passed along with it: 16 by 16 at ratio 2 covers
// 32 by 32 device pixels. Without a widget the ratio is that of the device being painted on.
void drawSymbol(QPainter* painter, const QString& name, const QPoint& topLeft, const QColor& color,
                const QWidget* widget) {
    const qreal ratio =
        widget ? widget->devicePixelRatioF() : painter->device()->devicePixelRatioF();
    const QSize size(MainSidebarDelegate::iconSize, MainSidebarDelegate::iconSize);
    painter->drawPixmap(QRect(topLeft, size), SymbolImage::pixmap(name, size, color, ratio));
}

void drawLine(QPainter* painter, const QRect& rect, const QFont& font, const QColor& color,
              const QString& text) {
    painter->setFont(font);
    painter->setPen(color);
    // Measured with the font the text is drawn in, so that a long name ends in an ellipsis within
    // the rect.
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace

void MainSidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const RowKind kind = kindOf(index);
    // Taken off the top before the style draws, so the selection background leaves the gap clear
    // too.
    if (kind == RowKind::Settings)
        opt.rect.adjust(0, sectionGap, 0, 0);

    // The platform's own row background, selection and focus; the content is ours.
    const QString text = opt.text;
    // Left in the option, the text would be drawn by the style as well, underneath ours.
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    // The view uses one painter for its rows, so the font and pen set below must not carry over to
    // the next one.
    painter->save();
    const QRect content = opt.rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    switch (kind) {
    case RowKind::Header:
        drawLine(painter, content, headerFont(), secondaryColor(opt), text);
        break;
    case RowKind::Settings: {
        const int top = content.top() + (content.height() - iconSize) / 2;
        drawSymbol(painter, QStringLiteral("gearshape"), QPoint(content.left(), top),
                   primaryColor(opt), widget);
        drawLine(painter, content.adjusted(iconSize + iconGap, 0, 0, 0), opt.font,
                 primaryColor(opt), text);
        break;
    }
    case RowKind::Preset: {
        const int top = content.top() + (content.height() - iconSize) / 2;
        // The mark keeps its place on every row so that names line up.
        if (index.data(MainSidebarModel::IsActiveRole).toBool()) {
            // On a selected row the highlight colour would be lost against the background.
            const QColor tint = opt.state & QStyle::State_Selected
                                    ? opt.palette.color(QPalette::HighlightedText)
                                    : opt.palette.color(QPalette::Highlight);
            drawSymbol(painter, QStringLiteral("checkmark.circle.fill"),
                       QPoint(content.left(), top), tint, widget);
        }
        const QRect lines =
            content.adjusted(iconSize + iconGap, verticalPadding, 0, -verticalPadding);
        const int nameHeight = QFontMetrics(opt.font).height();
        drawLine(painter, QRect(lines.left(), lines.top(), lines.width(), nameHeight), opt.font,
                 primaryColor(opt), text);
        // With a 16 px name and a 14 px subtitle the row is 41 high: lines covers 5 to 35, the
        // subtitle starts at 5 + 16 + 1 = 22 and gets 35 - 22 + 1 = 14. The 1 is needed because
        // QRect::bottom() is the last row of pixels inside the rect.
        const int subtitleTop = lines.top() + nameHeight + lineSpacing;
        drawLine(painter,
                 QRect(lines.left(), subtitleTop, lines.width(), lines.bottom() - subtitleTop + 1),
                 sharedCalloutFont(), secondaryColor(opt),
                 index.data(MainSidebarModel::SubtitleRole).toString());
        break;
    }
    }
    painter->restore();
}

QSize MainSidebarDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const int width = option.rect.width();
    const int lineHeight = qMax(QFontMetrics(option.font).height(), iconSize);
    switch (kindOf(index)) {
    case RowKind::Header:
        return {width, QFontMetrics(headerFont()).height() + 2 * verticalPadding};
    case RowKind::Settings:
        // With a 16 px line this is 10 + 16 + 10 = 36; paint() takes the gap off again and centres
        // the symbol in the remaining 26.
        return {width, sectionGap + lineHeight + 2 * verticalPadding};
    case RowKind::Preset:
        return {width, QFontMetrics(option.font).height() + lineSpacing +
                           QFontMetrics(sharedCalloutFont()).height() + 2 * verticalPadding};
    }
    return QStyledItemDelegate::sizeHint(option, index);
}

} // namespace quillet
