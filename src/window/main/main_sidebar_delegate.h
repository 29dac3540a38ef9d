#pragma once

#include <QStyledItemDelegate>

namespace quillet {

// Draws the sidebar's rows: the section header, each preset as its name over the provider and
// model with the active mark beside it (laid out on every row, drawn only on the active one),
// and the Settings item with its symbol, set apart as a section of its own.
class MainSidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int iconSize = 16;
};

} // namespace quillet
