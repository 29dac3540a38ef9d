#pragma once

#include "widgets/settings_status.h"
#include "window/editor/preset_connection_state.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QMessageBox;
class QToolButton;

namespace quillet {

class BusyIndicator;
class FormRows;
class PresetEditorModel;
class SettingsStatusLabel;

// The connection rows of the preset editor for an OpenAI-compatible provider: the API key with
// its show/hide button, "Models" with a busy indicator while the list loads, and the failure of
// the last connection. Emptying the field of a stored key that other presets share asks first.
//
// Only what the user types counts as an edit of the key: the model writing the field (a
// stored key read back, a removal, a provider change) never commits or asks anything.
class PresetConnectionView : public QWidget {
    Q_OBJECT
public:
    // model must outlive the view.
    explicit PresetConnectionView(PresetEditorModel* model, QWidget* parent = nullptr);

    FormRows* form() const { return m_form; }
    QLineEdit* keyField() const { return m_keyField; }
    QToolButton* visibilityButton() const { return m_visibilityButton; }
    bool isKeyVisible() const { return m_keyVisible; }
    BusyIndicator* loadingIndicator() const { return m_loading; }
    SettingsStatusLabel* failureLine() const { return m_failureLine; }
    // The removal question while it is open.
    QMessageBox* removalConfirmation() const;

    // What the removal question says about the other presets that use the key.
    static QString removalMessage(const QStringList& otherPresets);
    // The failure line for a state; none unless it failed.
    static std::optional<SettingsStatus> failureStatus(const PresetConnectionState& state);

private:
    void keyEdited(const QString& text);
    void askBeforeRemoving();
    void toggleKeyVisibility();
    void showKey();
    void showConnection();
    void showProvider();

    PresetEditorModel* m_model;
    FormRows* m_form;
    QLineEdit* m_keyField;
    QToolButton* m_visibilityButton;
    QLabel* m_loadingLabel;
    BusyIndicator* m_loading;
    SettingsStatusLabel* m_failureLine;
    QPointer<QMessageBox> m_confirmation;
    bool m_keyVisible = false;
};

} // namespace quillet
