/*
 * Turns the model's stage, texts and presets into the look of one row of widgets, and turns clicks
 * into calls on the model. The widgets never update one another: a click changes the model or the
 * store, and their change signals lead back to refresh(), which works out visibility and enabled
 * state afresh. The preset menu is filled and pointed at the active preset separately, with its
 * own signals blocked. The constructor does both once by hand, because the signals report only
 * later changes.
 */
#include "panel/fix_panel_controls_row.h"

#include "panel/fix_panel_model.h"
#include "presets/preset_store.h"
#include "widgets/button_label_margins.h"
#include "widgets/callout_font.h"
#include "widgets/secondary_text_color.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>

namespace quillet {

namespace {

constexpr int progressWidth = 48;
constexpr int progressHeight = 6;

} // namespace

FixPanelControlsRow::FixPanelControlsRow(FixPanelModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_presets(new QComboBox(this))
    , m_openPresets(new QPushButton(tr("Open Presets\u2026"), this))
    , m_revert(new QPushButton(tr("Revert"), this))
    , m_progress(new QProgressBar(this))
    , m_running(new QLabel(tr("Running\u2026"), this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
    , m_run(new QPushButton(tr("Run"), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_presets, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    // The casts give the braced list a single element type; a range-for cannot deduce one from a
    // mix of label, button and progress bar pointers.
    for (QWidget* widget : {static_cast<QWidget*>(m_openPresets), static_cast<QWidget*>(m_revert),
                            static_cast<QWidget*>(m_progress), static_cast<QWidget*>(m_running),
                            static_cast<QWidget*>(m_cancel), static_cast<QWidget*>(m_run)})
        layout->addWidget(widget, 0, Qt::AlignVCenter);

    m_presets->setFont(sharedCalloutFont());
    m_presets->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_presets->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_presets->setAccessibleName(tr("Preset"));

    // Indeterminate and small.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(progressWidth, progressHeight);
    m_progress->setAccessibleName(tr("Running"));

    m_running->setAccessibleName(m_running->text());
    useSecondaryTextColor(m_running);

    m_run->setDefault(true);
    for (QPushButton* button : {m_openPresets, m_revert, m_cancel, m_run}) {
        button->setAccessibleName(button->text());
        useStyleButtonMargins(button);
    }

    // activated reports only a choice made by the user, and also reports choosing the current item
    // again, which setSelectedPresetID() then ignores.
    connect(m_presets, &QComboBox::activated, this, [this](int index) {
        const QUuid id = m_presets->itemData(index).toUuid();
        if (!id.isNull())
            m_model.setSelectedPresetID(id);
        showActivePreset(); // an id that went nowhere puts the menu back
    });
    connect(m_openPresets, &QPushButton::clicked, this, [this] { m_model.openPresets(); });
    connect(m_revert, &QPushButton::clicked, this, [this] { m_model.revert(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancel(); });
    connect(m_run, &QPushButton::clicked, this, [this] { m_model.submit(); });

    PresetStore& store = model.store();
    // The refresh is needed as well as the rebuild: canSubmit() asks for an active preset, so a
    // change in the list can switch Run on or off.
    connect(&store, &PresetStore::presetsChanged, this, [this] {
        rebuildPresetMenu();
        refresh();
    });
    connect(&store, &PresetStore::activePresetIDChanged, this, [this] {
        showActivePreset();
        refresh();
    });
    // These three feed what refresh() reads: the stage, the blank check on the text in
    // canSubmit(), and the original text in canRevert().
    for (auto signal : {&FixPanelModel::stageChanged, &FixPanelModel::textChanged,
                        &FixPanelModel::originalTextChanged})
        connect(&model, signal, this, &FixPanelControlsRow::refresh);

    rebuildPresetMenu();
    refresh();
}

bool FixPanelControlsRow::canRevert(const FixPanelModel& model) {
    const FixPanelModel::Stage::Kind kind = model.stage().kind();
    // The original text is also held during a run and after a failure, so its presence alone is
    // not enough. A rejected rewrite, for example, still has it, but its stage is Failure and the
    // result is false.
    return model.originalText().has_value() && (kind == FixPanelModel::Stage::Kind::Copied ||
                                                kind == FixPanelModel::Stage::Kind::AlreadyClean);
}

void FixPanelControlsRow::rebuildPresetMenu() {
    // Refilling the menu moves its current item; none of that is the user's choice.
    const QSignalBlocker blocker(m_presets);
    m_presets->clear();
    for (const Preset& preset : m_model.store().presets())
        m_presets->addItem(preset.name, preset.id);
    // The first item added to an empty combo box becomes current, so without this call the menu
    // would show the first preset whichever one is active.
    showActivePreset();
}

void FixPanelControlsRow::showActivePreset() {
    // Inside rebuildPresetMenu() this blocker is nested; when it ends it restores the blocked
    // state it found, so the outer one keeps working.
    const QSignalBlocker blocker(m_presets);
    const std::optional<QUuid> active = m_model.selectedPresetID();
    // findData() gives -1 for an id that is not in the menu, so an unknown preset and no preset
    // both show an empty selection.
    m_presets->setCurrentIndex(active ? m_presets->findData(*active) : -1);
}

void FixPanelControlsRow::refresh() {
    const FixPanelModel::Stage& stage = m_model.stage();
    const bool working = stage.kind() == FixPanelModel::Stage::Kind::Working;
    m_presets->setEnabled(!working);
    m_openPresets->setVisible(stage.kind() == FixPanelModel::Stage::Kind::Failure &&
                              stage.needsAPIKey());
    m_revert->setVisible(canRevert(m_model));
    m_progress->setVisible(working);
    m_running->setVisible(working);
    m_cancel->setVisible(working);
    m_run->setVisible(!working);
    // Matters while Run is visible: with the stage at Input and only spaces in the text, the
    // button is shown but disabled.
    m_run->setEnabled(m_model.canSubmit());
}

void FixPanelControlsRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        useSecondaryTextColor(m_running);
    QWidget::changeEvent(event);
}

} // namespace quillet
