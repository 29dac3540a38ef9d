/*
 * Presents the preset store as a flat list with a header above and a Settings row below. Row
 * contents are read from the store on demand; the only copy kept is the list of ids, which tells
 * an edit in place from a change of rows. A drag carries preset ids, which are turned back into
 * store offsets at the drop and handed to the move operation. The model does not reorder anything
 * itself: the rows change when the store's presetsChanged signal arrives.
 */
#include "window/main/main_sidebar_model.h"

#include "presets/preset_store.h"
#include "window/main/preset_sidebar_row.h"

#include <QMimeData>

namespace quillet {

namespace {

// Row 0 is the header; presets start below it.
constexpr int firstPresetRow = 1;

} // namespace

QString MainSidebarModel::mimeType() {
    return QStringLiteral("application/x-quillet-preset-ids");
}

MainSidebarModel::MainSidebarModel(PresetStore& store, MoveOperation move, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_move(std::move(move)) {
    // Taken before the signals are connected, so the first presetsChanged has the starting order
    // to compare with.
    m_ids = currentIDs();
    connect(&m_store, &PresetStore::presetsChanged, this, &MainSidebarModel::presetsChanged);
    connect(&m_store, &PresetStore::activePresetIDChanged, this,
            &MainSidebarModel::presetRowsChanged);
}

int MainSidebarModel::presetCount() const {
    return int(m_store.presets().size());
}

int MainSidebarModel::rowCount(const QModelIndex& parent) const {
    // The 1 at the end is the Settings row. Three presets give 5 rows: header 0, presets 1 to 3,
    // Settings 4. A valid parent has no children because the list is flat.
    return parent.isValid() ? 0 : firstPresetRow + presetCount() + 1;
}

MainSidebarModel::RowKind MainSidebarModel::rowKind(int row) const {
    // There is no range check here: a negative row comes out as Header and one past the end as
    // Settings, so callers check the bounds first where that matters.
    if (row < firstPresetRow)
        return RowKind::Header;
    return row < firstPresetRow + presetCount() ? RowKind::Preset : RowKind::Settings;
}

std::optional<MainSidebarItem> MainSidebarModel::item(int row) const {
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    switch (rowKind(row)) {
    case RowKind::Header:
        return std::nullopt;
    case RowKind::Preset:
        return MainSidebarItem::preset(m_store.presets().at(row - firstPresetRow).id);
    case RowKind::Settings:
        return MainSidebarItem::settings();
    }
    return std::nullopt;
}

int MainSidebarModel::offsetOf(const QUuid& id) const {
    const QList<Preset>& presets = m_store.presets();
    for (int i = 0; i < presets.size(); ++i) {
        if (presets.at(i).id == id)
            return i;
    }
    return -1;
}

int MainSidebarModel::row(const MainSidebarItem& item) const {
    if (item.isSettings())
        return firstPresetRow + presetCount();
    const int offset = offsetOf(item.presetID());
    return offset < 0 ? -1 : firstPresetRow + offset;
}

QVariant MainSidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RowKind kind = rowKind(index.row());
    // Answered for each kind before the switch, because the delegate picks its layout by this
    // role.
    if (role == RowKindRole)
        return int(kind);
    switch (kind) {
    case RowKind::Header:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return tr("Presets");
        return {};
    case RowKind::Settings:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return tr("Settings");
        return {};
    case RowKind::Preset:
        break;
    }
    const Preset& preset = m_store.presets().at(index.row() - firstPresetRow);
    const std::optional<Preset> active = m_store.activePreset();
    // At most one id matches the active preset; with no active preset the flag is false on each
    // row.
    const PresetSidebarRow shown{preset, active && active->id == preset.id};
    switch (role) {
    case Qt::DisplayRole:
        return preset.name;
    case SubtitleRole:
        return shown.subtitle();
    case IsActiveRole:
        return shown.isActive;
    case Qt::ToolTipRole:
        return shown.helpText();
    case Qt::AccessibleTextRole:
        return shown.accessibleText();
    case AccessibleValueRole:
    // Qt's item views give assistive technologies a cell's name and description only, so the
    // value travels as the description as well.
    case Qt::AccessibleDescriptionRole:
        return shown.accessibleValue();
    default:
        return {};
    }
}

Qt::ItemFlags MainSidebarModel::flags(const QModelIndex& index) const {
    // Drops land between rows (on the list itself), never on a row.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    switch (rowKind(index.row())) {
    case RowKind::Header:
        // Neither selectable nor enabled, so the arrow keys step over it.
        return Qt::NoItemFlags;
    case RowKind::Preset:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
               Qt::ItemNeverHasChildren;
    // Without the drag flag, the Settings row stays last.
    case RowKind::Settings:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }
    return Qt::NoItemFlags;
}

