/*
 * Shows a list of packs as radio buttons and keeps the choice as a single key, m_selection. A
 * click on a button and the first showing of the dialog both go through setSelection, which stores
 * the key and calls refresh to bring the buttons, the summary and the add button in line with it.
 * The pack is not stored with the key: selectedPack looks it up whenever it is needed. The
 * constructor must build the content and the buttons before it calls refresh, which uses the add
 * button without a null check.
 */
#include "window/main/preset_pack_picker_view.h"

#include "widgets/button_label_margins.h"
#include "widgets/callout_font.h"

#include "widgets/secondary_text_color.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillet {

namespace {

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps markup in a pack's own description from being rendered: "<b>" appears as
    // typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    useSecondaryTextColor(label);
    return label;
}

} // namespace

PresetPackPickerView::PresetPackPickerView(QList<PresetPackDocument> packs, AddHandler onAdd,
                                           std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent)
    , m_packs(std::move(packs))
    , m_onAdd(std::move(onAdd))
    , m_onCancel(std::move(onCancel)) {
    setWindowTitle(tr("Add from Pack"));
    setAccessibleName(tr("Add from Pack"));
    setFixedSize(420, 320);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The form: a header, the group with the choices, a footer.
    auto* form = new QWidget(this);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(20, 8 + 12, 20, 0);
    formLayout->setSpacing(6);
    auto* header = new QLabel(tr("Add from Pack"), form);
    QFont headerFont = header->font();
    headerFont.setBold(true);
    header->setFont(headerFont);
    formLayout->addWidget(header);
    // makeContent parents the group to the dialog; adding it here moves it under the form. The
    // stretch gives it the height that the header and footer leave.
    formLayout->addWidget(makeContent(), 1);
    QLabel* footer = secondaryLabel(
        tr("Adds copies of the pack’s presets. Your API keys are not changed."), form);
    footer->setFont(sharedCalloutFont());
    formLayout->addWidget(footer);
    layout->addWidget(form, 1);

    // The buttons at the trailing edge, in a row of their own so that the style spaces them.
    auto* buttonRow = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(16, 16, 16, 16);
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(tr("Cancel"), buttonRow);
    // Return belongs to "Add Presets" alone, wherever the focus is.
    m_cancelButton->setAutoDefault(false);
    m_addButton = new QPushButton(tr("Add Presets"), buttonRow);
    m_addButton->setAutoDefault(false);
    // QDialog clicks the default button on Return only while it is enabled, so Return does nothing
    // until a pack is chosen.
    m_addButton->setDefault(true);
    for (QPushButton* button : {m_cancelButton, m_addButton}) {
        useStyleButtonMargins(button);
        buttons->addWidget(button);
    }
    layout->addWidget(buttonRow);

    connect(m_cancelButton, &QPushButton::clicked, this, &PresetPackPickerView::reject);
    connect(m_addButton, &QPushButton::clicked, this, &PresetPackPickerView::add);
    // Nothing is chosen yet, so this hides the summary and disables the add button. The first pack
    // is chosen later, when the dialog is shown.
    refresh();
}

QWidget* PresetPackPickerView::makeContent() {
    auto* group = new QFrame(this);
    group->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    // With no packs, m_group and m_summary stay null and m_choices stays empty, which is why
    // refresh tests m_summary before using it.
    if (m_packs.isEmpty()) {
        m_empty = secondaryLabel(tr("No bundled packs found."), group);
        layout->addWidget(m_empty);
        layout->addStretch(1);
        return group;
    }

    // The radio group scrolls when there are more packs than room.
    auto* scroll = new QScrollArea(group);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* choices = new QWidget(scroll);
    // The picker's label "Pack" is not shown; assistive technologies still read it.
    choices->setAccessibleName(tr("Pack"));
    auto* choicesLayout = new QVBoxLayout(choices);
    choicesLayout->setContentsMargins(0, 0, 0, 0);
    choicesLayout->setSpacing(4);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    for (const PresetPackDocument& pack : std::as_const(m_packs)) {
        auto* choice = new QRadioButton(displayName(pack), choices);
        choice->setAccessibleName(displayName(pack));
        // The key is computed once and captured by value, so the connection does not depend on the
        // loop's reference.
        const QString key = packKey(pack);
        connect(choice, &QRadioButton::toggled, this, [this, key](bool checked) {
            // In an exclusive group the button that loses the mark emits toggled as well; only the
            // one that gains it may set the selection.
            if (checked)
                setSelection(key);
        });
        m_group->addButton(choice);
        // Buttons are appended in the order of m_packs, so index i means the same pack in both
        // lists. refresh relies on that.
        m_choices.append(choice);
        choicesLayout->addWidget(choice);
    }
    choicesLayout->addStretch(1);
    scroll->setWidget(choices);
    layout->addWidget(scroll, 1);

    m_summary = secondaryLabel(QString(), group);
    m_summary->setFont(sharedCalloutFont());
    m_summary->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_summary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    layout->addWidget(m_summary);
    return group;
}

