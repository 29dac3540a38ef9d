#pragma once

#include "platform/session/login_item_status.h"
#include "widgets/settings_status.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillet {

class DesktopShortcutControl;
class FormSection;
class GlobalShortcuts;
class LoginItemService;
class SettingsStatusLabel;
class ShortcutRecorder;

// The "General" section of the settings page: the global shortcut's recorder and launch at
// login, with a line that says what went wrong or what the user has to do. The login item's
// status is read when the section comes on screen and whenever the application becomes
// active again, never kept from an earlier showing.
class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    // Both must outlive the view.
    GeneralSettingsView(LoginItemService& loginItem, GlobalShortcuts& shortcuts,
                        QWidget* parent = nullptr);

    FormSection* section() const { return m_section; }
    const std::optional<LoginItemStatus>& status() const { return m_status; }
    const std::optional<SettingsStatus>& loginStatus() const { return m_loginStatus; }

    // One of the two: the recorder, or where the desktop binds the chord (Wayland) the
    // desktop's chord with the way to change it there.
    ShortcutRecorder* shortcutRecorder() const { return m_recorder; }
    DesktopShortcutControl* desktopShortcut() const { return m_desktopShortcut; }
    QCheckBox* launchSwitch() const { return m_switch; }
    QPushButton* approvalButton() const { return m_approve; }
    QLabel* unavailableLabel() const { return m_unavailable; }
    SettingsStatusLabel* loginStatusLine() const { return m_loginLine; }
    QLabel* footnote() const { return m_footnote; }

    void refreshStatus();
    void setLaunchAtLogin(bool enabled);

    // "Ctrl+1–Ctrl+9" in this desktop's key names, never broken across lines.
    static QString presetKeysText();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showStatus();

    LoginItemService& m_loginItem;
    std::optional<LoginItemStatus> m_status;
    std::optional<SettingsStatus> m_loginStatus;

    FormSection* m_section;
    ShortcutRecorder* m_recorder = nullptr;
    DesktopShortcutControl* m_desktopShortcut = nullptr;
    QCheckBox* m_switch;
    QPushButton* m_approve;
    QLabel* m_unavailable;
    SettingsStatusLabel* m_loginLine;
    QLabel* m_footnote;
};

} // namespace quillet
