#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillet {

class FormSection;
class SettingsStatusLabel;
class UpdaterController;

// The "Updates" section of the settings page: the automatic-check switch and the manual check
// in a build with an update feed, a neutral line saying so in one without.
class UpdateSettingsView : public QWidget {
    Q_OBJECT
public:
    // updater must outlive the view.
    explicit UpdateSettingsView(UpdaterController& updater, QWidget* parent = nullptr);

    FormSection* section() const { return m_section; }
    QCheckBox* automaticSwitch() const { return m_automatic; }
    QPushButton* checkButton() const { return m_check; }
    SettingsStatusLabel* notConfiguredLine() const { return m_notConfigured; }
    QLabel* footer() const { return m_footer; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showRows();
    void automaticChecksChosen(bool enabled);

    UpdaterController& m_updater;
    FormSection* m_section;
    QCheckBox* m_automatic;
    QPushButton* m_check;
    SettingsStatusLabel* m_notConfigured;
    QLabel* m_footer;
};

} // namespace quillet
