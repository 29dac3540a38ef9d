#pragma once

#include "window/main/main_sidebar_item.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>

namespace quillet {

class PresetStore;

// The sidebar's rows: the "Presets" header, one row per preset in store order, then the
// Settings item. Headers cannot be selected. Rows are reordered only through the move
// operation it is given, with the store's "insert before" semantics; the list follows the
// store's notifications, never its own guesses about where rows went.
class MainSidebarModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { Header, Preset, Settings };
    enum Role {
        RowKindRole = Qt::UserRole + 1, // RowKind as int
        SubtitleRole,
        IsActiveRole,
        AccessibleValueRole,
    };

    using MoveOperation = std::function<void(const QSet<int>& fromOffsets, int toOffset)>;

    static QString mimeType(); // "application/x-quillet-preset-ids"

    MainSidebarModel(PresetStore& store, MoveOperation move, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    RowKind rowKind(int row) const;
    std::optional<MainSidebarItem> item(int row) const;
    // The row that shows the item; -1 when none does (a preset that is gone).
    int row(const MainSidebarItem& item) const;

    // Drag and drop: preset rows travel as their ids, and land between rows.
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    // `row` is the row the presets land before; -1 (dropped past the rows) is the end.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    // Preset rows only; hands the offsets and destination to the move operation.
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                  const QModelIndex& destinationParent, int destinationChild) override;
    // No removeRows/insertRows: a finished move drag must never take rows out by itself.

private:
    int presetCount() const;
    // The preset's position in the store; -1 when it is gone.
    int offsetOf(const QUuid& id) const;
    // The store offset that a drop before `row` lands on: the count for the end.
    int destinationOffset(int row) const;
    std::optional<QSet<int>> offsetsOf(const QMimeData* data) const;
    QList<QUuid> currentIDs() const;
    void presetsChanged();
    // Every preset row changed.
    void presetRowsChanged();

    PresetStore& m_store;
    MoveOperation m_move;
    // The ids the rows show, in order.
    QList<QUuid> m_ids;
};

} // namespace quillet
