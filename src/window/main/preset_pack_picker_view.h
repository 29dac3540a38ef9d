#pragma once

#include "presets/preset_pack.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;

namespace quillet {

// The sheet for "Add from Pack…": lists the packs it is given, lets the user pick one, and
// hands the choice back. It changes nothing itself and never closes itself: Cancel, Escape
// and the window's close button all go to onCancel, and whoever opened it hides it.
class PresetPackPickerView : public QDialog {
    Q_OBJECT
public:
    using AddHandler = std::function<void(const PresetPackDocument& pack)>;

    PresetPackPickerView(QList<PresetPackDocument> packs, AddHandler onAdd,
                         std::function<void()> onCancel, QWidget* parent = nullptr);

    // The pack's name as stored, "#", its item names joined by "|", "#", the item count.
    static QString packKey(const PresetPackDocument& pack);
    // The trimmed name, or "Untitled Pack" when nothing is left.
    static QString displayName(const PresetPackDocument& pack);
    // "3 presets", followed by ". " and the trimmed description when there is one.
    static QString summary(const PresetPackDocument& pack);

    const QList<PresetPackDocument>& packs() const { return m_packs; }
    // The key of the chosen pack.
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& key);
    // The first pack whose key is the selection.
    std::optional<PresetPackDocument> selectedPack() const;

    // Chooses the first pack when nothing is chosen yet; runs each time the sheet is shown.
    void selectFirstPackIfNeeded();
    // Hands the chosen pack to onAdd; nothing without one.
    void add();
    // Escape and the window's close button arrive here too.
    void reject() override;

    QPushButton* addButton() const { return m_addButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* emptyLabel() const { return m_empty; }
    QList<QRadioButton*> choices() const { return m_choices; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeContent();
    void refresh();

    QList<PresetPackDocument> m_packs;
    AddHandler m_onAdd;
    std::function<void()> m_onCancel;
    std::optional<QString> m_selection;

    QButtonGroup* m_group = nullptr;
    QList<QRadioButton*> m_choices;
    QLabel* m_summary = nullptr;
    QLabel* m_empty = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

} // namespace quillet