// A pack "Work" with the items "Fix" and "Short" gives "Work#Fix|Short#2"; without a name the key
// starts with "#". The name is not trimmed here, unlike in displayName. Packs that differ only in
// their description or in other item fields share a key.
QString PresetPackPickerView::packKey(const PresetPackDocument& pack) {
    QStringList names;
    for (const PresetPackItem& item : pack.presets)
        names.append(item.name);
    return pack.name.value_or(QString()) + u'#' + names.join(u'|') + u'#' +
           QString::number(pack.presets.size());
}

QString PresetPackPickerView::displayName(const PresetPackDocument& pack) {
    const QString name = pack.name.value_or(QString()).trimmed();
    return name.isEmpty() ? tr("Untitled Pack") : name;
}

QString PresetPackPickerView::summary(const PresetPackDocument& pack) {
    const int count = int(pack.presets.size());
    // Two texts rather than one "%n preset(s)": without a translation loaded, Qt would show
    // the source text's "(s)" as it stands.
    const QString counted =
        count == 1 ? tr("%n preset", nullptr, count) : tr("%n presets", nullptr, count);
    const QString description = pack.description.value_or(QString()).trimmed();
    // Both values go in with one arg call, so a "%1" inside the description is left alone. One
    // item and the description " Short " give "1 preset. Short".
    return description.isEmpty() ? counted : tr("%1. %2").arg(counted, description);
}

void PresetPackPickerView::setSelection(const std::optional<QString>& key) {
    // This test also ends the recursion: refresh checks a button, whose toggled signal calls back
    // here with the key already stored. The key must therefore be assigned before refresh runs.
    if (m_selection == key)
        return;
    m_selection = key;
    refresh();
}

// Returns a copy, or nothing when the key matches no pack. Such a key is still kept in
// m_selection, so selectFirstPackIfNeeded does not replace it.
std::optional<PresetPackDocument> PresetPackPickerView::selectedPack() const {
    if (!m_selection)
        return std::nullopt;
    for (const PresetPackDocument& pack : m_packs) {
        if (packKey(pack) == *m_selection)
            return pack;
    }
    return std::nullopt;
}

void PresetPackPickerView::selectFirstPackIfNeeded() {
    if (!m_selection && !m_packs.isEmpty())
        setSelection(packKey(m_packs.first()));
}

void PresetPackPickerView::add() {
    if (const std::optional<PresetPackDocument> pack = selectedPack(); pack && m_onAdd)
        m_onAdd(*pack);
}

// QDialog::reject is not called, since it would hide the dialog and emit rejected and finished.
// Without a callback the request has no effect.
void PresetPackPickerView::reject() {
    if (m_onCancel)
        m_onCancel();
}

void PresetPackPickerView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only an empty selection is filled, so an earlier choice survives hiding and showing the
    // dialog again.
    selectFirstPackIfNeeded();
}

void PresetPackPickerView::refresh() {
    const std::optional<PresetPackDocument> pack = selectedPack();
    // Packs with the same key are one choice: the first of them shows it.
    bool marked = false;
    for (int i = 0; i < m_choices.size(); ++i) {
        const bool chosen = !marked && m_selection && packKey(m_packs.at(i)) == *m_selection;
        marked = marked || chosen;
        // Checking one button is enough, as the exclusive group unchecks the previous one.
        if (chosen)
            m_choices.at(i)->setChecked(true);
    }
    if (m_summary) {
        m_summary->setVisible(pack.has_value());
        m_summary->setText(pack ? summary(*pack) : QString());
    }
    m_addButton->setEnabled(pack.has_value());
}

} // namespace quillet
