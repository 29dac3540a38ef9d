/*
 * Sets up a single-selection list whose rows are reordered by dragging, and turns a drop's
 * position into a model row. A drop is passed straight to the model's dropMimeData(); the base
 * class's drop handling is not called.
 */
#include "window/main/main_sidebar_list.h"

#include <QDropEvent>
#include <QMouseEvent>

namespace quillet {

MainSidebarList::MainSidebarList(QWidget* parent)
    : QListView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setUniformItemSizes(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

int MainSidebarList::dropRow(const QPoint& position) const {
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return -1;
    const QRect rect = visualRect(index);
    // The upper half of a row means before it, the lower half after it. For row 2 covering y 100
    // to 139 the centre is 119, so y 118 gives 2 and y 119 gives 3.
    return position.y() < rect.center().y() ? index.row() : index.row() + 1;
}

void MainSidebarList::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void MainSidebarList::dropEvent(QDropEvent* event) {
    const bool ours = event->source() == this && model();
    if (ours && model()->dropMimeData(event->mimeData(), Qt::MoveAction,
                                      dropRow(event->position().toPoint()), 0, QModelIndex())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
    // The base class would end the drag state and repaint away the drop indicator; as it is
    // bypassed, both are done here, for refused drops too.
    setState(NoState);
    viewport()->update();
}

} // namespace quillet