QList<QUuid> MainSidebarModel::currentIDs() const {
    QList<QUuid> ids;
    for (const Preset& preset : m_store.presets())
        ids.append(preset.id);
    return ids;
}

void MainSidebarModel::presetsChanged() {
    QList<QUuid> ids = currentIDs();
    // An edit saved while the rows stay where they are (the common case, once per debounced
    // save) keeps the list's current row and scroll position.
    if (ids == m_ids) {
        presetRowsChanged();
        return;
    }
    beginResetModel();
    m_ids = std::move(ids);
    endResetModel();
}

void MainSidebarModel::presetRowsChanged() {
    if (presetCount() == 0)
        return;
    // A change of active preset alters the old row and the new one, but the signal does not say
    // which was the old, so the whole preset range is announced. With no presets the range would
    // run backwards, from row 1 to row 0, hence the early return.
    Q_EMIT dataChanged(index(firstPresetRow), index(firstPresetRow + presetCount() - 1));
}

QStringList MainSidebarModel::mimeTypes() const {
    return {mimeType()};
}

QMimeData* MainSidebarModel::mimeData(const QModelIndexList& indexes) const {
    QStringList ids;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && rowKind(index.row()) == RowKind::Preset)
            ids.append(uuidText(m_store.presets().at(index.row() - firstPresetRow).id));
    }
    // Given no mime data, the view does not start a drag.
    if (ids.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setData(mimeType(), ids.join(u'\n').toUtf8());
    return data;
}

// All or nothing: one id that cannot be parsed or is no longer in the store rejects the whole
// drag. Offsets are looked up at the time of the call, so they fit the store's present order even
// if it changed during the drag.
std::optional<QSet<int>> MainSidebarModel::offsetsOf(const QMimeData* data) const {
    if (!data || !data->hasFormat(mimeType()))
        return std::nullopt;
    QSet<int> offsets;
    for (const QString& text : QString::fromUtf8(data->data(mimeType())).split(u'\n')) {
        const std::optional<QUuid> id = uuidFromText(text);
        // A preset deleted while it was being dragged: nothing sensible to move.
        const int offset = id ? offsetOf(*id) : -1;
        if (offset < 0)
            return std::nullopt;
        offsets.insert(offset);
    }
    return offsets;
}

int MainSidebarModel::destinationOffset(int row) const {
    if (row < 0)
        return presetCount();
    // With three presets, row 1 gives 0, row 3 gives 2 and row 5, past Settings, is cut from 4 to
    // 3. Row 0, above the header, is raised from -1 to 0.
    return qBound(0, row - firstPresetRow, presetCount());
}

bool MainSidebarModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                       const QModelIndex& parent) const {
    return action == Qt::MoveAction && !parent.isValid() && offsetsOf(data).has_value();
}

bool MainSidebarModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                    int column, const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // Has a value here, since canDropMimeData() has just parsed the same data.
    const std::optional<QSet<int>> offsets = offsetsOf(data);
    if (m_move)
        m_move(*offsets, destinationOffset(row));
    return true;
}

bool MainSidebarModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                                const QModelIndex& destinationParent, int destinationChild) {
    if (sourceParent.isValid() || destinationParent.isValid() || count < 1)
        return false;
    QSet<int> offsets;
    // The whole range is checked before the operation is called, so a range that touches the
    // header or Settings moves nothing. Row 1 with count 2 gives offsets {0, 1}.
    for (int row = sourceRow; row < sourceRow + count; ++row) {
        if (row < 0 || row >= rowCount() || rowKind(row) != RowKind::Preset)
            return false;
        offsets.insert(row - firstPresetRow);
    }
    if (m_move)
        m_move(offsets, destinationOffset(destinationChild));
    return true;
}

} // namespace quillet
