#pragma once

#include <QListView>

namespace quillet {

// The sidebar's list view. Its rows can be dragged to a new place; a drop goes to the model's
// drop handling as the row it lands before (or past the end), which hands the move to the
// store. Qt's own move-by-rows path is not used, so rows never move but through the store.
class MainSidebarList : public QListView {
    Q_OBJECT
public:
    explicit MainSidebarList(QWidget* parent = nullptr);

    // The row a drop at `position` (viewport coordinates) lands before; -1 past the last row.
    int dropRow(const QPoint& position) const;

protected:
    // A right click opens the row's menu without selecting the row.
    void mousePressEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace quillet
