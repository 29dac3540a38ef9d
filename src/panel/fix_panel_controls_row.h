#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quillet {

class FixPanelModel;

// The panel's bottom row: the preset menu, then at the trailing edge "Open Presets…" after a
// failure that needs a key, "Revert" after a result, and either "Run" or, while a run works,
// a progress indicator, "Running…" and "Cancel". Every action goes to the model.
class FixPanelControlsRow : public QWidget {
    Q_OBJECT
public:
    explicit FixPanelControlsRow(FixPanelModel& model, QWidget* parent = nullptr);

    // Revert is offered after a result while the submitted text is still remembered.
    static bool canRevert(const FixPanelModel& model);

    QComboBox* presetMenu() const { return m_presets; }
    QPushButton* openPresetsButton() const { return m_openPresets; }
    QPushButton* revertButton() const { return m_revert; }
    QProgressBar* progressIndicator() const { return m_progress; }
    QLabel* runningLabel() const { return m_running; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* runButton() const { return m_run; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuildPresetMenu();
    void showActivePreset();
    void refresh();

    FixPanelModel& m_model;
    QComboBox* m_presets;
    QPushButton* m_openPresets;
    QPushButton* m_revert;
    QProgressBar* m_progress;
    QLabel* m_running;
    QPushButton* m_cancel;
    QPushButton* m_run;
};

} // namespace quillet
