#pragma once

#include "presets/preset.h"
#include "widgets/settings_status.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet {

class BusyIndicator;
class FormSection;
class InstructionsEditor;
class PresetConnectionView;
class PresetEditorModel;
class PresetTransforming;
class SettingsStatusLabel;

// The detail pane of one preset: "Preset" (name, instructions, "Use Preset" unless it is the
// active one) and "Model" (provider, then either the on-device readiness line or base URL, API
// key, model and the connection test). Every control writes the model's draft; the view reacts
// to the draft's values, whoever changed them, as the model expects: an edit of name,
// instructions or model schedules a save, a new provider or base URL resets the connection.
//
// The view owns the model. While on screen it keeps the connection current: when it is shown
// and whenever provider or base URL change, it checks the on-device model or refreshes the
// connection. When hidden it lands pending edits; when destroyed it hands the model a last
// flush, and the model deletes itself once a key commit still on its way has finished.
class PresetEditorView : public QWidget {
    Q_OBJECT
public:
    // readiness answers whether the on-device model is ready; the shared hub when null. It
    // must outlive the view.
    PresetEditorView(PresetEditorModel* model, bool isActive, QWidget* parent = nullptr,
                     PresetTransforming* readiness = nullptr);
    ~PresetEditorView() override;

    PresetEditorModel* model() const { return m_model; }
    bool isActive() const { return m_isActive; }
    // The preset became, or stopped being, the one the global shortcut runs.
    void setActive(bool active);
    const std::optional<SettingsStatus>& onDeviceStatus() const { return m_onDeviceStatus; }

    QLineEdit* nameField() const { return m_name; }
    InstructionsEditor* instructionsEditor() const { return m_instructions; }
    QPushButton* useButton() const { return m_use; }
    QComboBox* providerPicker() const { return m_provider; }
    SettingsStatusLabel* onDeviceLine() const { return m_onDeviceLine; }
    QLineEdit* baseURLField() const { return m_baseURL; }
    PresetConnectionView* connectionView() const { return m_connection; }
    QComboBox* modelPicker() const { return m_modelPicker; }
    QPushButton* testButton() const { return m_test; }
    BusyIndicator* testIndicator() const { return m_testIndicator; }
    SettingsStatusLabel* testLine() const { return m_testLine; }
    QWidget* modelFooter() const;
    QLabel* apiKeyLink() const { return m_apiKeyLink; }
    QLabel* footerNote() const { return m_footerNote; }

    // The rows of the model picker for a model and list: text and the model id it stands for.
    static QList<QPair<QString, QString>> modelRows(const QString& model,
                                                    const QStringList& availableModels);
    static QString baseURLPrompt();

Q_SIGNALS:
    // "Use Preset": make this preset the active one.
    void useRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildPresetSection(FormSection* section);
    void buildModelSection(FormSection* section);
    void draftDidChange();
    void draftWasReloaded();
    void runConnectionTask();
    void continueConnectionTask();
    void setOnDeviceStatus(const std::optional<SettingsStatus>& status);
    void modelChosen(int index);
    void modelTyped();
    void showDraft();
    void showModels();
    void showTest();
    void showRows();
    static QString connectionTaskID(const Preset& preset);

    PresetEditorModel* m_model;
    PresetTransforming& m_readiness;
    bool m_isActive;
    std::optional<SettingsStatus> m_onDeviceStatus;
    // The draft as the view last saw it: what its value watchers compare with.
    Preset m_seen;

    FormSection* m_presetSection = nullptr;
    FormSection* m_modelSection = nullptr;
    QLineEdit* m_name = nullptr;
    InstructionsEditor* m_instructions = nullptr;
    QPushButton* m_use = nullptr;
    QComboBox* m_provider = nullptr;
    SettingsStatusLabel* m_onDeviceLine = nullptr;
    QLineEdit* m_baseURL = nullptr;
    PresetConnectionView* m_connection = nullptr;
    QComboBox* m_modelPicker = nullptr;
    QPushButton* m_test = nullptr;
    QLabel* m_testLabel = nullptr;
    BusyIndicator* m_testIndicator = nullptr;
    SettingsStatusLabel* m_testLine = nullptr;
    QLabel* m_apiKeyLink = nullptr;
    QLabel* m_footerNote = nullptr;
};

} // namespace quillet
